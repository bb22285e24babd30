/*
 * Checks cancelling and deleting tasks against a real git repository, with sessions that have no
 * process and analytics that are recorded in memory. Cancelling keeps the task's folder and
 * appends to its record; deleting takes the folder away, together with the worktree and branch.
 * Both stop the task's sessions. The later tests cover what an interrupted deletion leaves on
 * disk, and whether the commands and another writer sharing the task's lock keep each other's
 * changes.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "config/scaffold.hpp"
#include "platform/process.hpp"
#include "tasks/cancel_delete.hpp"
#include "tasks/create_task.hpp"
#include "tasks/list_tasks.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "support/recording_analytics.hpp"
#include "util/atomic_write.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::quote;
using quorvel::testing::read_file;
using quorvel::testing::sh;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;
namespace fs = std::filesystem;

using quorvel::testing::RecordingAnalytics;

class CancelDelete : public quorvel::testing::ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    *state().telemetry.lock() = analytics_;
  }
  // A running session of the task, without a process.
  void add_session(const std::string& id, const std::string& task_id) {
    // The status is left at its default, Running, which is what the untouched session of another
    // task is later compared with.
    state().pty_manager.lock()->sessions[id] = state::PtySession{id, task_id, "scope"};
  }
  state::SessionStatus session_status(const std::string& id) { return state().pty_manager.lock()->sessions[id].status; }
  bool branch_exists(const std::string& name) {
    return sh("git -C " + quote(repo()) + " show-ref --verify --quiet refs/heads/" + name) == 0;
  }
  // A real worktree of the task on feature/<id>.
  fs::path add_worktree(const std::string& id) {
    // Some tests leave the worktree out of the record; the deletion then has to find it by this
    // folder and branch name, so both must follow the task's id.
    const fs::path wt = repo() / ".quorvel-worktrees" / id;
    EXPECT_EQ(sh("git -C " + quote(repo()) + " worktree add -q -b feature/" + id + " " + quote(wt) + " 2>/dev/null"), 0);
    return wt;
  }
  std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
};

TEST_F(CancelDelete, CancelWithoutAReasonRecordsOnlyTheEssentialsAndStopsSessions) {
  const auto dir = write_fixture_task(tasks(), {.id = "task-c", .status = "paused"});
  add_session("s1", "task-c");
  add_session("s2", "task-other");
  auto task = call("cancel_task", {{"id", "task-c"}});
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ((*task)["status"], "cancelled");
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Failed);
  EXPECT_EQ(session_status("s2"), state::SessionStatus::Running);

  const json state = read_json(dir / "state.json");
  ASSERT_EQ(state["events"].size(), 1u);
  // A copy, because the time is checked against cancelledAt and then erased; what remains can be
  // compared as fixed text, which also proves that no reason or duplicate_of key was written.
  json event = state["events"][0];
  EXPECT_EQ(event["previous_status"], "paused");
  EXPECT_EQ(event["actor"], nullptr);
  EXPECT_EQ(event["timestamp"], state["cancelledAt"]);
  event.erase("timestamp");
  EXPECT_EQ(event.dump(), R"({"actor":null,"previous_status":"paused","type":"task_cancelled"})");
  EXPECT_EQ(analytics_->events.back().first, "task.canceled");
  EXPECT_EQ(analytics_->events.back().second.dump(), R"({"task_id":"task-c"})");
}

TEST_F(CancelDelete, DuplicateOfIsRecordedOnlyForTheDuplicateReasonButAlwaysTracked) {
  const auto a = write_fixture_task(tasks(), {.id = "task-a"});
  const auto b = write_fixture_task(tasks(), {.id = "task-b"});
  ASSERT_TRUE(call("cancel_task", {{"id", "task-a"}, {"reason", "superseded"}, {"duplicateOf", "task-x"}}));
  ASSERT_TRUE(call("cancel_task", {{"id", "task-b"}, {"reason", "duplicate"}, {"duplicateOf", "task-x"}}));
  EXPECT_FALSE(read_json(a / "state.json")["events"][0].contains("duplicate_of"));
  EXPECT_EQ(read_json(b / "state.json")["events"][0]["duplicate_of"], "task-x");
  // The event of task-a left duplicate_of out, yet the analytics entry for the same cancel carries
  // it.
  EXPECT_EQ(analytics_->events[0].second.dump(), R"({"duplicate_of":"task-x","reason":"superseded","task_id":"task-a"})");
}

TEST_F(CancelDelete, CancelRefusalsComeInOrderAfterTheSessionsStopped) {
  write_fixture_task(tasks(), {.id = "task-done", .status = "completed"});
  write_fixture_task(tasks(), {.id = "task-gone", .status = "cancelled"});
  write_fixture_task(tasks(), {.id = "task-live"});
  add_session("s1", "task-done");
  // The made-up reason is not what the error names: the status is checked first. The session has
  // stopped even so, since that happens before either check.
  EXPECT_EQ(call("cancel_task", {{"id", "task-done"}, {"reason", "bogus"}}).error(),
            "Cannot cancel task: status is 'completed' (only active or paused tasks can be cancelled)");
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Failed);
  EXPECT_EQ(call("cancel_task", {{"id", "task-gone"}}).error(), "Task is already cancelled");
  // Reasons are matched by exact case, so "Duplicate" is refused although duplicate is on the
  // list.
  for (const char* reason : {"", "Duplicate"})
    EXPECT_EQ(call("cancel_task", {{"id", "task-live"}, {"reason", reason}}).error(),
              std::string("Invalid cancel reason: '") + reason +
                  "'. Must be one of: duplicate, not_needed, superseded, mistake");
  EXPECT_EQ(call("cancel_task", {{"id", "task-nope"}}).error(), "Task directory not found: task-nope");
}

TEST_F(CancelDelete, CancelRemovesTheRecordedWorktreeAndItsBranch) {
  const auto wt = add_worktree("task-w");
  const auto dir = write_fixture_task(tasks(), {.id = "task-w", .state_extra = {{"worktreePath", wt.string()},
                                                                               {"worktreeBaseBranch", "main"}}});
  auto task = call("cancel_task", {{"id", "task-w"}, {"reason", "mistake"}});
  ASSERT_TRUE(task) << task.error();
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(branch_exists("feature/task-w"));
  const json state = read_json(dir / "state.json");
  EXPECT_FALSE(state.contains("worktreePath"));
  EXPECT_FALSE(state.contains("worktreeBaseBranch"));
  // The cancel is logged first and the worktree's removal second, which is why the removal is
  // looked up at index 1.
  ASSERT_EQ(state["events"].size(), 2u);
  EXPECT_EQ(state["events"][1]["type"], "worktree_removed");
  EXPECT_EQ(state["events"][1]["reason"], "task_cancelled");
}

TEST_F(CancelDelete, DeleteRemovesDirectoryWorktreeAndBranchAndAnnouncesIt) {
  const auto wt = add_worktree("task-del");
  write_fixture_task(tasks(), {.id = "task-del"});
  add_session("s1", "task-del");
  auto answer = call("delete_task", {{"id", "task-del"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "null");
  EXPECT_FALSE(fs::exists(tasks() / "task-del"));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(branch_exists("feature/task-del"));
  EXPECT_TRUE(fs::exists(quorvel()));  // the worktree's link never leads the removal elsewhere
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Failed);
  ASSERT_EQ(app_->events_named("quorvel:task-deleted").size(), 1u);
  EXPECT_EQ(app_->events_named("quorvel:task-deleted")[0].dump(), R"({"taskId":"task-del"})");
  EXPECT_EQ(analytics_->events.back().first, "task.deleted");
}

TEST_F(CancelDelete, DeletingAMissingTaskKeepsABranchOfTheSameNameAndAnnouncesNothing) {
  // A branch alone, without folder or worktree, is no sign of a task; it may hold someone's work
  // and must survive.
  ASSERT_EQ(sh("git -C " + quote(repo()) + " branch feature/task-ghost"), 0);
  auto answer = call("delete_task", {{"id", "task-ghost"}});
  EXPECT_EQ(answer.error(), "Task directory not found: task-ghost");
  EXPECT_TRUE(branch_exists("feature/task-ghost"));
  EXPECT_TRUE(app_->events_named("quorvel:task-deleted").empty());

  // With only its worktree left, the task still counts: worktree and branch go, then the error.
  const auto wt = add_worktree("task-half");
  EXPECT_EQ(call("delete_task", {{"id", "task-half"}}).error(), "Task directory not found: task-half");
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(branch_exists("feature/task-half"));
}

// A deletion stopped part-way leaves the whole task or nothing of it: the task leaves its name in
// one step, and what is left of it then is listed by nothing, committed by nothing, not taken for
// a task whose creation was stopped, and removed by the sweep of a later opening.
TEST_F(CancelDelete, ADeletionStoppedAfterItsFirstStepLeavesNoTaskBehind) {
  ASSERT_TRUE(config::scaffold_quorvel_dir(quorvel()));
  const fs::path dir = write_fixture_task(tasks(), {.id = "task-gone", .title = "Gone for good"});
  // Committing the tasks first gives git status something to compare with, so the check below
  // shows just what the deletion changed.
  ASSERT_EQ(sh("cd " + quote(repo()) + " && git add .quorvel && git commit -q -m tasks"), 0);

  // Calling the first step by itself plays a deletion stopped right after it. The returned path is
  // where the folder now lies.
  auto aside = move_task_dir_aside(dir);
  ASSERT_TRUE(aside) << aside.error();
  fs::remove(*aside / "state.json");  // and the removal that followed was stopped part-way
  const auto now = std::chrono::system_clock::now();

  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(list_tasks_at_path(tasks()).empty());
  // The leftover still has a task.md but no state.json, just like a half-made task. Asking as of
  // an hour later makes sure that its age is not what keeps it from being completed.
  EXPECT_TRUE(finish_interrupted_task_creations(repo(), now + std::chrono::hours(1)).empty());
  // Git sees the task's files deleted, and nothing new.
  auto status = platform::run_git(repo(), {"status", "--porcelain", "--untracked-files=all", "--", ".quorvel"});
  ASSERT_TRUE(status && status->success());
  EXPECT_EQ(status->out, " D .quorvel/tasks/task-gone/state.json\n D .quorvel/tasks/task-gone/task.md\n");

  // Not while another window may still be removing it; at a later opening, yes.
  EXPECT_EQ(config::remove_stale_temp_files(quorvel(), now), 0u);
  EXPECT_TRUE(fs::exists(*aside));
  EXPECT_EQ(config::remove_stale_temp_files(quorvel(), now + std::chrono::minutes(2)), 1u);
  EXPECT_FALSE(fs::exists(*aside));

  // A deletion that runs to its end leaves nothing anywhere.
  write_fixture_task(tasks(), {.id = "task-whole"});
  auto answer = call("delete_task", {{"id", "task-whole"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "null");
  for (const auto& entry : fs::recursive_directory_iterator(quorvel()))
    EXPECT_FALSE(util::is_atomic_write_temp_name(entry.path().filename().string())) << entry.path();
  EXPECT_TRUE(list_tasks_at_path(tasks()).empty());
}

TEST_F(CancelDelete, ConcurrentWritersOfOneTaskLoseNoRecords) {
  const auto dir =
      write_fixture_task(tasks(), {.id = "task-race", .state_extra = {{"architectureIntel", {{"pass", "decisions"}}}}});
  // One writer plays an agent tool holding the task's lock for its read-change-write; the other
  // writes discussions, architecture decisions and the cancel through the commands.
  std::thread agent([&] {
    for (int i = 0; i < 40; ++i) {
      auto lock = state().task_lock("task-race");
      // The lock has to span both the read and the write. Released in between, a command's write
      // could land there and be overwritten by the older record.
      std::lock_guard guard(*lock);
      auto record = read_state_json(dir);
      ASSERT_TRUE(record) << record.error();
      record->events.push_back({{"type", "agent_note"}, {"n", i}});
      // Gives the other thread a chance to run between read and write, where a missing lock would
      // do harm.
      std::this_thread::yield();
      ASSERT_TRUE(write_state_json(dir, *record));
    }
  });
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(call("record_architecture_decisions", {{"taskId", "task-race"}, {"answers", i}}));
  ASSERT_TRUE(call("cancel_task", {{"id", "task-race"}}));
  // The agent may still be writing after the cancel, so the record is final only once it has
  // joined. Its late writes must keep the cancelled status they read.
  agent.join();
  const json state = read_json(dir / "state.json");
  int notes = 0;
  for (const json& e : state["events"]) notes += e["type"] == "agent_note";
  EXPECT_EQ(notes, 40);
  EXPECT_EQ(state["status"], "cancelled");
  // The loop sent 0 to 39, so 39 is the last answer and must have outlived the agent's writes.
  EXPECT_EQ(state["architectureIntel"]["answers"], 39);
}

}  // namespace
}  // namespace quorvel::tasks
