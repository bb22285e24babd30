/*
 * Runs the analytics client against an HTTP collector on loopback and checks what it queues,
 * uploads, stores and reads back. Events enter an in-memory queue through track, are mirrored to a
 * file in the home directory after a short delay or on persist_queue, and go to /batch on flush or
 * once twenty have gathered. A test steers the outcome by changing the collector's answers between
 * calls, so the order of those changes and the flushes matters. A second client on the same home
 * directory plays the next run of the program. Work done on other threads is awaited with wait_for
 * or eventually.
 */
#include "telemetry/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "observability/test_collector.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "telemetry/properties.hpp"

namespace quorvel::telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Collector;
using testing::TempDir;

constexpr const char* kKey = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";

// An analytics service on loopback and a per-user directory of its own.
struct Service {
  Collector collector;
  TempDir home;

  // Only /decide gets an answer of its own here; /batch falls to the collector's default, which is
  // why set_default is enough to make uploads fail.
  explicit Service(Collector::Mode mode = Collector::Mode::Answer) : collector(mode) {
    collector.route("/decide", 200, R"({"featureFlags":{"new-board":true,"variant":"b"}})");
  }
  UploadConfig upload() const { return {"http://127.0.0.1:" + std::to_string(collector.port()), kKey}; }
  // Without sharing, upload is left empty, so the client has no address or key to send to. The 10
  // ms persist delay lets a test see the queue file soon after a track, and the timeouts bound how
  // long a flush can wait.
  ClientOptions options(bool sharing = true) const {
    ClientOptions o{.home_dir = home.path(), .upload = sharing ? std::optional(upload()) : std::nullopt};
    o.persist_delay = 10ms;
    o.request_timeout = 2s;
    o.connect_timeout = 1s;
    return o;
  }
  // Each call makes another client on the same home directory, so calling it again after the first
  // client is gone stands for a restart.
  std::shared_ptr<Client> client(bool sharing = true) const {
    auto c = Client::create(options(sharing));
    EXPECT_TRUE(c) << c.error();
    return *c;
  }
  // Flag requests are left out, so a test can count uploads whatever else the client has asked
  // for.
  std::vector<testing::ReceivedRequest> batches() const {
    std::vector<testing::ReceivedRequest> out;
    for (auto& r : collector.received())
      if (r.path == "/batch") out.push_back(r);
    return out;
  }
};

// Keeps the queue's order, so comparing the result checks the sequence of events as well as their
// names.
std::vector<std::string> names(const std::vector<PostHogEvent>& queue) {
  std::vector<std::string> out;
  for (const auto& e : queue) out.push_back(e.event);
  return out;
}

TEST(AnalyticsClient, WithoutTheBuildersChoiceOrAConfigurationNothingLeavesTheMachine) {
  Service service;
  // Left by an earlier run. A client without an upload configuration must neither load this event
  // nor leave the file in place.
  testing::write_file(service.home / kQueueFile, R"([{"event":"old","distinct_id":"d","timestamp":"t","properties":{}}])");
  auto client = service.client(/*sharing=*/false);
  // Twenty-five is more than the batch of twenty, so a client that shared would start an upload
  // here even without the flush below.
  for (int i = 0; i < 25; ++i) client->track("task.created", {{"n", i}});
  client->flush();
  client->fetch_feature_flags();
  // With sharing on, this call queues an $identify event; here it must add nothing.
  client->set_identity({"github", "dev-7", false});
  client->persist_queue();
  EXPECT_TRUE(client->queued().empty());
  EXPECT_TRUE(service.collector.received().empty());
  // Events kept from a run that shared are not sent later either.
  EXPECT_FALSE(fs::exists(service.home / kQueueFile));

  // The configuration: both host and key, an https (or loopback) host, and the choice to share.
  struct Case {
    const char* name;
    std::optional<std::string> host, key;
    bool share;
    bool on;
  };
  const Case cases[] = {
      {"shared and configured", "https://ingest.example", kKey, true, true},
      {"not shared", "https://ingest.example", kKey, false, false},
      {"no key", "https://ingest.example", std::nullopt, true, false},
      {"empty host", "", kKey, true, false},
      {"plain http elsewhere", "http://ingest.example", kKey, true, false},
  };
  for (const auto& c : cases) {
    // Both variables are set for one iteration only and are restored before the next case, so no
    // case sees the host or key of the one before it.
    testing::ScopedEnv host("QUORVEL_ANALYTICS_HOST", c.host), key("QUORVEL_ANALYTICS_KEY", c.key);
    EXPECT_EQ(upload_when_shared(c.share).has_value(), c.on) << c.name;
  }
}

TEST(AnalyticsClient, UploadsInBatchesOfTwentyWithTheKeyAndTheDeviceId) {
  Service service;
  auto client = service.client();
  EXPECT_TRUE(client->first_launch());
  const std::string device = client->current_distinct_id();
  // Nineteen events are one short of a full batch, so nothing may have been sent yet. The
  // twentieth, with n = 19, sets off the upload without any flush.
  for (int i = 0; i < 19; ++i) client->track("file.opened", {{"n", i}});
  EXPECT_TRUE(service.batches().empty());
  client->track("file.opened", {{"n", 19}, {"$lib", "own"}});
  // The upload runs in the background, so the test waits for the request to arrive, for at most
  // ten seconds.
  auto got = service.collector.wait_for(1, 10s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/batch");
  EXPECT_EQ(got[0].headers["user-agent"], "quorvel-desktop/0.9.2");
  auto body = nlohmann::json::parse(got[0].body);
  EXPECT_EQ(body["api_key"], kKey);
  ASSERT_EQ(body["batch"].size(), 20u);
  const auto& first = body["batch"][0];
  EXPECT_EQ(first["event"], "file.opened");
  // The id was read before the first track, so this also shows that queuing events does not change
  // it.
  EXPECT_EQ(first["distinct_id"], device);
  EXPECT_EQ(first["properties"]["$lib"], "quorvel-desktop");
  EXPECT_EQ(first["properties"]["$lib_version"], "0.9.2");
  EXPECT_EQ(body["batch"][19]["properties"]["$lib"], "own");  // the caller's own value stays
  // The collector records the request before the client has dealt with the answer, and the events
  // leave the queue only then, hence the polling.
  EXPECT_TRUE(testing::eventually([&] { return client->queued().empty(); }));
}

TEST(AnalyticsClient, AFailedUploadKeepsItsEventsForTheNextAttempt) {
  Service service;
  // Applies to /batch, which has no route of its own. The flush below then gets an answer, but one
  // that must not count as delivered.
  service.collector.set_default(500, "{}");
  auto client = service.client();
  for (int i = 0; i < 3; ++i) client->track("task.created", {{"n", i}});
  client->flush();
  // Read straight after flush with no polling: flush returns only when its attempt is over.
  EXPECT_EQ(client->queued().size(), 3u);
  service.collector.set_default(200, "{}");
  client->flush();
  EXPECT_TRUE(client->queued().empty());
  auto batches = service.batches();
  ASSERT_EQ(batches.size(), 2u);
  // Equal bodies also mean that a batch holds nothing that changes between attempts, such as a
  // sending time.
  EXPECT_EQ(batches[0].body, batches[1].body);  // the same events (and ids) sent again
}

TEST(AnalyticsClient, AHungServiceIsCutOffAndNeverHoldsTheQueue) {
  // In this mode the collector takes a request but holds back its answer, so only the client's own
  // timeout can end the flush.
  Service service(Collector::Mode::Silent);
  auto options = service.options();
  options.request_timeout = 300ms;
  auto client = *Client::create(options);
  client->track("task.created", {});
  const auto started = std::chrono::steady_clock::now();
  client->flush();
  // The limit is far above the 300 ms timeout, so a slow machine does not fail the test while a
  // flush that hangs still does.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(client->queued().size(), 1u);
  // The next attempt is not blocked by the one that hung.
  client->flush();
  // Two recorded requests prove that the second flush really sent the event again and did not
  // return early.
  EXPECT_EQ(service.batches().size(), 2u);
}

TEST(AnalyticsClient, EventsQueuedDuringAnUploadStayQueuedAfterIt) {
  Service service(Collector::Mode::Silent);
  auto client = service.client();
  for (int i = 0; i < 3; ++i) client->track("task.created", {{"n", i}});
  // flush blocks until the held answer comes, so it needs a thread of its own while this one goes
  // on queuing.
  std::thread flush([&] { client->flush(); });
  // Once the request has arrived, the batch of three is fixed. Without this wait the later events
  // could slip into the same upload.
  ASSERT_EQ(service.collector.wait_for(1, 10s).size(), 1u);
  for (int i = 0; i < 5; ++i) client->track("task.deleted", {{"n", i}});
  // Has to come within the 2 s request timeout from options(); after that the upload would count
  // as failed and the first three events would stay queued.
  service.collector.answer_held();
  flush.join();
  // The queue held 3 + 5 = 8 events when the answer came. Only the three that were sent may go, so
  // clearing the whole queue on success would lose five.
  EXPECT_EQ(names(client->queued()), std::vector<std::string>(5, "task.deleted"));
}

TEST(AnalyticsClient, KeepsTheNewestThousandWhileTheServiceIsDown) {
  Service service;
  // With each upload refused, the queue can shrink only by dropping its oldest events.
  service.collector.set_default(503, "{}");
  auto client = service.client();
  // One more than the queue holds: n = 0 is pushed out, which leaves n = 1 to 1000, exactly a
  // thousand events.
  for (int i = 0; i < 1001; ++i) client->track("e", {{"n", i}});
  EXPECT_TRUE(testing::eventually([&] {
    auto q = client->queued();
    return q.size() == kQueueCapacity && q.front().properties["n"] == 1 && q.back().properties["n"] == 1000;
  }));
}

TEST(AnalyticsClient, TheQueueSurvivesAnOrderlyExitAndAKill) {
  for (bool orderly : {true, false}) {
    // A fresh home directory for each way of ending, so the second round cannot find files left by
    // the first.
    Service service;
    service.collector.set_default(503, "{}");
    std::vector<std::string> uuids;
    {
      auto first = service.client();
      for (int i = 0; i < 3; ++i) first->track("task.created", {{"n", i}});
      // The ids are noted while the first client lives; they are how the reloaded events are
      // recognised.
      for (const auto& e : first->queued()) uuids.push_back(e.uuid);
      if (orderly) {
        first->persist_queue();
      } else {
        // Killed without an exit step: what the file already mirrors is what survives.
        ASSERT_TRUE(testing::eventually([&] {
          // The id of the last event is looked for, since an earlier write may have caught the
          // queue with only one or two events in it.
          auto text = testing::read_file(service.home / kQueueFile);
          return text.find(uuids.back()) != std::string::npos;
        })) << "queue file never written";
      }
    }
    service.collector.set_default(200, "{}");
    auto next = service.client();
    // The first client left its device id in the home directory, so this run is not a first
    // launch.
    EXPECT_FALSE(next->first_launch());
    auto loaded = next->queued();
    ASSERT_EQ(loaded.size(), 3u) << (orderly ? "orderly" : "killed");
    // Compared by position: the events must come back with their ids and in their old order.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(loaded[i].uuid, uuids[i]);
    next->flush();
    EXPECT_TRUE(next->queued().empty());
    next->persist_queue();
    // Persisting an empty queue removes the file instead of writing an empty array, so sent events
    // cannot be loaded again.
    EXPECT_FALSE(fs::exists(service.home / kQueueFile));
  }
}

TEST(AnalyticsClient, AQueueFileFromAnotherWindowIsMergedNotDuplicated) {
  Service service;
  service.collector.set_default(503, "{}");
  // An event stored without an id (an older file) and one that another window keeps.
  testing::write_file(service.home / kQueueFile,
                      R"([{"event":"old","distinct_id":"d","timestamp":"2026-03-05T09:00:00+00:00","properties":{}}])");
  // The file is changed below without the per-user lock: no background write may interleave.
  auto options = service.options();
  options.persist_delay = std::chrono::hours(1);
  auto client = *Client::create(options);
  client->track("new", {});
  client->persist_queue();
  auto other = parse_queue(R"([{"uuid":"u-other","event":"theirs","distinct_id":"d","timestamp":"t","properties":{}}])");
  // By now the file holds "old" and "new". Adding "theirs" makes it differ from the client's
  // memory, as a write by another window would.
  auto stored = parse_queue(testing::read_file(service.home / kQueueFile));
  ASSERT_TRUE(stored && other);
  stored->push_back(other->front());
  testing::write_file(service.home / kQueueFile, serialize_queue(*stored));
  // Memory holds two events and the file three. Writing memory alone would lose "theirs", and
  // appending memory to the file would double the other two.
  client->persist_queue();
  auto merged = parse_queue(testing::read_file(service.home / kQueueFile));
  ASSERT_TRUE(merged);
  // A multiset, because a plain set would hide an event that was stored twice. "old" is the
  // delicate one: its stored form had no id, and parse_queue makes up a new one for such an event.
  std::multiset<std::string> events;
  for (const auto& e : *merged) events.insert(e.event);
  EXPECT_EQ(events, (std::multiset<std::string>{"old", "new", "theirs"}));
}

TEST(AnalyticsClient, MinimalModeKeepsOnlySessionAndUpdateEvents) {
  Service service;
  auto client = service.client();
  client->set_minimal_mode(true);
  // Five names go in and three are kept; $identify is held back like an ordinary event.
  for (const char* e : {"task.created", "$identify", "session.started", "app.updated", "session.ended"})
    client->track(e, {});
  EXPECT_EQ(names(client->queued()), (std::vector<std::string>{"session.started", "app.updated", "session.ended"}));
}

TEST(AnalyticsClient, IdentifiersAreHashedAndPersonalTextsWithheld) {
  Service service;
  auto client = service.client();
  client->track("task.created", {{"task_id", "fix-login-page"},
                                 {"where", "/home/dev/acme-payments/src"},
                                 {"contact", "dev@acme.example"},
                                 {"nested", {{"session_id", "s-1"}}},
                                 {"count", 3}});
  // A value counts as an identifier by its key, here also inside a nested object, while paths and
  // e-mail addresses are found by their text and replaced whole.
  auto props = client->queued().at(0).properties;
  EXPECT_EQ(props["task_id"], properties::hash_identifier("fix-login-page"));
  EXPECT_EQ(props["nested"]["session_id"], properties::hash_identifier("s-1"));
  EXPECT_EQ(props["where"], "[scrubbed]");
  EXPECT_EQ(props["contact"], "[scrubbed]");
  EXPECT_EQ(props["count"], 3);
}

TEST(AnalyticsClient, TheBuildersIdTakesOverAndIsTiedOnce) {
  Service service;
  auto client = service.client();
  const std::string device = client->current_distinct_id();
  client->track("before", {});
  EXPECT_TRUE(client->set_identity({"github", "dev-7", false}));
  const std::string builder = client->current_distinct_id();
  // The id is the source, a colon and the hash, so the account name itself does not appear in it.
  EXPECT_EQ(builder, "github:" + properties::hash_identifier("dev-7"));
  client->track("after", {});
  // Again within the run: nothing new.
  EXPECT_FALSE(client->set_identity({"github", "dev-7", false}));
  auto q = client->queued();
  ASSERT_EQ(names(q), (std::vector<std::string>{"before", "$identify", "after"}));
  // An event keeps the id that was current when it was queued; the change of identity does not
  // rewrite it. The $identify event between the two carries both ids and so links them.
  EXPECT_EQ(q[0].distinct_id, device);
  EXPECT_EQ(q[1].distinct_id, builder);
  EXPECT_EQ(q[1].properties["$anon_distinct_id"], device);
  EXPECT_EQ(q[2].distinct_id, builder);

  struct Case {
    IdentityForAnalytics who;
    std::optional<std::string> id_prefix;  // none: the device id stays
    bool tie;
  };
  // The third member of the identity set to true still changes the id but makes set_identity
  // return false. The source git_config appears as git-config in the prefix. A missing id, or the
  // source device_id, changes nothing.
  const Case cases[] = {
      {{"github", "dev-7", true}, "github:", false},
      {{"git_config", "dev", false}, "git-config:", true},
      {{"git_config", std::nullopt, false}, std::nullopt, false},
      {{"device_id", "x", false}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The tie is made once per run, so each case needs a client that has not yet been given an
    // identity.
    auto fresh = *Client::create(service.options());
    const std::string before = fresh->current_distinct_id();
    EXPECT_EQ(fresh->set_identity(c.who), c.tie) << c.who.source;
    if (c.id_prefix)
      EXPECT_TRUE(fresh->current_distinct_id().starts_with(*c.id_prefix)) << c.who.source;
    else
      EXPECT_EQ(fresh->current_distinct_id(), before) << c.who.source;
  }
}

TEST(AnalyticsClient, DeviceIdIsKeptWhenValidAndRemadeOtherwise) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> kept;     // none: a new lower-case id
    // Depends on whether the file existed, not on its content: a damaged id is replaced, yet the
    // launch is not a first one.
    bool first_launch;
  };
  // A valid id has 26 letters or digits. Surrounding white space is cut off and upper case is kept
  // as it stands. The last two cases fail on one rule each: one character too few, and the right
  // length with a hyphen in it.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, true},
      {"upper case with spaces", "  01ARZ3NDEKTSV4RRFFQ69G5FAV \n", "01ARZ3NDEKTSV4RRFFQ69G5FAV", false},
      {"25 characters", "01arz3ndektsv4rrffq69g5fa", std::nullopt, false},
      {"a hyphen", "01arz3ndektsv4rrffq69g5-av", std::nullopt, false},
  };
  for (const auto& c : cases) {
    TempDir home;
    if (c.content) testing::write_file(home / kDeviceIdFile, *c.content);
    auto client = *Client::create({.home_dir = home.path()});
    const std::string id = client->current_distinct_id();
    EXPECT_EQ(client->first_launch(), c.first_launch) << c.name;
    if (c.kept) {
      EXPECT_EQ(id, *c.kept) << c.name;
    } else {
      EXPECT_EQ(id.size(), 26u) << c.name;
      EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char ch) { return std::isupper(static_cast<unsigned char>(ch)); }))
          << c.name;
      // A new id is on disk as soon as create returns, with no line break after it, so the next
      // run finds the same one.
      EXPECT_EQ(testing::read_file(home / kDeviceIdFile), id) << c.name;
    }
  }
}

TEST(AnalyticsClient, FeatureFlagsAreFetchedForTheCurrentIdAndCached) {
  Service service;
  auto client = service.client();
  client->fetch_feature_flags();
  auto got = service.collector.received();
  // Exactly one request: creating the client does not ask for flags by itself.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/decide?v=3");
  auto body = nlohmann::json::parse(got[0].body);
  EXPECT_EQ(body["distinct_id"], client->current_distinct_id());
  EXPECT_EQ(body["api_key"], kKey);
  const nlohmann::json flags = {{"new-board", true}, {"variant", "b"}};
  EXPECT_EQ(client->feature_flags(), flags);
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(service.home / kFlagsFile)), flags);

  // Answers without a flag object, or refused, change nothing.
  for (auto [status, answer] : {std::pair{200, R"({"other":1})"}, std::pair{200, R"({"featureFlags":[1]})"},
                                std::pair{401, R"({"featureFlags":{}})"}}) {
    service.collector.route("/decide", status, answer);
    client->fetch_feature_flags();
    // The 401 answer carries an empty flag object, so a client that ignored the status would wipe
    // its cache here.
    EXPECT_EQ(client->feature_flags(), flags) << answer;
  }
  // An empty flag object empties the cache.
  service.collector.route("/decide", 200, R"({"featureFlags":{}})");
  client->fetch_feature_flags();
  EXPECT_EQ(client->feature_flags(), nlohmann::json::object());
  EXPECT_EQ(testing::read_file(service.home / kFlagsFile), "{}");
  // The next run starts from the cache.
  EXPECT_EQ(service.client()->feature_flags(), nlohmann::json::object());
}

TEST(AnalyticsClient, TheBackgroundUploadAndPollStartAtOnce) {
  Service service;
  auto client = service.client();
  // A single event is far below a full batch, so the upload seen below can only come from
  // start_background.
  client->track("session.started", {});
  client->start_background();
  client->start_background();  // once per run
  auto got = service.collector.wait_for(2, 10s);
  ASSERT_EQ(got.size(), 2u);
  // A set, because the upload and the flag request may arrive in either order.
  std::set<std::string> paths{got[0].path, got[1].path};
  EXPECT_EQ(paths, (std::set<std::string>{"/batch", "/decide?v=3"}));
  EXPECT_TRUE(testing::eventually([&] { return client->queued().empty(); }));
}

}  // namespace
}  // namespace quorvel::telemetry
