/*
 * Walks a single task through all six stages and checks the answers, the git history, the saved
 * state, the emitted events and the task's Markdown. Each command depends on the state left by the
 * one before, so the order of the steps is part of the test.
 */
#include <gtest/gtest.h>

#include "commands/tasks/workflow/workflow_fixture.hpp"

namespace quorvel::commands::tasks {
namespace {

using nlohmann::json;

// One task from its creation to the approval of release, driven only through the page's
// commands, with a real worktree: every approval sweeps and syncs it, the phase approval commits
// the implementer's work, review and release pass the merge gate.
class WorkflowRoad : public testing::WorkflowFixture {
 protected:
  // Reparsing the dumped answer turns it into plain json for lookups by key. A refused command is
  // reported with its name and yields null json, so the checks that follow fail too.
  json step(const char* command, json args) {
    auto answer = call(command, std::move(args));
    EXPECT_TRUE(answer) << command << ": " << (answer ? "" : answer.error());
    return answer ? json::parse(answer->dump()) : json();
  }
};

TEST_F(WorkflowRoad, FromScopeToReleaseApproval) {
  const json created = step("create_task", {{"title", "Add export button"}});
  const std::string id = created["id"];
  const auto wt = make_task_worktree(id);

  json task = step("approve_scope", {{"id", id}});
  EXPECT_EQ(task["stages"]["scope"]["status"], "approved");
  // Approval alone doesn't move the task; the update_stage call in the loop below does.
  EXPECT_EQ(task["stage"], "scope");
  for (const char* stage : {"design", "architecture", "implementation"}) {
    task = step("update_stage", {{"id", id}, {"stage", stage}});
    EXPECT_EQ(task["stage"], stage);
    // Implementation is entered here but approved later, after its phase has been approved and
    // committed.
    if (std::string(stage) != "implementation") step("approve_stage", {{"id", id}, {"stage", stage}});
  }

  // The implementer's work for the only phase, approved and committed.
  testing::write_file(wt / "export.txt", "button\n");
  // Phases are counted from 0 in the command and from 1 in the commit subject: approving phase 0
  // sets phase to 1 and commits as "phase 1".
  task = step("approve_phase", {{"id", id}, {"phase", 0}, {"checkedIndices", {0}}});
  EXPECT_EQ(task["phase"], 1);
  EXPECT_EQ(git_out(wt, "log -1 --format=%s"), "feat(" + id + "): phase 1");
  EXPECT_EQ(newest_event(id, "stage_work_complete")["worktree_head"], git_out(wt, "rev-parse HEAD"));

  for (const char* stage : {"implementation", "review", "release"}) {
    // The task is already in implementation, so only review and release need a move first.
    if (std::string(stage) != "implementation") step("update_stage", {{"id", id}, {"stage", stage}});
    task = step("approve_stage", {{"id", id}, {"stage", stage}});
    EXPECT_EQ(task["stages"][stage]["status"], "approved") << stage;
  }

  const json saved = state_of(id);
  EXPECT_EQ(saved["stage"], "release");
  for (const char* stage : {"scope", "design", "architecture", "implementation", "review", "release"})
    EXPECT_TRUE(saved["stageApprovals"].contains(stage)) << stage;
  std::vector<std::string> moves;
  for (const auto& e : saved["events"])
    if (e["type"] == "stage_advanced") moves.push_back(e["from"].get<std::string>() + ">" + e["to"].get<std::string>());
  EXPECT_EQ(moves, (std::vector<std::string>{"scope>design", "design>architecture", "architecture>implementation",
                                             "implementation>review", "review>release"}));
  // Six stages make five forward moves, and the app announces each one once.
  EXPECT_EQ(app_->events_named("quorvel:stage-advanced").size(), 5u);
  EXPECT_TRUE(app_->events_named("quorvel:looped-back").empty());
  EXPECT_NE(task_md(id).find("\n  stage: release\n"), std::string::npos);
  EXPECT_NE(task_md(id).find("---\n\n# Add export button\n"), std::string::npos) << task_md(id);
}

}  // namespace
}  // namespace quorvel::commands::tasks
