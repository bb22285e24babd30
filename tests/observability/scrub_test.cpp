#include <gtest/gtest.h>

#include <cstdlib>

#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "observability/tracing_init.hpp"

namespace quorvel::observability::sentry {
namespace {

class Scrub : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", "/srv/builder-home", 1);
    refresh_home_marker();
    clear_scope();
  }
  void TearDown() override { clear_scope(); }
};

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST_F(Scrub, FreeTextKeepsWhatIsSafeAndShortensTheHomeDirectory) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tests hang", "Tests hang"},
      {"cannot open /srv/builder-home/repo/db", "cannot open ~/repo/db"},
      {"/srv/builder-home", "~"},
      {"/srv/builder-homework stays", "/srv/builder-homework stays"},  // another directory
      {"see /home/bob/notes", "[scrubbed]"},
      {repeat("a", 501), "[scrubbed]"},
      {"/srv/builder-home/" + repeat("a", 490), "~/" + repeat("a", 490)},  // short enough once shortened
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(scrub_text(in), out) << in;
}

TEST_F(Scrub, PiiShapedRule) {
  struct Case {
    std::string text;
    bool pii;
  };
  const Case cases[] = {
      {repeat("a", 500), false},
      {repeat("a", 501), true},
      {repeat("\xc3\xa9", 250), false},        // 500 bytes of UTF-8
      {repeat("\xc3\xa9", 250) + "a", true},   // 501 bytes
      {"open_project: /Users/alice/repo", true},
      {"/home/bob/x", true},
      {"C:\\Users\\x", true},
      {"c:\\tmp", false},  // case-sensitive
      {"/users/alice", false},
      {"Users/alice", false},
      {"/homework", false},
      {"/srv/builder-home/repo", true},  // the real home directory
      {"cd /srv/builder-home && make", true},
      {"/srv/builder-homes", false},     // another directory
      {"/srv/other", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pii_shaped(c.text), c.pii) << c.text.substr(0, 60);
}

TEST_F(Scrub, RootHomeDoesNotMakeEveryPathSuspect) {
  ::setenv("HOME", "/", 1);
  refresh_home_marker();
  EXPECT_FALSE(is_pii_shaped("/usr/bin/git"));
  ::setenv("HOME", "/u", 1);
  refresh_home_marker();
  EXPECT_FALSE(is_pii_shaped("/usr/bin/git"));
  EXPECT_TRUE(is_pii_shaped("/u/repo"));
  ::setenv("HOME", "/var/lib/builder/", 1);  // trailing slash
  refresh_home_marker();
  EXPECT_TRUE(is_pii_shaped("/var/lib/builder/repo"));
  ::unsetenv("HOME");
  refresh_home_marker();
  EXPECT_FALSE(is_pii_shaped("/var/lib/builder/repo"));
}

std::size_t scrubbed_breadcrumbs() {
  std::size_t n = 0;
  for (const auto& b : current_breadcrumbs()) {
    if (b.category == "tracing.scrubbed") {
      EXPECT_EQ(b.message, "tracing event contained PII-shaped field; scrubbed downstream");
      EXPECT_EQ(b.level, Level::Info);
      ++n;
    }
  }
  return n;
}

class ScrubLayer : public Scrub {
 protected:
  std::vector<std::string> emit(observability::log::Level level, std::string_view message, const observability::log::Fields& fields = {}) {
    std::vector<std::string> lines;
    pipeline_.writer = [&](std::string_view line) { lines.emplace_back(line); };
    observability::log::emit(pipeline_, level, "quorvel::project", message, fields);
    return lines;
  }
  observability::log::Pipeline pipeline_ = [] {
    observability::log::Pipeline p;
    p.colour = false;
    p.layers = {std::make_shared<observability::tracing_init::ScrubbingLayer>(), std::make_shared<observability::tracing_init::CrashReportLayer>()};
    return p;
  }();
};

TEST_F(ScrubLayer, SuspectMessageAddsBreadcrumbAndIsPrintedUnchanged) {
  auto lines = emit(observability::log::Level::Info, "Opening /Users/alice/repo");
  EXPECT_EQ(scrubbed_breadcrumbs(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Opening /Users/alice/repo"), std::string::npos);
  // The record's own breadcrumb comes after the marker and is itself unchanged.
  auto crumbs = current_breadcrumbs();
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0].category, "tracing.scrubbed");
  EXPECT_EQ(crumbs[1].message, "Opening /Users/alice/repo");
}

TEST_F(ScrubLayer, FieldOf500BytesIsFineAnd501IsNot) {
  emit(observability::log::Level::Warn, "payload", {{"body", repeat("x", 500)}, {"count", 7}});
  EXPECT_EQ(scrubbed_breadcrumbs(), 0u);
  emit(observability::log::Level::Warn, "payload", {{"body", repeat("x", 501)}});
  EXPECT_EQ(scrubbed_breadcrumbs(), 1u);
}

TEST_F(ScrubLayer, HomeDirectoryInAFieldIsSuspect) {
  emit(observability::log::Level::Warn, "Failed to add to recent projects", {{"error", "cannot write /srv/builder-home/.quorvel"}});
  EXPECT_EQ(scrubbed_breadcrumbs(), 1u);
}

TEST_F(ScrubLayer, RecordsTheFilterRejectsGoNowhere) {
  pipeline_.filter = *observability::log::Filter::parse("warn");
  auto lines = emit(observability::log::Level::Info, "Opening /Users/alice/repo");
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(current_breadcrumbs().empty());
}

TEST_F(ScrubLayer, DebugRecordsAreCheckedButNotSentAsBreadcrumbs) {
  pipeline_.filter = *observability::log::Filter::parse("trace");
  emit(observability::log::Level::Debug, "Opening /home/alice/repo");
  auto crumbs = current_breadcrumbs();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].category, "tracing.scrubbed");
}

TEST_F(Scrub, ScrubEventDropsHostImagesAndSuspectExtras) {
  Event e;
  e.server_name = "alices-laptop";
  e.debug_images = {{{"code_file", "/home/alice/build/quorvel"}}};
  e.message = "open_project: /Users/alice/repo";
  e.tags["category"] = "/home/alice";
  e.extra["long"] = repeat("y", 600);
  e.extra["count"] = 3;
  e.extra["short"] = "ok";
  e.extra["home"] = "/home/x/y";
  e.extra["nested"] = {{"path", "/home/x"}, {"n", 1}};  // not a string: stays, its texts scrubbed
  Breadcrumb b;
  b.message = "switch_project: /Users/alice/repo";
  e.breadcrumbs.push_back(b);

  Frame state_frame;
  state_frame.abs_path = "/Users/x/project/src/state";
  state_frame.filename = "src/state.cpp";
  Frame home_file;
  home_file.filename = "/home/a/b.cpp";
  Frame clean;
  clean.abs_path = "/usr/include/c++/12/thread";
  e.exceptions.push_back({"std::runtime_error", "boom", Stacktrace{{state_frame, clean}}});
  Thread th;
  th.stacktrace = Stacktrace{{home_file}};
  e.threads.push_back(th);

  Event s = scrub_event(e);
  EXPECT_FALSE(s.server_name);
  EXPECT_TRUE(s.debug_images.empty());
  EXPECT_EQ(s.extra,
            (nlohmann::json{{"count", 3}, {"short", "ok"}, {"nested", {{"path", "[scrubbed]"}, {"n", 1}}}}));
  const auto& frames = s.exceptions.at(0).stacktrace->frames;
  EXPECT_EQ(frames[0].abs_path, "[scrubbed]");
  EXPECT_EQ(frames[0].filename, "src/state.cpp");
  EXPECT_EQ(frames[1].abs_path, "/usr/include/c++/12/thread");
  EXPECT_EQ(s.threads.at(0).stacktrace->frames.at(0).filename, "[scrubbed]");
  EXPECT_FALSE(s.threads.at(0).stacktrace->frames.at(0).abs_path);
  // Messages and breadcrumb messages travel as they are; a tag is a free text like extra data.
  EXPECT_EQ(s.message, e.message);
  EXPECT_EQ(s.tags, (std::map<std::string, std::string>{{"category", "[scrubbed]"}}));
  EXPECT_EQ(s.breadcrumbs.at(0).message, "switch_project: /Users/alice/repo");

  auto body = event_to_json(s);
  EXPECT_FALSE(body.contains("server_name"));
  EXPECT_FALSE(body.contains("debug_meta"));
}

TEST_F(Scrub, ExtraOf600BytesIsRemovedAndNumberKept) {
  Event e;
  e.extra["text"] = repeat("z", 600);
  e.extra["n"] = 12.5;
  EXPECT_EQ(scrub_event(e).extra, (nlohmann::json{{"n", 12.5}}));
}

// Log records' fields become breadcrumb data (opening a project logs its path): every text in
// breadcrumb data, tags, contexts and extra data is scrubbed, at any depth.
TEST_F(Scrub, EveryTextInDataTagsContextsAndExtraIsScrubbed) {
  Event e;
  Breadcrumb b;
  b.message = "Opened project";
  b.data = {{"repo", "/srv/builder-home/work/app"},
            {"peer", "/home/alice/app"},
            {"count", 2},
            {"nested", {{"paths", {"/Users/bob/x", "/srv/builder-home"}}}},
            {"long", repeat("q", 501)}};
  e.breadcrumbs.push_back(b);
  e.tags["repo"] = "/srv/builder-home/work/app";
  e.contexts = {{"project", {{"path", "/home/alice/app"}, {"name", "app"}}}};
  e.extra["details"] = {{"cwd", "/srv/builder-home/work"}};
  Event s = scrub_event(e);
  EXPECT_EQ(s.breadcrumbs.at(0).data, (nlohmann::json{{"repo", "~/work/app"},
                                                      {"peer", "[scrubbed]"},
                                                      {"count", 2},
                                                      {"nested", {{"paths", {"[scrubbed]", "~"}}}},
                                                      {"long", "[scrubbed]"}}));
  EXPECT_EQ(s.tags.at("repo"), "~/work/app");
  EXPECT_EQ(s.contexts, (nlohmann::json{{"project", {{"path", "[scrubbed]"}, {"name", "app"}}}}));
  EXPECT_EQ(s.extra, (nlohmann::json{{"details", {{"cwd", "~/work"}}}}));
  const std::string body = event_to_json(s).dump();
  EXPECT_EQ(body.find("/srv/builder-home"), std::string::npos) << body;
  EXPECT_EQ(body.find("/home/alice"), std::string::npos) << body;
}

}  // namespace
}  // namespace quorvel::observability::sentry

namespace quorvel::observability::sentry {
namespace {

TEST(ScrubHome, TheBuildersHomeDirectoryNeverLeavesInTextsSentAsTheyAre) {
  ::setenv("HOME", "/srv/builder-home", 1);
  refresh_home_marker();
  Event e;
  e.message = "open_project: /srv/builder-home/repo";
  e.exceptions.push_back(Exception{"Error", "cannot read /srv/builder-home", std::nullopt});
  e.tags["repo"] = "/srv/builder-home/a";
  Breadcrumb b;
  b.message = "switch_project: /srv/builder-home/b and /srv/builder-homework/c";
  e.breadcrumbs.push_back(b);
  Event out = scrub_event(std::move(e));
  EXPECT_EQ(out.message, "open_project: ~/repo");
  EXPECT_EQ(out.exceptions[0].value, "cannot read ~");
  EXPECT_EQ(out.tags["repo"], "~/a");
  EXPECT_EQ(out.breadcrumbs[0].message, "switch_project: ~/b and /srv/builder-homework/c");
}

}  // namespace
}  // namespace quorvel::observability::sentry
