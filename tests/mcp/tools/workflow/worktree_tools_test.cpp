/*
 * Runs the tools that keep a task's worktree in step with its base branch and record how drift and
 * merge conflicts were settled. The sync test works on a real git repository and goes through the
 * outcomes in turn, each step building on the commits of the one before. The other two tools do
 * not touch git here: they append an event, send a message and answer with what the agent should
 * do next.
 */
#include <gtest/gtest.h>

#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

class WorktreeTools : public testing::ToolFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first, so that the task is added to a fixture that is ready for it.
    ToolFixture::SetUp();
    add_task(FixtureTask{.id = "task-1", .stage = "implementation"});
  }
  std::string sync() { return tool("quorvel_sync_worktree", {{"task_id", "task-1"}}); }
};

TEST_F(WorktreeTools, SyncOutcomesBecomeInstructions) {
  // A task without a worktree gets a normal answer and not an error, so the agent can go on.
  EXPECT_EQ(sync(), "No worktree for this task \u2014 there is nothing to sync. Proceed with your work.");

  const auto wt = make_task_worktree("task-1");
  EXPECT_EQ(sync(), "Already up to date with main \u2014 nothing to pull. Continue your work.");
  // These commits go to the main repository and not to the worktree, which puts the worktree
  // exactly three behind.
  for (int i = 0; i < 3; ++i) commit_file(repo(), "m" + std::to_string(i) + ".txt", "x\n");
  EXPECT_EQ(sync(), "Synced: pulled 3 commit(s) from main into your worktree. You are up to date \u2014 continue your work.");
  EXPECT_EQ(last_event("task-1")["type"], "worktree_synced");
  // Three syncs have run, but only the two that found a worktree announced a completion; the
  // second had nothing to pull and still counts.
  EXPECT_EQ(sent("quorvel:worktree-sync-completed").size(), 2u);

  // Both sides add the same file with different contents, which git cannot merge by itself.
  commit_file(wt, "a.txt", "feature\n");
  commit_file(repo(), "a.txt", "main\n");
  const std::string conflict = sync();
  // Only the start and the end are compared, as the text between them describes the conflict
  // itself.
  EXPECT_TRUE(conflict.starts_with("Sync surfaced a merge conflict against main that could not be auto-resolved: ")) << conflict;
  EXPECT_TRUE(conflict.ends_with(". You own the resolution: edit the conflicted files in place, stage them (git add), "
                                 "commit the merge, then continue. Do not wait on anyone else to resolve it."));
  EXPECT_EQ(last_event("task-1")["type"], "worktree_sync_conflict");

  // The directory goes but the task still names it. Unlike a task that never had a worktree, this
  // is an error, and the state must stay unchanged.
  std::filesystem::remove_all(wt);
  const std::string before = state_text("task-1");
  EXPECT_EQ(sync(), "error: Worktree path missing on disk: " + wt.string());
  EXPECT_EQ(state_text("task-1"), before);
}

TEST_F(WorktreeTools, DriftResolutionIsRecordedWithTheStoredPhase) {
  // The stored phase is 0 and the answer says phase 1, counting from one. An empty rationale is
  // accepted here, while a missing one is refused below.
  EXPECT_EQ(tool("quorvel_resolve_worktree_drift", {{"task_id", "task-1"}, {"action", "sweep"}, {"rationale", ""}}),
            "Worktree drift resolved via sweep for implementation (phase 1). Re-call quorvel_request_phase_approval (or "
            "quorvel_request_review for the stage-advance path) to offer the builder a fresh approval.");
  const json saved = state_of("task-1");
  EXPECT_EQ(saved["events"].back(), (json{{"type", "worktree_drift_resolved"},
                                          {"stage", "implementation"},
                                          {"phase", 0},
                                          {"action", "sweep"},
                                          {"rationale", ""},
                                          {"timestamp", saved["updatedAt"]}}));
  // The message is shorter than the event: it leaves out the phase and the rationale.
  EXPECT_EQ(sent("mcp:worktree-drift-resolved"),
            (std::vector<json>{{{"taskId", "task-1"}, {"stage", "implementation"}, {"action", "sweep"}}}));
}

TEST_F(WorktreeTools, AMergeConflictAcknowledgementClearsTheBannerOnAnyStage) {
  // This task is in scope, not in implementation, which shows that the acknowledgement is not
  // bound to one stage.
  add_task(FixtureTask{.id = "task-2", .stage = "scope"});
  EXPECT_EQ(tool("quorvel_merge_conflict_resolved", {{"task_id", "task-2"}, {"summary", "kept theirs"}}),
            "Merge conflict acknowledged for task-2: kept theirs. Release-blocked banner cleared; the next release "
            "attempt must still produce a worktree_merged event before the task can be marked completed.");
  const json saved = state_of("task-2");
  EXPECT_EQ(saved["events"].back(), (json{{"type", "worktree_merge_conflict_acknowledged"},
                                          {"timestamp", saved["updatedAt"]},
                                          {"summary", "kept theirs"},
                                          {"stage", "scope"}}));
  // The channel that reports a blocked release also reports its end, told apart by the cleared
  // flag.
  EXPECT_EQ(sent("quorvel:release-blocked"),
            (std::vector<json>{{{"taskId", "task-2"}, {"cleared", true}, {"summary", "kept theirs"}}}));
}

TEST_F(WorktreeTools, Refusals) {
  // The action must match exactly, capitals included. It is checked before the task: task-9 does
  // not exist, yet with "reset" the answer is about the action, and only with the valid "revert"
  // is it about the directory.
  expect_refusals("quorvel_resolve_worktree_drift", "task-1",
                  {{"capitals", {{"task_id", "task-1"}, {"action", "SWEEP"}, {"rationale", "r"}},
                    "action must be 'sweep' or 'revert' (got 'SWEEP')"},
                   {"action before the task", {{"task_id", "task-9"}, {"action", "reset"}, {"rationale", "r"}},
                    "action must be 'sweep' or 'revert' (got 'reset')"},
                   {"no rationale", {{"task_id", "task-1"}, {"action", "revert"}}, "Missing required argument: rationale"},
                   {"no task", {{"task_id", "task-9"}, {"action", "revert"}, {"rationale", "r"}}, "Task directory not found: task-9"}});
  expect_refusals("quorvel_merge_conflict_resolved", "task-1",
                  {{"no summary", {{"task_id", "task-1"}}, "Missing required argument: summary"}});
  expect_refusals("quorvel_sync_worktree", "task-1",
                  {{"no id", json::object(), "Missing required argument: task_id"},
                   {"no task", {{"task_id", "task-9"}}, "Task directory not found: task-9"}});
  // Kept for the end because the refusals above need an open repository. If the path could not be
  // cleared, the check below would mean nothing, so the test stops here.
  ASSERT_TRUE(state().clear_repo_path());
  EXPECT_EQ(tool("quorvel_sync_worktree", {{"task_id", "task-1"}}), "error: No repository path set. Open a repository first.");
}

}  // namespace
}  // namespace quorvel::mcp::tools
