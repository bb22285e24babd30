#include <gtest/gtest.h>

#include "tasks/task_commands_fixture.hpp"
#include "workflow/reopen.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using quorvel::testing::quote;
using quorvel::testing::read_file;
using quorvel::testing::sh;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;
namespace fs = std::filesystem;

// A local bare repository stands in for origin.
class Reopen : public quorvel::testing::ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    const fs::path origin = root_.path() / "origin.git";
    ASSERT_EQ(sh("git init -q --bare " + quote(origin) + " && git -C " + quote(repo()) + " remote add origin " +
                 quote(origin)),
              0);
  }
  void push_branch(const std::string& id, bool keep_local) {
    const std::string g = "git -C " + quote(repo()) + " ";
    ASSERT_EQ(sh(g + "branch feature/" + id + " && " + g + "push -q origin feature/" + id + " 2>/dev/null"), 0);
    if (!keep_local) {
      ASSERT_EQ(sh(g + "branch -q -D feature/" + id), 0);
    }
  }
  bool local_branch(const std::string& id) {
    return sh("git -C " + quote(repo()) + " show-ref --verify --quiet refs/heads/feature/" + id) == 0;
  }
};

TEST_F(Reopen, ACompletedTaskComesBackToImplementationOnItsFetchedBranch) {
  const auto dir = write_fixture_task(tasks(), {.id = "task-r",
                                                .status = "completed",
                                                .stage = "release",
                                                .state_extra = {{"completedAt", "2025-01-05T00:00:00Z"},
                                                                {"worktreePath", "/somewhere"},
                                                                {"worktreeBaseBranch", "main"},
                                                                {"stageApprovals", {{"review", "t"}, {"scope", "t"}}}}});
  push_branch("task-r", false);
  const std::string md_before = read_file(dir / "task.md");

  auto task = call("reopen_task", {{"id", "task-r"}, {"instructions", "  Fix the edge case  "}});
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ((*task)["status"], "active");
  EXPECT_EQ((*task)["stage"], "implementation");
  EXPECT_TRUE(local_branch("task-r"));

  const json state = read_json(dir / "state.json");
  EXPECT_FALSE(state.contains("completedAt"));
  // The old worktree record is dropped and the task gets a worktree on its branch again.
  ASSERT_TRUE(state.contains("worktreePath"));
  EXPECT_EQ(fs::canonical(state["worktreePath"].get<std::string>()),
            fs::canonical(repo() / ".quorvel-worktrees" / "task-r"));
  EXPECT_EQ(state["worktreeBaseBranch"], "main");
  EXPECT_EQ(state["stageApprovals"].dump(), R"({"scope":"t"})");
  ASSERT_EQ(state["loopBackHistory"].size(), 1u);
  EXPECT_EQ(state["loopBackHistory"][0]["detail"], "Fix the edge case");
  EXPECT_EQ(state["loopBackHistory"][0]["fromStage"], "release");
  const json& events = state["events"];
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0]["type"], "stage_looped_back");
  EXPECT_EQ(events[1]["type"], "task_reopened");
  EXPECT_EQ(events[1]["instructions"], "Fix the edge case");
  EXPECT_EQ(events[2]["type"], "worktree_created");
  EXPECT_EQ(events[2]["branch"], "feature/task-r");

  // Front matter stage changed, status left; the body follows after one empty line, as before.
  const std::string md = read_file(dir / "task.md");
  EXPECT_NE(md.find("  stage: implementation\n"), std::string::npos);
  EXPECT_NE(md.find("  status: completed\n"), std::string::npos);
  EXPECT_NE(md.find("---\n\n# A task\n"), std::string::npos) << md;
  EXPECT_EQ((*task)["body"], md_before.substr(md_before.find("# A task")));

  auto sent = app_->events_named("quorvel:looped-back");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["fromStage"], "release");
  sent[0].erase("occurredAt");
  EXPECT_EQ(sent[0].dump(),
            R"({"actor":{"kind":"user"},"fromStage":"release","reason":"Task re-opened","taskId":"task-r","toStage":"implementation"})");
}

TEST_F(Reopen, BlankInstructionsAndAMissingTaskFileAreFine) {
  const auto dir = write_fixture_task(tasks(), {.id = "task-b", .status = "cancelled"});
  fs::remove(dir / "task.md");
  push_branch("task-b", true);
  // The local branch is ahead of origin's: a fetch into it would be refused, so none may run.
  ASSERT_EQ(sh("git -C " + quote(repo()) + " commit -q --allow-empty -m local-only && git -C " + quote(repo()) +
               " branch -f feature/task-b main"),
            0);
  auto answer = call("reopen_task", {{"id", "task-b"}, {"instructions", "   "}});
  // Reading the task back needs task.md; the reopen itself is written.
  EXPECT_TRUE(answer.error().starts_with("Task not found: task.md missing in ")) << answer.error();
  const json state = read_json(dir / "state.json");
  EXPECT_EQ(state["status"], "active");
  EXPECT_EQ(state["events"][1]["instructions"], nullptr);
  EXPECT_FALSE(state["loopBackHistory"][0].contains("detail"));
  EXPECT_FALSE(fs::exists(dir / "task.md"));
}

TEST_F(Reopen, AGoneBranchOrAnActiveTaskChangesNothing) {
  const auto dir = write_fixture_task(tasks(), {.id = "task-g", .status = "completed"});
  const std::string before = read_file(dir / "state.json");
  auto gone = call("reopen_task", {{"id", "task-g"}});
  EXPECT_EQ(gone.error(),
            "ERR_REOPEN_BRANCH_GONE:The branch feature/task-g no longer exists in this repository, and origin does not "
            "have it either, so there is nothing to re-open. Use \"Create follow-up task\" to continue from the base "
            "branch.");
  EXPECT_EQ(read_file(dir / "state.json"), before);
  EXPECT_TRUE(app_->events_named("quorvel:looped-back").empty());

  write_fixture_task(tasks(), {.id = "task-act"});
  state().pty_manager.lock()->sessions["s1"] = state::PtySession{"s1", "task-act", "implementation"};
  EXPECT_EQ(call("reopen_task", {{"id", "task-act"}}).error(), "Only archived tasks can be re-opened (task is 'active')");
  // A refused re-open stops nothing: the task's agent goes on working.
  EXPECT_EQ(state().pty_manager.lock()->sessions["s1"].status, state::SessionStatus::Running);
  EXPECT_EQ(call("reopen_task", {{"id", "task-zz"}}).error(), "Task directory not found: task-zz");
}

// The re-open is sent twice (two windows, or a dialog opened before the task came back): the
// second finds the task open and working, refuses, and leaves the implementer the first started.
TEST_F(Reopen, ASecondReopenLeavesTheImplementerOfTheFirstRunning) {
  const auto dir = write_fixture_task(tasks(), {.id = "task-r", .status = "completed", .stage = "release"});
  push_branch("task-r", true);
  ASSERT_TRUE(call("reopen_task", {{"id", "task-r"}, {"instructions", "Fix the edge case"}}));
  // Standing in for the implementer the first re-open started.
  state().pty_manager.lock()->sessions["impl"] = state::PtySession{"impl", "task-r", "implementation"};
  const std::string before = read_file(dir / "state.json");

  auto again = call("reopen_task", {{"id", "task-r"}, {"instructions", "Fix the edge case"}});
  EXPECT_EQ(again ? std::string("(accepted)") : again.error(), "Only archived tasks can be re-opened (task is 'active')");
  EXPECT_EQ(state().pty_manager.lock()->sessions["impl"].status, state::SessionStatus::Running);
  EXPECT_EQ(read_file(dir / "state.json"), before);
  EXPECT_EQ(app_->events_named("quorvel:looped-back").size(), 1u);
}

// What the dialog says before the builder asks, for each place the branch can be (or not be).
TEST_F(Reopen, TheCheckSaysWhereTheBranchIsOrWhyThereIsNothingToReopen) {
  write_fixture_task(tasks(), {.id = "task-here", .status = "cancelled"});
  ASSERT_EQ(sh("git -C " + quote(repo()) + " branch feature/task-here"), 0);
  write_fixture_task(tasks(), {.id = "task-there", .status = "completed"});
  push_branch("task-there", false);
  write_fixture_task(tasks(), {.id = "task-none", .status = "cancelled"});
  write_fixture_task(tasks(), {.id = "task-open"});
  const std::string gone =
      "The branch feature/task-none no longer exists in this repository, and origin does not have it either, so there "
      "is nothing to re-open. Use \"Create follow-up task\" to continue from the base branch.";
  const std::vector<std::pair<std::string, json>> cases = {
      {"task-here", {{"branch", "feature/task-here"}, {"foundOn", "here"}, {"blocked", nullptr}, {"checkError", nullptr}}},
      {"task-there", {{"branch", "feature/task-there"}, {"foundOn", "origin"}, {"blocked", nullptr}, {"checkError", nullptr}}},
      {"task-none", {{"branch", "feature/task-none"}, {"foundOn", nullptr}, {"blocked", gone}, {"checkError", nullptr}}},
      {"task-open",
       {{"branch", "feature/task-open"},
        {"foundOn", nullptr},
        {"blocked", "Only archived tasks can be re-opened (task is 'active')"},
        {"checkError", nullptr}}},
  };
  for (const auto& [id, expected] : cases) {
    auto check = call("check_task_reopen", {{"id", id}});
    ASSERT_TRUE(check) << id << ": " << check.error();
    EXPECT_EQ(json::parse(check->dump()), expected) << id;
  }
  // Checking changes nothing: the branch on origin is not fetched yet.
  EXPECT_FALSE(local_branch("task-there"));

  // Without an origin, a branch deleted here is put down to nothing else.
  ASSERT_EQ(sh("git -C " + quote(repo()) + " remote remove origin"), 0);
  auto check = call("check_task_reopen", {{"id", "task-none"}});
  ASSERT_TRUE(check);
  EXPECT_EQ((*check)["blocked"],
            "The branch feature/task-none no longer exists in this repository, and the project has no origin to fetch it "
            "from, so there is nothing to re-open. Use \"Create follow-up task\" to continue from the base branch.");
  // A branch still here is all a re-open needs, with or without an origin.
  auto reopened = call("reopen_task", {{"id", "task-here"}});
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)["stage"], "implementation");
}

TEST_F(Reopen, AnUnreachableRemoteIsReportedWithGitsText) {
  write_fixture_task(tasks(), {.id = "task-u", .status = "archived"});
  ASSERT_EQ(sh("git -C " + quote(repo()) + " remote set-url origin " + quote(root_.path() / "missing.git")), 0);
  auto answer = call("reopen_task", {{"id", "task-u"}});
  EXPECT_TRUE(answer.error().starts_with("Failed to check the remote branch feature/task-u: ")) << answer.error();
  EXPECT_GT(answer.error().size(), std::string("Failed to check the remote branch feature/task-u: ").size());
  // The dialog's check says it could not tell, and lets the builder try.
  auto check = call("check_task_reopen", {{"id", "task-u"}});
  ASSERT_TRUE(check);
  EXPECT_EQ((*check)["blocked"], nullptr);
  EXPECT_TRUE((*check)["checkError"].get<std::string>().starts_with("Failed to check the remote branch feature/task-u: "));
}

}  // namespace
}  // namespace quorvel::workflow
