#include "commands/answers_ahead.hpp"

#include <gtest/gtest.h>

#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::commands {
namespace answers_ahead_testing {

using platform::shell::headless::HeadlessApp;

// Only commands that answer on the calling thread, and answer, travel with the page.
TEST(AnswersAhead, OnlyCommandsThatAnswerAtOnceAreHandedIn) {
  CommandTable table;
  table.add("here", Mode::Sync, [](Args&, Context&) -> Answer { return Json{{"b", 1}, {"a", 2}}; });
  table.add("nothing", Mode::Sync, [](Args&, Context&) -> Answer { return Json(nullptr); });
  table.add("refused", Mode::Sync, [](Args&, Context&) -> Answer { return std::unexpected(std::string("no")); });
  table.add("throws", Mode::Sync, [](Args&, Context&) -> Answer { throw std::runtime_error("boom"); });
  table.add("later", Mode::Async, [](Args&, Context&) -> Answer { return Json(1); });
  table.add("pooled", Mode::Blocking, [](Args&, Context&) -> Answer { return Json(1); });
  auto app = HeadlessApp::create();
  nlohmann::json answers =
      answers_ahead(table, {"here", "nothing", "refused", "throws", "later", "pooled", "missing"}, Context{app, app->state()});
  EXPECT_EQ(answers, (nlohmann::json{{"here", {{"b", 1}, {"a", 2}}}, {"nothing", nullptr}}));
}

// The start screens' questions all answer at once in the real table, with what the page would
// have been told: a command moved off the calling thread would silently cost the first frame.
TEST(AnswersAhead, TheStartScreensQuestionsAreAllAnswered) {
  quorvel::testing::TempDir home;
  quorvel::testing::ScopedEnv home_env("HOME", home.path().string());
  quorvel::testing::ScopedEnv data_env("XDG_DATA_HOME", (home.path() / "data").string());
  auto app = HeadlessApp::create();
  nlohmann::json answers = answers_ahead(command_table(), startup_commands(), Context{app, app->state()});
  for (std::string_view name : startup_commands()) EXPECT_TRUE(answers.contains(name)) << name;
  EXPECT_EQ(answers["get_initial_path"], nullptr);
  EXPECT_EQ(answers["get_recent_projects"], nlohmann::json::array());
  EXPECT_TRUE(answers["get_build_info"].contains("version"));
}

}  // namespace answers_ahead_testing
}  // namespace quorvel::commands
