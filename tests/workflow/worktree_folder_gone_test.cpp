// A task's worktree folder deleted by hand while the task is in implementation: nothing may then
// run in the builder's own checkout instead, whether the folder stays gone or comes back without
// its `.git` (an agent or a tool writing a file into it again).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agents/fake_claude.hpp"
#include "state/pty_manager.hpp"
#include "workflow/worktree_task_fixture.hpp"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

class WorktreeFolderGone : public WorktreeTaskFixture {
 protected:
  // The task has committed work on its branch and base has moved on; the builder has a branch of
  // their own out in the main checkout, behind base.
  void SetUp() override {
    WorktreeTaskFixture::SetUp();
    make_task();
    commit_file(wt, "feature.txt", "feature\n", "task work");
    git_ok(repo(), {"branch", "dev"});
    commit_file(repo(), "base.txt", "base\n", "base moves on");
    git_ok(repo(), {"checkout", "-q", "dev"});
  }

  // What the builder has in the main checkout, outside the project state.
  std::string main_checkout() {
    return git_ok(repo(), {"rev-parse", "HEAD"}) + "|" + git_ok(repo(), {"symbolic-ref", "HEAD"}) + "|" +
           git_ok(repo(), {"status", "--porcelain", "--", ".", ":(exclude).quorvel"}) + "|" +
           git_ok(repo(), {"stash", "list"}) + "|" + git_ok(repo(), {"log", "-1", "--format=%H", "main"});
  }
};

TEST_F(WorktreeFolderGone, AFolderWithoutItsGitIsTakenForNeitherTheWorktreeNorTheMainCheckout) {
  using Check = std::function<void(const commands::Answer&)>;
  auto refused = [](std::string part) -> Check {
    return [part](const commands::Answer& answer) {
      ASSERT_FALSE(answer);
      EXPECT_NE(answer.error().find(part), std::string::npos) << answer.error();
    };
  };
  auto answered = [](std::function<void(const nlohmann::json&)> check) -> Check {
    return [check](const commands::Answer& answer) {
      ASSERT_TRUE(answer) << answer.error();
      check(*answer);
    };
  };
  struct Case {
    const char* command;
    nlohmann::json body;
    Check check;
  };
  const std::vector<Case> cases = {
      // Measured on the task's branch, as for a folder that is gone.
      {"get_worktree_staleness", {{"id", "task-1"}}, answered([](const nlohmann::json& a) {
         EXPECT_EQ(a["commitsBehind"], 1);
         EXPECT_EQ(a["commitsAhead"], 1);
       })},
      {"get_task_diff", {{"id", "task-1"}, {"includeWorkingTree", true}}, answered([](const nlohmann::json& a) {
         EXPECT_NE(a["diffText"].get<std::string>().find("b/feature.txt"), std::string::npos) << a.dump();
       })},
      {"sync_worktree_now", {{"id", "task-1"}}, refused("Worktree path missing on disk: ")},
      {"start_stage_agent", {{"taskId", "task-1"}, {"stage", "implementation"}}, refused("is no longer a git checkout")},
      {"start_run_terminal", {{"taskId", "task-1"}, {"command", "git commit -qm stray; true"}}, refused("is gone")},
      // Approvals may go through; whatever git they run must not land in the main checkout.
      {"approve_stage", {{"id", "task-1"}, {"stage", "implementation"}}, [](const commands::Answer&) {}},
      {"approve_phase", {{"id", "task-1"}, {"phase", 0}}, [](const commands::Answer&) {}},
  };
  FakeClaude fake;
  fs::remove_all(wt);
  fs::create_directories(wt);
  write_file(wt / "notes.txt", "written after the folder went\n");
  const auto saved = record_now();
  const std::string before = main_checkout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(tasks::write_state_json(task_dir, saved));
    c.check(call(c.command, c.body));
    EXPECT_EQ(main_checkout(), before);
    // The folder's files are the builder's to keep, and nothing was started in it.
    EXPECT_EQ(read_file(wt / "notes.txt"), "written after the folder went\n");
    EXPECT_TRUE(fake.runs().empty());
    EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
  }
  EXPECT_EQ(git_ok(repo(), {"show", "feature/task-1:feature.txt"}), "feature");
}

TEST_F(WorktreeFolderGone, TheRunTerminalIsRefusedRatherThanRunInTheRepositoryRoot) {
  fs::remove_all(wt);
  const std::string before = main_checkout();
  auto answer = call("start_run_terminal", {{"taskId", "task-1"}, {"command", "git commit -qm stray; true"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The task's worktree " + wt.string() +
                                " is gone: start the task's stage again to make it anew, then start the run terminal");
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
  EXPECT_TRUE(app_->events_named("quorvel:run-terminal-started").empty());
  EXPECT_EQ(main_checkout(), before);
}

}  // namespace
}  // namespace quorvel::testing
