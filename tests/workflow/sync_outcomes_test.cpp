/*
 * Tests how merging the base branch into a task's worktree is recorded, reported and enforced. An
 * outcome becomes an event in the task's record and, when there is an app handle, an app event;
 * the on-demand command and the staleness query are checked through their JSON answers. The gate
 * tests start from a record whose past sync events are set by hand, since those decide whether the
 * gate passes at once or tries the merge again. The last test covers reading file paths out of a
 * conflict message.
 */
#include <gtest/gtest.h>

#include "workflow/sync_gate.hpp"
#include "workflow/sync_outcomes.hpp"
#include "workflow/worktree_task_fixture.hpp"
#include "worktree/old_git.hpp"
#include "worktree/plumbing_merge.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::write_file;
using worktree::WorktreeSyncOutcome;

class SyncOutcomes : public quorvel::testing::WorktreeTaskFixture {};

TEST_F(SyncOutcomes, RecordsEachOutcomeWithItsEvent) {
  make_task();
  tasks::StateJson s = record_now();
  record_sync_result(s, "task-1", "main", WorktreeSyncOutcome::merged(3), app_.get());
  const auto synced = s.events.back();
  EXPECT_EQ(synced["type"], "worktree_synced");
  EXPECT_EQ(synced["merged_commits"], 3);
  EXPECT_EQ(synced["base_branch"], "main");
  // One timestamp serves the event, the last sync time and the record's update time, so the three
  // must be equal.
  EXPECT_EQ(s.worktree_last_synced_at, synced["timestamp"]);
  EXPECT_EQ(s.updated_at, synced["timestamp"]);

  // An old time no real sync could give, so a conflict that wrongly moved the last sync time would
  // show below.
  s.worktree_last_synced_at = "2000-01-01T00:00:00Z";
  record_sync_result(s, "task-1", "main", WorktreeSyncOutcome::conflict("Conflicted paths:\n  a"), app_.get());
  EXPECT_EQ(s.events.back()["type"], "worktree_sync_conflict");
  EXPECT_EQ(s.events.back()["conflict_message"], "Conflicted paths:\n  a");
  EXPECT_EQ(s.worktree_last_synced_at, "2000-01-01T00:00:00Z");

  record_sync_result(s, "task-1", "main", WorktreeSyncOutcome::already_up_to_date(), nullptr);
  EXPECT_EQ(s.events.back()["type"], "worktree_sync_skipped");
  EXPECT_EQ(s.events.back()["reason"], "already_up_to_date");

  // A failed invocation has its own event type in the record but reaches the app under the
  // conflict event's name, which is why two conflicts are counted below.
  record_sync_invocation_failure(s, "task-1", "main", "Failed to invoke git diff", app_.get());
  EXPECT_EQ(s.events.back()["type"], "worktree_sync_invocation_failed");
  EXPECT_EQ(s.events.back()["error_message"], "Failed to invoke git diff");

  const auto completed = app_->events_named("quorvel:worktree-sync-completed");
  ASSERT_EQ(completed.size(), 1u);  // the up-to-date record had no app handle
  EXPECT_EQ(completed[0], (nlohmann::json{{"taskId", "task-1"}, {"baseBranch", "main"}, {"mergedCommits", 3}}));
  const auto conflicts = app_->events_named("quorvel:worktree-sync-conflict");
  ASSERT_EQ(conflicts.size(), 2u);
  EXPECT_EQ(conflicts[1]["conflictMessage"], "Failed to invoke git diff");
}

TEST_F(SyncOutcomes, OnDemandSyncClassifiesAndWrites) {
  make_task();
  auto up_to_date = call("sync_worktree_now", {{"id", "task-1"}});
  ASSERT_TRUE(up_to_date) << up_to_date.error();
  EXPECT_EQ(up_to_date->dump(), R"({"kind":"alreadyUpToDate","baseBranch":"main"})");
  // Being up to date also counts as a completed sync: with an app handle it is announced with zero
  // merged commits, and the last sync time is set.
  EXPECT_EQ(app_->events_named("quorvel:worktree-sync-completed").at(0)["mergedCommits"], 0);
  EXPECT_TRUE(record_now().worktree_last_synced_at);

  commit_file(repo(), "b.txt", "b\n", "main adds b");
  auto synced = call("sync_worktree_now", {{"id", "task-1"}});
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->dump(), R"({"kind":"synced","mergedCommits":1,"baseBranch":"main"})");

  // Both branches now change the same file in different ways, so the merge cannot be made without
  // a conflict.
  commit_file(wt, "a.txt", "task\n", "task edits a");
  commit_file(repo(), "a.txt", "main\n", "main edits a");
  auto conflict = call("sync_worktree_now", {{"id", "task-1"}});
  ASSERT_TRUE(conflict) << conflict.error();
  EXPECT_EQ(conflict->dump(), R"({"kind":"conflict","message":"Conflicted paths:\n  a.txt","baseBranch":"main"})");

  // An uncommitted edit to a tracked file gives a soft failure, still a successful call. The app
  // hears of it through the conflict event too, making two with the real conflict before it.
  write_file(wt / "a.txt", "uncommitted\n");
  auto soft = call("sync_worktree_now", {{"id", "task-1"}});
  ASSERT_TRUE(soft);
  EXPECT_EQ((*soft)["kind"], "softFailure");
  EXPECT_EQ(event_types().back(), "worktree_sync_conflict");
  EXPECT_EQ(app_->events_named("quorvel:worktree-sync-conflict").size(), 2u);
}

TEST_F(SyncOutcomes, OnDemandSyncRefusals) {
  make_task("implementation", nlohmann::json::array(), false);
  // Comparing the file's whole text shows that the refusal wrote nothing to the record.
  const std::string before = quorvel::testing::read_file(task_dir / "state.json");
  auto none = call("sync_worktree_now", {{"id", "task-1"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Task does not use a worktree");
  EXPECT_EQ(quorvel::testing::read_file(task_dir / "state.json"), before);

  auto record = record_now();
  record.worktree_path = (repo() / ".quorvel-worktrees/gone").string();
  record.worktree_base_branch = "main";
  ASSERT_TRUE(tasks::write_state_json(task_dir, record));
  auto missing = call("sync_worktree_now", {{"id", "task-1"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Worktree path missing on disk: " + *record.worktree_path);

  // A recorded path outside the worktrees directory is never used.
  record.worktree_path = repo().string();
  ASSERT_TRUE(tasks::write_state_json(task_dir, record));
  auto outside = call("sync_worktree_now", {{"id", "task-1"}});
  ASSERT_FALSE(outside);
  // The repository folder does exist, yet the refusal reads the same as for a missing one.
  EXPECT_EQ(outside.error(), "Worktree path missing on disk: " + repo().string());

  auto unknown = call("sync_worktree_now", {{"id", "nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Task directory not found: nope");
}

TEST_F(SyncOutcomes, StalenessCountsBothWays) {
  make_task();
  auto fresh = call("get_worktree_staleness", {{"id", "task-1"}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->dump(), R"({"commitsBehind":0,"commitsAhead":0,"lastSyncedAt":null,"baseBranch":"main"})");
  // Two commits on main and one on the task branch must come back as 2 behind and 1 ahead;
  // different numbers would expose swapped sides.
  commit_file(repo(), "b.txt", "b\n", "main 1");
  commit_file(repo(), "c.txt", "c\n", "main 2");
  commit_file(wt, "t.txt", "t\n", "task 1");
  auto stale = call("get_worktree_staleness", {{"id", "task-1"}});
  ASSERT_TRUE(stale);
  EXPECT_EQ((*stale)["commitsBehind"], 2);
  EXPECT_EQ((*stale)["commitsAhead"], 1);
}

TEST_F(SyncOutcomes, StalenessOfABranchWhoseWorktreeFolderWasRemoved) {
  make_task();
  commit_file(repo(), "b.txt", "b\n", "main 1");
  commit_file(wt, "t.txt", "t\n", "task 1");
  // The counts must come from the branches, which outlive the worktree's folder.
  std::filesystem::remove_all(wt);
  auto stale = call("get_worktree_staleness", {{"id", "task-1"}});
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ((*stale)["commitsBehind"], 1);
  EXPECT_EQ((*stale)["commitsAhead"], 1);
}

TEST_F(SyncOutcomes, StalenessWithoutWorktree) {
  make_task("implementation", nlohmann::json::array(), false);
  auto none = call("get_worktree_staleness", {{"id", "task-1"}});
  ASSERT_TRUE(none);
  // Having no worktree is an ordinary answer here, with zero counts and an empty base branch,
  // whereas the sync command refuses such a task.
  EXPECT_EQ(none->dump(), R"({"commitsBehind":0,"commitsAhead":0,"lastSyncedAt":null,"baseBranch":""})");
}

class SyncGate : public quorvel::testing::WorktreeTaskFixture {
 protected:
  // Each event gets the same timestamp, so only its place in the list can make it the newest.
  static nlohmann::json sync_event(const std::string& type) {
    return {{"type", type}, {"timestamp", "2025-01-01T00:00:00Z"}, {"base_branch", "main"}};
  }
  std::expected<void, SyncGateError> gate(tasks::StateJson& s) { return sync_gate(repo(), "task-1", task_dir, s, app_.get()); }
};

TEST_F(SyncGate, PassesWithoutGitWhenTheNewestSyncSucceeded) {
  // The skipped sync comes after the conflict and settles the matter; the later stage event is not
  // a sync and must be passed over.
  make_task("review", {sync_event("worktree_sync_conflict"), sync_event("worktree_sync_skipped"),
                       {{"type", "stage_started"}}});
  tasks::StateJson s = record_now();
  fs::remove_all(wt);  // nothing would work with git here
  EXPECT_TRUE(gate(s));
  EXPECT_EQ(s.events.size(), 3u);
}

TEST_F(SyncGate, DirtyWorktreeIsNotRetried) {
  make_task("review", {sync_event("worktree_sync_conflict")});
  // A single untracked file is enough to make the worktree dirty. The gate then passes in spite of
  // the recorded conflict and adds no event.
  write_file(wt / "scratch.txt", "untracked");
  tasks::StateJson s = record_now();
  EXPECT_TRUE(gate(s));
  EXPECT_EQ(s.events.size(), 1u);
}

TEST_F(SyncGate, RetryThatMergesPassesAndIsRecorded) {
  make_task("review", {sync_event("worktree_sync_invocation_failed")});
  // Main gains a file the task branch does not touch, so the retry merges without conflict.
  commit_file(repo(), "b.txt", "b\n", "main adds b");
  tasks::StateJson s = record_now();
  EXPECT_TRUE(gate(s));
  EXPECT_EQ(event_types().back(), "worktree_synced");  // written by the gate
}

TEST_F(SyncGate, RetryThatStillConflictsBlocks) {
  make_task("review", {sync_event("worktree_sync_conflict")});
  commit_file(wt, "a.txt", "task\n", "task edits a");
  commit_file(repo(), "a.txt", "main\n", "main edits a");
  tasks::StateJson s = record_now();
  auto blocked = gate(s);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, SyncGateError::Kind::Conflict);
  EXPECT_EQ(blocked.error().message, "Conflicted paths:\n  a.txt");
  EXPECT_EQ(blocked.error().loop_back_reason(), "Sync conflict on base branch `main`");
  // The first conflict is the one the test set up, the second was recorded by the retry.
  EXPECT_EQ(event_types(), (std::vector<std::string>{"worktree_sync_conflict", "worktree_sync_conflict"}));
}

TEST_F(SyncGate, ToolingFailureBlocksWithItsDetail) {
  make_task("release", {sync_event("worktree_sync_conflict")});
  // Gives main a commit the task branch lacks, so the retry has something to merge.
  commit_file(repo(), "b.txt", "b\n", "main adds b");
  tasks::StateJson s = record_now();
  // Declared outside the block so the result outlives the replaced git. It starts out as success,
  // so the check below fails unless the gate really reports an error.
  std::expected<void, SyncGateError> blocked;
  {
    quorvel::testing::ScopedGitWithoutMergeTree old_git(root_.path() / "bin");
    blocked = gate(s);
  }
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, SyncGateError::Kind::GitTooling);
  EXPECT_EQ(blocked.error().message, worktree::merge_tree_tooling_message());
  EXPECT_EQ(blocked.error().loop_back_reason(), "Cannot merge with base branch `main` — git needs updating");
}

TEST(ConflictPaths, SectionThenMarkers) {
  // The blank line does not end the indented section, so b.txt is still read. The first marker
  // repeats a.txt, which is listed once, and the second adds c.txt without its carriage return.
  EXPECT_EQ(parse_conflict_paths("git said things\nConflicted paths:\n  a.txt\n\n  b.txt\nCONFLICT (content): "
                                 "Merge conflict in a.txt\nCONFLICT (add/add): Merge conflict in c.txt\r\n"),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  // Indented lines count only under the heading: a.txt comes before it, and the unindented line
  // ends the section before y.
  EXPECT_EQ(parse_conflict_paths("  a.txt\nConflicted paths:\n  x\nother\n  y"), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(parse_conflict_paths("").empty());
}

}  // namespace
}  // namespace quorvel::workflow
