// Build sessions started with the fake agent CLI: the worktree made once and reused, what the
// agent runs with, and the order of the refusals.

#include "agents/builds/build_session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "agents/session_fixture.hpp"
#include "agents/tool_denials.hpp"
#include "project/project_session.hpp"
#include "state/mcp_server_handle.hpp"
#include "util/atomic_write.hpp"
#include "util/utf8.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/journal.hpp"

namespace quorvel::agents::builds {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// Set-up and checks only: git's output in `dir`.
std::string git_out(const fs::path& dir, const std::string& args) {
  quorvel::testing::TempDir out;
  quorvel::testing::sh("cd " + quorvel::testing::quote(dir) + " && git " + args + " > " +
                       quorvel::testing::quote(out.path() / "out"));
  return quorvel::testing::read_file(out.path() / "out");
}

class BuildSession : public quorvel::testing::SessionFixture {
 protected:
  fs::path worktree(const std::string& id) { return repo() / ".quorvel-worktrees" / id; }
};

TEST_F(BuildSession, AFirstStartMakesTheWorktreeAndRunsTheAgentThereWithAllButTheOrchestrationTools) {
  ASSERT_TRUE(state().set_mcp_handle(state::McpServerHandle(kToken, 5555, nullptr)));
  auto answer = call("start_build_session", {{"buildId", "b1"}, {"resumeSessionId", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string session_id = (*answer)["sessionId"];
  EXPECT_EQ(answer->dump(), "{\"sessionId\":\"" + session_id + "\",\"buildId\":\"b1\"}");
  EXPECT_EQ(app_->events_named("quorvel:build-started"), (std::vector<json>{{{"buildId", "b1"}, {"sessionId", session_id}}}));

  ASSERT_TRUE(fs::is_directory(worktree("b1")));
  EXPECT_EQ(util::trim_copy(git_out(worktree("b1"), "rev-parse --abbrev-ref HEAD")), "feature/b1");

  auto seen = runs(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(fs::canonical(seen[0].cwd), fs::canonical(worktree("b1")));
  const auto& argv = seen[0].argv;
  ASSERT_EQ(argv.size(), 11u);
  std::string denied;
  for (const auto& t : agents::orchestration_tool_denials()) denied += (denied.empty() ? "" : ",") + t;
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 8),
            (std::vector<std::string>{"", "--append-system-prompt", build_system_prompt("b1"), "--permission-mode",
                                      "bypassPermissions", "--max-turns", "200", "--mcp-config"}));
  EXPECT_EQ(argv[9], "--disallowedTools");
  EXPECT_EQ(argv[10], denied);
  EXPECT_TRUE(denied.starts_with("mcp__quorvel__quorvel_list_tasks,"));
  for (const auto& a : argv) EXPECT_EQ(a.find(kToken), std::string::npos);
  EXPECT_FALSE(fs::exists(quorvel() / "builds")) << "the build record is the page's business";
}

TEST_F(BuildSession, ALaterStartReusesTheWorktreeAsItIsAndResumesWithTheTrimmedId) {
  fs::create_directories(worktree("b2"));
  quorvel::testing::write_file(worktree("b2") / "mine.txt", "left by the last session");
  auto started = start_build_session_core(app_, "b2", std::string(" claude-9 "));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(quorvel::testing::read_file(worktree("b2") / "mine.txt"), "left by the last session");
  EXPECT_EQ(util::trim_copy(git_out(repo(), "branch --list feature/b2")), "") << "no git worktree command ran";

  auto again = start_build_session_core(app_, "b2", std::string("   "));
  ASSERT_TRUE(again) << again.error();
  auto seen = runs(2);
  ASSERT_EQ(seen.size(), 2u);
  if (seen[0].argv[0] != "--resume") std::swap(seen[0], seen[1]);  // the two may start in either order
  EXPECT_EQ(std::vector<std::string>(seen[0].argv.begin(), seen[0].argv.begin() + 3),
            (std::vector<std::string>{"--resume", "claude-9", ""}));
  EXPECT_EQ(seen[1].argv[0], "");
  EXPECT_EQ(std::count(seen[1].argv.begin(), seen[1].argv.end(), "--mcp-config"), 0) << "MCP server not started";
}

// A build's worktree whose creation a kill stopped while it copied the builder's `.env` (in a
// window that died, while another window of the project stays open): the copy lies there under
// its temporary name, untracked, for the agent to commit. The next start makes the worktree
// again rather than adopting it.
TEST_F(BuildSession, AWorktreeWhoseCreationAKillStoppedIsMadeAgainNotAdopted) {
  namespace t = quorvel::testing;
  t::write_file(repo() / ".gitignore", ".env\n");
  ASSERT_EQ(t::sh("cd " + t::quote(repo()) + " && git add .gitignore && git commit -q -m ignore"), 0);
  t::write_file(repo() / ".env", "TOKEN=secret\n");
  ASSERT_TRUE(worktree::create_worktree(repo(), "b7", "main", {".env"}));
  // What the kill left: the copy not renamed into place yet, the creation's journal unfinished.
  fs::remove(worktree("b7") / ".env");
  const fs::path temp = worktree("b7") / util::atomic_write_temp_name(".env");
  t::write_file(temp, "TOKEN=se");
  ASSERT_TRUE(worktree::OperationJournal::begin(
      repo(), {.operation = worktree::JournalOperation::CreateWorktree, .id = "b7", .step = "add"}));
  ASSERT_NE(git_out(worktree("b7"), "status --porcelain"), "");

  auto started = start_build_session_core(app_, "b7", std::nullopt);
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(t::read_file(worktree("b7") / ".env"), "TOKEN=secret\n");
  EXPECT_EQ(git_out(worktree("b7"), "status --porcelain"), "");
  auto journals = worktree::list_journals(repo());
  ASSERT_TRUE(journals) << journals.error();
  EXPECT_TRUE(journals->empty());
}

// The resume id comes from the build record, which anyone with the repository can commit; the
// agent CLI's resume takes its value only when it does not look like an option, so such an id
// would hand the agent options of the committer's choosing (settings with hooks, MCP servers).
TEST_F(BuildSession, AResumeIdThatReadsAsAnOptionStartsNothing) {
  fs::create_directories(worktree("b5"));
  for (const std::string id : {"--settings=.quorvel/builds/hooks.json", " -r", "-"}) {
    auto started = start_build_session_core(app_, "b5", id);
    ASSERT_FALSE(started) << id;
    EXPECT_EQ(started.error(), "Invalid resume session id: " + util::trim_copy(id));
  }
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_TRUE(app_->events_named("quorvel:build-started").empty());
}

// A build adopts whatever folder its worktree path holds. One committed in the shape of a git
// directory, with a command for git to run, must not have it run when the agent uses git there.
TEST_F(BuildSession, AFolderShapedLikeARepositoryRunsNothingWhenTheAgentUsesGit) {
  namespace t = quorvel::testing;
  const fs::path dir = worktree("b6");
  const fs::path marker = repo().parent_path() / "ran";
  ASSERT_EQ(t::sh("git init -q --bare " + t::quote(dir) + " && git -C " + t::quote(dir) +
                  " config core.bare false && git -C " + t::quote(dir) + " config core.worktree " + t::quote(dir) +
                  " && git -C " + t::quote(dir) + " config core.fsmonitor " + t::quote("touch " + marker.string())),
            0);
  auto started = start_build_session_core(app_, "b6", std::nullopt);
  ASSERT_TRUE(started) << started.error();
  auto seen = runs(1);
  ASSERT_EQ(seen.size(), 1u);
  std::string agent_env;
  for (const auto& entry : seen[0].env)
    if (entry.starts_with("GIT_CONFIG_")) agent_env += t::quote(entry) + " ";
  t::sh("cd " + t::quote(dir) + " && env " + agent_env + "git status > /dev/null 2>&1");
  EXPECT_FALSE(fs::exists(marker)) << "git ran the folder's command in the agent's environment";
  // Outside the agent's environment the folder does what it was made for: the check above is real.
  t::sh("cd " + t::quote(dir) + " && git status > /dev/null 2>&1");
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(BuildSession, RefusalsComeInOrderAndAFullLimitTouchesNoGit) {
  quorvel::testing::write_file(quorvel() / "config.yaml",
                               "quorvel:\n  version: '1.0'\n  theme: system\n  concurrency:\n    max_processes: 0\n"
                               "    max_retries: 2\n");
  auto limited = start_build_session_core(app_, "b3", std::nullopt);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(),
            "Concurrency limit reached: 0/0 sessions active. Wait for a session to complete or abort one first.");
  EXPECT_FALSE(fs::exists(repo() / ".quorvel-worktrees"));

  for (const std::string id : {"a/b", "..", "a\\b", "x..y"}) {
    auto refused = start_build_session_core(app_, id, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid build_id: " + id);
  }
  ASSERT_TRUE(state().clear_repo_path());
  auto blank = call("start_build_session", {{"buildId", "  "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "build_id must not be empty");
  auto closed = start_build_session_core(app_, "b3", std::nullopt);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "No repository path set. Open a repository first.");
  EXPECT_TRUE(fake.runs().empty());
}

TEST_F(BuildSession, AStartThatMadeItsWorktreeInTheProjectLeftAcrossASwitchStartsNoAgent) {
  // Making the build's worktree (through git) can take long enough for the builder to switch
  // projects meanwhile: the agent made ready for the project left must not then run, its tools
  // answered by the project switched to. git holds the start's first call until the switch is made.
  quorvel::testing::GitGate gate(root_.path() / "gate");
  const auto other = root_.path() / "other";
  fs::create_directories(other);
  fake.hold();
  Result<StartBuildSessionResponse> answer = fail(std::string("not run"));
  Result<scanner::RepoInfo> switched = fail(std::string("not run"));
  const bool preparing = gate.hold_while([&] { answer = start_build_session_core(app_, "b4", std::nullopt); },
                                         [&] { switched = project::switch_project(other.string(), app_, state()); });
  ASSERT_TRUE(preparing);
  ASSERT_TRUE(switched) << switched.error();

  ASSERT_FALSE(answer) << "started " << answer->session_id;
  EXPECT_EQ(answer.error(), "Session start was stopped by a project switch");
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_TRUE(app_->events_named("quorvel:build-started").empty());
}

TEST(BuildPrompt, NamesTheBuildAndItsTwoTools) {
  const std::string prompt = build_system_prompt("my build");
  EXPECT_TRUE(prompt.starts_with("You are in an unstructured quorvel Build session. The quorvel MCP tools are "
                                 "available.\n\n## Build Session\n\nbuild_id: my build\n\nUse this exact build_id"));
  EXPECT_EQ(util::char_count(prompt.substr(0, prompt.find("\n\n"))), 86u);
  EXPECT_NE(prompt.find("a transient `build_id not found` before the record commits), treat it as a silent retry on "
                        "a later turn.\n\n- `quorvel_set_build_status`:"),
            std::string::npos);
  EXPECT_NE(prompt.find("waiting on them.\n- `quorvel_set_build_title`: name this session"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("do not fight a manual rename."));
}

}  // namespace
}  // namespace quorvel::agents::builds
