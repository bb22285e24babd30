/*
 * Drives the cancel, delete and complete tools by name and checks what a call leaves behind: the
 * answer text, the saved record, the sessions' statuses, the announced events and, for completion,
 * the git history. Tests seed tasks and sessions first, call the tool, then read everything back.
 * The refusal tests use running sessions, so stopping agents before the request has been accepted
 * makes them fail. Deletion differs: a well-formed id stops its sessions even when there is no
 * directory to remove.
 */
#include <gtest/gtest.h>

#include "agents/registered_session.hpp"
#include "mcp/tools/tool_fixture.hpp"
#include "state/app_state.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;
namespace fs = std::filesystem;

// The timestamp is the same in each event built here, so where a test lists two, their place in
// the array is what tells which merge attempt came last.
json merge_event(const char* type) { return {{"type", type}, {"timestamp", "2026-01-01T00:00:00Z"}}; }

class Ending : public testing::ToolFixture {
 protected:
  // Git prints the newest subject first, so an expected log reads upwards from init.
  std::string git_log() {
    const fs::path out = root_.path() / "log.txt";
    EXPECT_EQ(testing::sh("cd " + testing::quote(repo()) + " && git log --format=%s > " + testing::quote(out)), 0);
    return testing::read_file(out);
  }
};

TEST_F(Ending, CancellingStopsTheSessionsAndRecordsTheReason) {
  add_task(FixtureTask{.id = "task-1", .status = "paused"});
  add_session("agent", "task-1", "scope");
  add_session("other", "task-2", "scope");
  // The reason is superseded, so the duplicate_of passed with it must be dropped: the exact
  // comparison of the event below has no such key.
  const std::string text =
      tool("quorvel_cancel_task", {{"task_id", "task-1"}, {"reason", "superseded"}, {"duplicate_of", "task-9"}});
  const json task = json::parse(text);
  // Parsing and dumping with an indent of 2 must give back the same bytes. json objects keep their
  // keys sorted, so this pins key order as well as layout.
  EXPECT_EQ(text, task.dump(2));
  EXPECT_EQ(task["status"], "cancelled");
  const json saved = state_of("task-1");
  // The whole object is compared, so an extra key fails too. The time is not known beforehand, so
  // it is checked against updatedAt: one call has to stamp the event, the update and the
  // cancellation alike.
  EXPECT_EQ(saved["events"].back(), (json{{"type", "task_cancelled"},
                                          {"timestamp", saved["updatedAt"]},
                                          {"previous_status", "paused"},
                                          {"actor", nullptr},
                                          {"reason", "superseded"}}));
  EXPECT_EQ(saved["cancelledAt"], saved["updatedAt"]);
  EXPECT_EQ(session_status("agent"), state::SessionStatus::Failed);
  EXPECT_EQ(session_status("other"), state::SessionStatus::Running);
  EXPECT_EQ(sent("quorvel:task-cancelled"), (std::vector<json>{{{"taskId", "task-1"}}}));

  add_task(FixtureTask{.id = "task-3"});
  tool("quorvel_cancel_task", {{"task_id", "task-3"}, {"reason", "duplicate"}, {"duplicate_of", "task-1"}});
  EXPECT_EQ(last_event("task-3")["duplicate_of"], "task-1");
  add_task(FixtureTask{.id = "task-4"});
  // A reason of the wrong type is left out of the event, whereas an unknown word such as bored is
  // refused in the next test.
  tool("quorvel_cancel_task", {{"task_id", "task-4"}, {"reason", 3}});
  EXPECT_FALSE(last_event("task-4").contains("reason"));
}

TEST_F(Ending, RefusedCancellationsLeaveTheAgentRunning) {
  add_task(FixtureTask{.id = "task-1", .status = "completed"});
  add_task(FixtureTask{.id = "task-2", .status = "cancelled"});
  add_task(FixtureTask{.id = "task-3"});
  // The ended tasks get sessions as well; otherwise a tool that stopped agents before looking at
  // the status would go unnoticed.
  for (const char* id : {"task-1", "task-2", "task-3"}) add_session(std::string("s-") + id, id, "review");
  expect_refusals("quorvel_cancel_task", "task-1",
                  {{"completed", {{"task_id", "task-1"}},
                    "Cannot cancel task: status is 'completed' (only active or paused tasks can be cancelled)"}});
  expect_refusals("quorvel_cancel_task", "task-2", {{"twice", {{"task_id", "task-2"}}, "Task is already cancelled"}});
  expect_refusals("quorvel_cancel_task", "task-3",
                  {{"reason", {{"task_id", "task-3"}, {"reason", "bored"}},
                    "Invalid cancel reason: 'bored'. Must be one of: duplicate, not_needed, superseded, mistake"},
                   {"no id", json::object(), "Missing required argument: task_id"},
                   {"no task", {{"task_id", "task-9"}}, "Task directory not found: task-9"}});
  for (const char* id : {"task-1", "task-2", "task-3"})
    EXPECT_EQ(session_status(std::string("s-") + id), state::SessionStatus::Running) << id;
}

TEST_F(Ending, DeletingRemovesTheDirectoryButNotTheWorktree) {
  add_task(FixtureTask{.id = "task-1"});
  const fs::path wt = make_task_worktree("task-1");
  add_session("agent", "task-1", "implementation");
  EXPECT_EQ(tool("quorvel_delete_task", {{"task_id", "task-1"}}), "Task task-1 deleted");
  EXPECT_FALSE(fs::exists(tasks() / "task-1"));
  EXPECT_TRUE(fs::is_directory(wt));
  EXPECT_EQ(session_status("agent"), state::SessionStatus::Failed);
  EXPECT_EQ(sent("quorvel:task-deleted"), (std::vector<json>{{{"taskId", "task-1"}}}));

  // An id with no directory still has its sessions stopped; a bad id stops nothing.
  add_session("ghost", "task-2", "scope");
  EXPECT_EQ(tool("quorvel_delete_task", {{"task_id", "task-2"}}), "error: Task directory not found: task-2");
  EXPECT_EQ(session_status("ghost"), state::SessionStatus::Failed);
  // The session carries the malformed id itself, so it would be matched and stopped if that step
  // ran ahead of the id check.
  add_session("upper", "Task-3", "scope");
  EXPECT_EQ(tool("quorvel_delete_task", {{"task_id", "Task-3"}}), "error: Invalid task ID: Task-3");
  EXPECT_EQ(tool("quorvel_delete_task", {{"task_id", ""}}), "error: Task ID must not be empty");
  EXPECT_EQ(session_status("upper"), state::SessionStatus::Running);
}

TEST_F(Ending, CompletingMarksAReleasedTaskAndCommitsItsMetadataOnly) {
  // The last merge event decides: conflict then merged may complete, while merged then failed is
  // blocked in the last test of this fixture.
  add_task(FixtureTask{.id = "task-1", .stage = "release",
                       .events = json::array({merge_event("worktree_merge_conflict"), merge_event("worktree_merged")})});
  add_session("agent", "task-1", "release");
  EXPECT_EQ(tool("quorvel_complete_task", {{"task_id", "task-1"}}), "Task task-1 marked as completed.");
  const json saved = state_of("task-1");
  EXPECT_EQ(saved["status"], "completed");
  EXPECT_EQ(saved["completedAt"], saved["updatedAt"]);
  EXPECT_EQ(saved["events"].back(), (json{{"type", "task_completed"}, {"timestamp", saved["updatedAt"]}, {"actor", nullptr}}));
  EXPECT_EQ(session_status("agent"), state::SessionStatus::Failed);
  EXPECT_EQ(sent("quorvel:task-completed"), (std::vector<json>{{{"taskId", "task-1"}, {"status", "completed"}}}));
  EXPECT_EQ(git_log(), "chore(task-1): commit task metadata\ninit\n");
  EXPECT_TRUE(fs::exists(quorvel() / "README.md"));

  expect_refusals("quorvel_complete_task", "task-1", {{"twice", {{"task_id", "task-1"}}, "Task is already completed"}});
  EXPECT_EQ(git_log(), "chore(task-1): commit task metadata\ninit\n");  // nothing new to commit
}

// The release agent completing its own task is stopped by the call; its end is recorded before
// the completed record is written and committed, so the commit holds the task's last word and
// nothing of the task is left modified. (Holding the task's lock through the wait would make the
// reader, which needs that lock, miss the commit.)
TEST_F(Ending, CompletingWhileTheAgentRunsCommitsItsEndBeforeTheCompletion) {
  add_task(FixtureTask{.id = "task-1", .stage = "release", .events = json::array({merge_event("worktree_merged")})});
  const std::string id = start(launch_for("task-1", "release"));
  ASSERT_FALSE(id.empty());

  EXPECT_EQ(tool("quorvel_complete_task", {{"task_id", "task-1"}}), "Task task-1 marked as completed.");
  // The entry may go away only after the call has returned, so it is polled for. The lock is taken
  // anew for each look and let go at once, which leaves the reader room to finish.
  ASSERT_TRUE(testing::eventually([&] { return !state().pty_manager.lock()->sessions.contains(id); }));

  const json committed = json::parse(git_out(repo(), "show HEAD:.quorvel/tasks/task-1/state.json"));
  testing::expect_agent_end_before_completion(committed);
  EXPECT_EQ(committed["status"], "completed");
  // Porcelain output is empty when git sees no modified or untracked file there; the equal records
  // below then show that nothing was written after the commit.
  EXPECT_EQ(git_out(repo(), "status --porcelain -- .quorvel/tasks/task-1"), "");
  EXPECT_EQ(state_of("task-1"), committed);
}

TEST_F(Ending, RefusedCompletionsLeaveTheAgentRunning) {
  add_task(FixtureTask{.id = "task-1", .stage = "review"});
  add_task(FixtureTask{.id = "task-2", .stage = "release",
                       .events = json::array({merge_event("worktree_merged"), merge_event("worktree_merge_failed")})});
  add_session("s1", "task-1", "review");
  add_session("s2", "task-2", "release");
  expect_refusals("quorvel_complete_task", "task-1",
                  {{"review", {{"task_id", "task-1"}}, "Cannot complete task: task is in 'review' stage, expected 'release'"}});
  expect_refusals("quorvel_complete_task", "task-2",
                  {{"blocked", {{"task_id", "task-2"}},
                    "ERR_RELEASE_BLOCKED: the most recent merge attempt did not complete cleanly. Resolve the conflict "
                    "or re-run release."}});
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);
  EXPECT_EQ(session_status("s2"), state::SessionStatus::Running);
}

}  // namespace
}  // namespace quorvel::mcp::tools
