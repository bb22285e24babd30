// The page's project-insight commands as the page calls them: argument checks before anything is
// looked up, the open-project errors, the answers' JSON and the usage events they record.

#include <gtest/gtest.h>

#include "insight/file_search.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "insight/script_on_path.hpp"
#include "support/recording_analytics.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNoRepo = "No repository path set. Open a repository first.";

using RecordingTelemetry = quorvel::testing::RecordingAnalytics;

class InsightCommands : public testing::ProjectFixture {};

TEST_F(InsightCommands, NoOpenProjectIsReportedButArgumentRefusalsComeFirst) {
  ASSERT_TRUE(state().clear_repo_path());
  for (const char* name : {"list_repo_branches", "get_repo_head_branch", "detect_worktree_assets", "get_setup_summary"}) {
    auto answer = call(name, json::object());
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), kNoRepo) << name;
  }
  EXPECT_EQ(call("get_morning_briefing", {{"sinceTimestamp", "yesterday"}}).error(), kNoRepo);
  EXPECT_EQ(call("list_directory", {{"path", "src"}}).error(), kNoRepo);
  EXPECT_EQ(call("path_exists", {{"path", "a/../b"}}).error(), "Invalid path: directory traversal not allowed");
  EXPECT_EQ(call("read_file_content", {{"path", "/etc/passwd"}}).error(), "Invalid path: absolute paths are not allowed");
  EXPECT_EQ(call("get_active_task_diff_stats", {{"id", "Bad"}}).error(), "Invalid task ID: Bad");
  EXPECT_EQ(*call("search_files", {{"query", ""}}), json::array());
  EXPECT_FALSE(call("get_morning_briefing", {{"sinceTimestamp", nullptr}}));
  EXPECT_FALSE(call("read_design_mockup", {{"taskId", "t"}}));
}

TEST_F(InsightCommands, TheNewTaskDialogGetsItsBranchesAndTheTreeItsEntries) {
  ASSERT_EQ(testing::sh("cd " + testing::quote(repo()) + " && git branch feature/a"), 0);
  EXPECT_EQ(*call("list_repo_branches", json::object()), (json{"feature/a", "main"}));
  EXPECT_EQ(*call("get_repo_head_branch", json::object()), "main");
  testing::write_file(repo() / "src/app.ts", "export {};\n");
  EXPECT_EQ(call("list_directory", {{"path", ""}})->dump(),
            R"([{"name":".quorvel","isDir":true,"path":".quorvel"},{"name":"src","isDir":true,"path":"src"},)"
            R"({"name":"README","isDir":false,"path":"README"}])");
  EXPECT_EQ(*call("read_file_content", {{"path", "src/app.ts"}}), "export {};\n");
  EXPECT_EQ(call("path_exists", {{"path", " src "}})->dump(), R"({"exists":true,"isDir":true})");
  testing::write_fixture_task(tasks(), {.id = "task-a"});
  EXPECT_EQ(call("get_active_task_diff_stats", {{"id", "task-a"}})->dump(),
            R"({"filesChanged":0,"linesAdded":0,"linesRemoved":0})");
  EXPECT_EQ(*call("list_design_assets", {{"taskId", "task-a"}}), json::array());
  testing::write_file(tasks() / "task-a" / "mockup-home-v1.html", "<h1>Home</h1>");
  EXPECT_EQ(*call("read_design_mockup", {{"taskId", "task-a"}, {"filename", "mockup-home-v1.html"}}), "<h1>Home</h1>");
  EXPECT_EQ(call("get_setup_summary", json::object())->at("styling"), "");
  EXPECT_EQ(call("get_morning_briefing", {{"sinceTimestamp", "2.weeks.ago"}})->at("findings").size(), 2u)
      << "the fixture repository's one commit and its one file";
}

// A collaborator's files whose names are not UTF-8 (Latin-1 bytes): the tree and the search show
// them with a replacement character, and the path they give opens that very folder or file. Two
// names shown alike open neither, rather than one in place of the other.
TEST_F(InsightCommands, NamesThatAreNotUtf8AreShownAndOpenTheirOwnEntry) {
  testing::write_file(repo() / "d\xe9p/caf\xe9.txt", "inside\n");
  testing::write_file(repo() / "x\xe8.txt", "grave\n");
  testing::write_file(repo() / "x\xe9.txt", "acute\n");
  ASSERT_EQ(testing::sh("cd " + testing::quote(repo()) + " && git add -A && git commit -q -m latin1"), 0);

  const std::string dir = "d\uFFFDp";
  const std::string file = dir + "/caf\uFFFD.txt";
  auto top = call("list_directory", {{"path", ""}});
  ASSERT_TRUE(top) << top.error();
  EXPECT_NE(top->dump().find(R"({"name":")" + dir + R"(","isDir":true,"path":")" + dir + R"("})"), std::string::npos)
      << top->dump();
  EXPECT_NE(top->dump().find("\"x\uFFFD.txt\""), std::string::npos) << top->dump();
  auto inner = call("list_directory", {{"path", dir}});
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(inner->dump(), R"([{"name":"caf)" "\uFFFD" R"(.txt","isDir":false,"path":")" + file + R"("}])");
  EXPECT_EQ(call("path_exists", {{"path", file}})->dump(), R"({"exists":true,"isDir":false})");
  auto text = call("read_file_content", {{"path", file}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "inside\n");
  // The search itself: its command counts searches, which would hold back another test's count.
  auto found = insight::search_files(repo(), "caf");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, file);

  EXPECT_EQ(call("read_file_content", {{"path", "x\uFFFD.txt"}}).error(), "File not found: x\uFFFD.txt");
  EXPECT_EQ(call("path_exists", {{"path", "x\uFFFD.txt"}})->dump(), R"({"exists":false,"isDir":false})");
}

TEST_F(InsightCommands, OpeningAndSearchingRecordRateLimitedUsageEvents) {
  auto recorder = std::make_shared<RecordingTelemetry>();
  *state().telemetry.lock() = recorder;
  testing::write_file(repo() / "Makefile", "run:\n");
  testing::write_file(repo() / "docs/guide.MD", "# Guide\n");
  ASSERT_TRUE(call("read_file_content", {{"path", "docs/guide.MD"}}));
  ASSERT_TRUE(call("read_file_content", {{"path", "docs/guide.MD"}}));
  ASSERT_TRUE(call("read_file_content", {{"path", "Makefile"}}));
  ASSERT_TRUE(call("search_files", {{"query", "guide"}}));
  ASSERT_TRUE(call("search_files", {{"query", "make"}}));
  std::lock_guard lock(recorder->mu);
  EXPECT_EQ(recorder->events,
            (std::vector<std::pair<std::string, json>>{
                {"file.opened", {{"surface", "file-explorer"}, {"extension", "MD"}}},
                {"file.opened", {{"surface", "file-explorer"}}},
                {"file.searched", {{"surface", "quick-open"}, {"query_length", 5}, {"result_count", 1}}}}));
}

TEST_F(InsightCommands, AgentCliChecksAnswerWithoutFailing) {
  testing::ScriptsOnPath scripts(true);
  EXPECT_EQ(*call("check_claude_installed", json::object()), false);
  EXPECT_EQ(call("check_claude_version", json::object())->dump(),
            R"({"verdict":"unknown","installed":null,"minimum":"2.1.98"})");
  EXPECT_EQ(call("check_claude_authenticated", {{"projectPath", ""}})->at("reason"), "spawn_failed");
  EXPECT_EQ(call("open_claude_login_in_terminal", {{"projectPath", ""}}).error(),
            "Project path is required to open Terminal at the right cwd.");
  EXPECT_EQ(call("get_engine_version", json::object())->dump(), R"({"claudeCode":null,"quorvel":"0.9.2"})");
}

// The status bar and the version check read the same CLI the same way: the first line of
// `claude --version`, without surrounding white space (a no-break space included), or none.
TEST_F(InsightCommands, TheStatusBarAndTheVersionCheckShowTheSameVersion) {
  testing::ScriptsOnPath scripts(true);
  struct Case {
    const char* prints;  // printf format of the CLI's output
    int exit_status;
    std::optional<std::string> version;
  };
  for (const Case& c : std::vector<Case>{
           {"2.0.14 (Claude Code)\\n", 0, "2.0.14 (Claude Code)"},
           {" 2.1.97 (Claude Code)\\r\\nsecond line\\n", 0, "2.1.97 (Claude Code)"},
           {"2.1.98", 0, "2.1.98"},
           {"2.1.98 (Claude Code)\\302\\240\\n", 0, "2.1.98 (Claude Code)"},
           {"\\n2.1.98\\n", 0, std::nullopt},
           {" \\t\\n", 0, std::nullopt},
           {"", 0, std::nullopt},
           {"2.1.98\\n", 1, std::nullopt}}) {
    scripts.add("claude", std::string("printf '") + c.prints + "'\nexit " + std::to_string(c.exit_status) + "\n");
    const json expected = c.version ? json(*c.version) : json(nullptr);
    EXPECT_EQ(call("get_engine_version", json::object())->at("claudeCode"), expected) << c.prints;
    EXPECT_EQ(call("check_claude_version", json::object())->at("installed"), expected) << c.prints;
  }
}

// The status bar asks for the versions as each window opens. An agent CLI slow to answer
// "--version" (checking for an update, or waiting for a question to be answered) must not hold
// up the thread that calls the command, which is the window's own.
TEST_F(InsightCommands, TheVersionsNeverHoldUpTheCallingThread) {
  testing::ScriptsOnPath scripts;
  const fs::path hold = scripts.scratch() / "hold";
  testing::write_file(hold, "");
  scripts.add("claude", "while [ -e '" + hold.string() + "' ]; do sleep 0.02; done\necho '2.1.346 (Claude Code)'\n");
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  json body = json::object();
  ASSERT_TRUE(dispatch(command_table(), "get_engine_version", &body, Context{app_, app_->state()},
                       [promise](Answer a) { promise->set_value(std::move(a)); }));
  EXPECT_NE(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the call waited for the agent CLI";
  fs::remove(hold);
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = answered.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"j({"claudeCode":"2.1.346 (Claude Code)","quorvel":"0.9.2"})j");
}

}  // namespace
}  // namespace quorvel::commands
