/*
 * Checks the growth milestones kept in a file of the home directory, and the session steps that
 * read and update them. The plg functions are given only the directory, so what one call leaves
 * reaches the next through that file, and the order of calls within a test is part of what is
 * tested. The session tests swap the real manager for a Recorder that keeps the events in memory.
 * Their sessions share one directory and build on each other: each return is measured from the
 * last activity the session before it stored.
 */
#include "telemetry/plg.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "telemetry/properties.hpp"
#include "telemetry/session.hpp"
#include "telemetry/manager.hpp"

namespace quorvel::telemetry {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Dereferences the parse result unchecked, so it is meant for valid literals only.
util::SysTime at(const char* text) { return *util::parse_rfc3339(text); }

TEST(GrowthMilestones, DayBucketsCountUtcCalendarDates) {
  struct Case {
    const char* previous;
    const char* now;
    int bucket;
  };
  // Calendar dates count, not elapsed hours: 23:59 to 00:01 is two minutes but one date, so bucket
  // 1. Seven days give 2, thirty give 3 and thirty-one give 4; a clock set back gives 0. In the
  // last case 01:00+05:00 is 20:00 UTC on 1 March, so the dates are one apart.
  const Case cases[] = {
      {"2026-03-01T23:59:00Z", "2026-03-02T00:01:00Z", 1},  {"2026-03-01T08:00:00Z", "2026-03-01T22:00:00Z", 0},
      {"2026-03-01T10:00:00Z", "2026-03-31T10:00:00Z", 3},  {"2026-03-01T10:00:00Z", "2026-04-01T10:00:00Z", 4},
      {"2026-03-01T10:00:00Z", "2026-03-08T10:00:00Z", 2},  {"2026-03-05T10:00:00Z", "2026-03-01T10:00:00Z", 0},
      {"2026-03-02T01:00:00+05:00", "2026-03-02T00:30:00Z", 1},
  };
  for (const auto& c : cases) {
    auto bucket = plg::day_bucket_since(at(c.now), at(c.previous));
    ASSERT_TRUE(bucket) << c.previous;
    EXPECT_EQ(*bucket, c.bucket) << c.previous << " -> " << c.now;
  }
  // No earlier time is different from the same day: the result is empty, not bucket 0.
  EXPECT_FALSE(plg::day_bucket_since(at("2026-03-01T00:00:00Z"), std::nullopt));
  EXPECT_STREQ(plg::day_bucket_label(2), "2-7_days");
}

// 30 December 2024 is a Monday whose Thursday is 2 January 2025, hence 2025-W01. 3 January 2021 is
// a Sunday whose Thursday is 31 December 2020, hence 2020-W53. The two 2026 dates lie on either
// side of a Sunday to Monday change.
TEST(GrowthMilestones, IsoWeeksBelongToTheYearOfTheirThursday) {
  for (auto [date, week] : {std::pair{"2024-12-30T12:00:00Z", "2025-W01"}, std::pair{"2021-01-03T12:00:00Z", "2020-W53"},
                            std::pair{"2026-01-05T01:00:00Z", "2026-W02"}, std::pair{"2026-01-04T23:00:00Z", "2026-W01"}})
    EXPECT_EQ(properties::iso_week(at(date)), week) << date;
}

TEST(GrowthMilestones, FileReadsLeniencyAndCorruption) {
  struct Case {
    const char* text;
    bool corrupt;
  };
  // Unknown keys and nulls are accepted. The count must be a whole number that fits 32 unsigned
  // bits, and 4294967296 is the first that does not. A repeated key is refused and not settled in
  // favour of the last one.
  const Case cases[] = {
      {R"({"cohort_week":"2026-W05","extra":1})", false},
      {R"({"activated_at":null})", false},
      {R"({"tasks_attempted_before_aha":-1})", true},
      {R"({"tasks_attempted_before_aha":1.5})", true},
      {R"({"tasks_attempted_before_aha":4294967296})", true},
      {R"({"audience":"b2b","audience":"b2c"})", true},
      {R"({"audience":3})", true},
      {R"([1])", true},
  };
  for (const auto& c : cases) EXPECT_EQ(!plg::parse(c.text).has_value(), c.corrupt) << c.text;

  TempDir home;
  testing::write_file(home / plg::kFileName, R"({"cohort_week":"2026-W05","extra":1})");
  // The file has no count yet, so the attempt counts from zero and stores 1.
  plg::record_task_attempt(home.path());
  // The unknown key is dropped at the save; the written form leaves absent fields out.
  EXPECT_EQ(testing::read_file(home / plg::kFileName),
            "{\n  \"cohort_week\": \"2026-W05\",\n  \"tasks_attempted_before_aha\": 1\n}");
}

TEST(GrowthMilestones, ActivationHappensOnceWhenATaskFirstLeavesScope) {
  TempDir home;
  const auto now = at("2026-03-05T09:04:07Z");
  plg::touch_session_start(home.path(), at("2026-03-05T09:00:00Z"));
  // Neither a move that starts outside scope nor one that stays in it activates anything, and
  // neither uses up the single activation, as the next call shows.
  EXPECT_FALSE(plg::maybe_emit_activated(home.path(), "design", "architecture", "t-1", now));
  EXPECT_FALSE(plg::maybe_emit_activated(home.path(), "scope", "scope", "t-1", now));
  auto props = plg::maybe_emit_activated(home.path(), "scope", "design", "t-1", now);
  // From 09:00:00 to 09:04:07 is 4 × 60 + 7 = 247 seconds.
  ASSERT_TRUE(props);
  EXPECT_EQ(*props, (nlohmann::json{{"task_id", "t-1"}, {"task_stage_at_activation", "design"},
                                    {"time_to_activation_seconds", 247}}));
  EXPECT_FALSE(plg::maybe_emit_activated(home.path(), "scope", "design", "t-2", now));

  // Without a usable first launch, or less than a second after it, there is no duration.
  for (const char* first : {"not a time", "2026-03-05T09:04:06.5Z"}) {
    TempDir other;
    plg::PlgState s;
    s.first_launch_at = first;
    ASSERT_TRUE(plg::save(other.path(), s));
    // The second start lies half a second before now, which comes to zero whole seconds. The
    // activation is still reported; only the duration is left out.
    auto p = plg::maybe_emit_activated(other.path(), "scope", "design", "t", now);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->contains("time_to_activation_seconds")) << first;
  }
}

TEST(GrowthMilestones, TheAhaMomentCountsAttemptsAndInfersTheAudienceOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> email;
    unsigned linked;
    const char* audience;
    bool asked_tasks;
  };
  // A company domain settles the audience without a look at the tasks. For a personal domain, in
  // any letter case, or no address, the linked tasks decide: two make it b2b, one or none b2c. An
  // address with two at signs is not taken for a personal one although it ends in gmail.com.
  const Case cases[] = {
      {"company domain", "dev@Acme.Example", 0, "b2b", false},
      {"personal domain, one linked task", "dev@gmail.com", 1, "b2c", true},
      {"personal domain, two linked tasks", "dev@GMAIL.com", 2, "b2b", true},
      {"two at signs", "a@acme.example@gmail.com", 0, "b2b", false},
      {"no e-mail", std::nullopt, 0, "b2c", true},
  };
  for (const auto& c : cases) {
    TempDir home;
    for (int i = 0; i < 3; ++i) plg::record_task_attempt(home.path());
    bool asked = false;
    // The task count is passed as a function so that it is worked out only when the e-mail does
    // not decide; the flag records whether it was called.
    plg::AudienceClues clues{c.email, [&] {
                               asked = true;
                               return c.linked;
                             }};
    auto props = plg::maybe_emit_aha_moment(home.path(), "t-9", at("2026-03-05T09:00:00Z"), clues);
    ASSERT_TRUE(props) << c.name;
    EXPECT_EQ((*props)["audience"], c.audience) << c.name;
    EXPECT_EQ((*props)["tasks_attempted_before_aha"], 3) << c.name;
    EXPECT_EQ(asked, c.asked_tasks) << c.name;
    EXPECT_TRUE(plg::has_ever_shipped(home.path()));
    // Afterwards: no second moment, and attempts no longer count.
    EXPECT_FALSE(plg::maybe_emit_aha_moment(home.path(), "t-10", at("2026-03-06T09:00:00Z"), clues));
    plg::record_task_attempt(home.path());
    EXPECT_EQ(plg::load(home.path()).tasks_attempted_before_aha, 3u);
  }

  TempDir blank;
  plg::PlgState s;
  // A blank time is treated in two ways: it does not count as having shipped, yet it still keeps
  // the moment from being reported again.
  s.aha_moment_at = "  ";
  ASSERT_TRUE(plg::save(blank.path(), s));
  EXPECT_FALSE(plg::has_ever_shipped(blank.path()));
  EXPECT_FALSE(plg::maybe_emit_aha_moment(blank.path(), "t", util::now(), {}));
}

// Records what the session tasks queue, as the manager would receive it.
class Recorder : public Manager {
 public:
  // Applies the same minimal-mode filter as the client, so the session code may queue its events
  // without checking the mode itself.
  void track(const std::string& event, const nlohmann::json& properties) override {
    if (minimal && event != "session.started" && event != "session.ended" && event != "app.updated") return;
    events.emplace_back(event, properties);
  }
  // Answers false even in the session that reports a first launch, so the session start must learn
  // that from its input and not from the manager.
  bool first_launch() const override { return false; }
  std::filesystem::path home_dir() const override { return {}; }
  std::string current_distinct_id() const override { return {}; }
  bool set_identity(const IdentityForAnalytics&) override { return false; }
  void set_minimal_mode(bool m) override { minimal = m; }
  void start_background() override { ++started; }
  void persist_queue() override { ++persisted; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  bool minimal = false;
  int started = 0, persisted = 0;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

TEST(AnalyticsSession, StartReportsFirstLaunchReturnAndPersonProperties) {
  TempDir home;
  {
    Recorder first;
    analytics_session_start(first, {home.path(), false, true, true, at("2026-03-05T09:00:00Z")});
    EXPECT_EQ(first.started, 1);
    // The order is checked too: session.started leads and the person properties follow the launch
    // or return event.
    EXPECT_EQ(first.names(), (std::vector<std::string>{"session.started", "app.first_launch", "$set", "$set_once"}));
    EXPECT_EQ(first.events[1].second, (nlohmann::json{{"version", "0.9.2"}}));
    const auto& set = first.events[2].second["$set"];
    EXPECT_EQ(set["last_active_at"], "2026-03-05T09:00:00+00:00");
    EXPECT_EQ(set["connected_github"], true);
    // 5 March 2026 is the Thursday of week 10, nine weeks after 1 January, itself the Thursday of
    // week 1.
    EXPECT_EQ(first.events[3].second["$set_once"], (nlohmann::json{{"cohort_week", "2026-W10"}, {"audience", "b2c"}}));
  }
  {
    Recorder again;
    analytics_session_start(again, {home.path(), false, false, false, at("2026-03-05T18:00:00Z")});
    EXPECT_EQ(again.names(), (std::vector<std::string>{"session.started", "session.returned", "$set", "$set_once"}));
    // 09:00 and 18:00 fall on the same UTC date, which is bucket 0.
    EXPECT_EQ(again.events[1].second["days_since_last_session"], "same_day");
  }
  {
    Recorder minimal;
    analytics_session_start(minimal, {home.path(), true, false, false, at("2026-03-20T18:00:00Z")});
    analytics_session_end(minimal);
    // The start queues its usual events, but the mode must already be set by then, or the first of
    // them would get past the filter.
    EXPECT_EQ(minimal.names(), (std::vector<std::string>{"session.started", "session.ended"}));
    EXPECT_EQ(minimal.persisted, 1);
    // The milestones are recorded all the same.
    EXPECT_EQ(plg::load(home.path()).last_active_at, "2026-03-20T18:00:00+00:00");
  }
  // An unreadable last activity: no return event, and it is replaced.
  plg::PlgState s = plg::load(home.path());
  s.last_active_at = "yesterday";
  ASSERT_TRUE(plg::save(home.path(), s));
  Recorder broken;
  analytics_session_start(broken, {home.path(), false, false, false, at("2026-03-21T08:00:00Z")});
  EXPECT_EQ(broken.names(), (std::vector<std::string>{"session.started", "$set", "$set_once"}));
  // Three later sessions have passed, one of them over a damaged record, and the first launch
  // still holds the time of the very first.
  EXPECT_EQ(plg::load(home.path()).first_launch_at, "2026-03-05T09:00:00+00:00");
}

}  // namespace
}  // namespace quorvel::telemetry
