#include "tasks/cancel_delete.hpp"

#include <mutex>
#include <system_error>

#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/project_dirs.hpp"
#include "util/utf8.hpp"
#include "worktree/journal.hpp"
#include "worktree/paths.hpp"
#include "worktree/remove_worktree.hpp"

namespace quorvel::tasks {

namespace fs = std::filesystem;

Status check_cancel_allowed(const StateJson& state, const std::optional<std::string>& reason) {
  if (state.status == TaskStatus::Cancelled) return fail("Task is already cancelled");
  if (state.status != TaskStatus::Active && state.status != TaskStatus::Paused)
    return fail("Cannot cancel task: status is '" + std::string(state.status.text()) +
                "' (only active or paused tasks can be cancelled)");
  if (reason && *reason != "duplicate" && *reason != "not_needed" && *reason != "superseded" && *reason != "mistake")
    return fail("Invalid cancel reason: '" + *reason + "'. Must be one of: duplicate, not_needed, superseded, mistake");
  return ok();
}

Status cancel_task_core(const fs::path& task_dir, StateJson& state, const std::optional<std::string>& reason,
                        const std::optional<std::string>& duplicate_of) {
  QV_TRY(check_cancel_allowed(state, reason));

  const std::string now = now_timestamp();
  nlohmann::json event = {{"type", "task_cancelled"}, {"timestamp", now}, {"previous_status", state.status.text()},
                          {"actor", nullptr}};
  if (reason) event["reason"] = *reason;
  if (reason && *reason == "duplicate" && duplicate_of) event["duplicate_of"] = *duplicate_of;
  state.status = TaskStatus::Cancelled;
  state.cancelled_at = now;
  state.updated_at = now;
  state.events.push_back(std::move(event));
  return write_state_json(task_dir, state);
}

Status cancel_task_worktree_cleanup(const fs::path& repo, const fs::path& task_dir, const std::string& task_id,
                                    StateJson& state) {
  if (!state.worktree_path && !state.worktree_base_branch) return ok();
  if (Status removed = worktree::remove_worktree(repo, task_id, worktree::DeleteBranch::Yes); !removed)
    observability::log::warn(kTasksLogTarget, "[cancel_task] worktree remove failed", {{"error", removed.error()}});
  state.worktree_path.reset();
  state.worktree_base_branch.reset();
  const std::string now = now_timestamp();
  state.updated_at = now;
  state.events.push_back({{"type", "worktree_removed"}, {"timestamp", now}, {"reason", "task_cancelled"}});
  return write_state_json(task_dir, state);
}

Result<fs::path> move_task_dir_aside(const fs::path& task_dir) {
  std::error_code ec;
  if (!fs::is_directory(task_dir, ec)) {
    const fs::path name = task_dir.filename();
    return fail("Task directory not found: " + util::lossy_utf8(name.empty() ? task_dir.native() : name.native()));
  }
  // A committed `.quorvel/tasks` can be a link to a folder elsewhere holding a folder of the same
  // name: that one is not ours to delete.
  if (Status inside = util::check_quorvel_write(task_dir); !inside)
    return fail("Failed to delete task directory: " + inside.error());
  // One rename takes the whole task away from its name: removing the files in place could be
  // stopped with task.md still there and state.json gone, a half task that looks like one whose
  // creation was stopped. The folder goes beside the tasks folder, where no task listing looks, and
  // the tasks folder resolves inside `.quorvel/`, so the rename stays on one file system.
  const fs::path aside =
      task_dir.parent_path().parent_path() / util::atomic_write_temp_name(task_dir.filename().string());
  fs::rename(task_dir, aside, ec);
  if (ec) return fail("Failed to delete task directory: " + util::os_error(ec));
  return aside;
}

Status delete_task_core(const fs::path& task_dir) {
  QV_TRY_ASSIGN(const fs::path aside, move_task_dir_aside(task_dir));
  // The task is gone from here on; what could not be removed now is swept at the next opening.
  if (auto removed = util::remove_all_inside(aside); !removed)
    observability::log::warn(kTasksLogTarget, "[delete_task] deleted task's folder not removed yet",
                             {{"path", aside.string()}, {"error", removed.error()}});
  return ok();
}

Result<TaskFull> cancel_task(const std::string& id, const std::optional<std::string>& reason,
                             const std::optional<std::string>& duplicate_of, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(id, state));
  QV_TRY(state.kill_sessions_for_task(id));
  {
    std::lock_guard guard(*state.task_lock(id));
    QV_TRY_ASSIGN(StateJson record, read_state_json(dir));
    auto repo = state.get_repo_path();
    // Between the cancelled record and the record of the removal, a kill would leave a cancelled
    // task with the worktree and branch the builder asked gone, or a record naming a worktree
    // that is gone: the journal lets the next open finish it.
    std::optional<worktree::OperationJournal> journal;
    if (repo && (record.worktree_path || record.worktree_base_branch)) {
      QV_TRY(check_cancel_allowed(record, reason));
      // Without one (git cannot name its folder) the cancellation goes on as it always could.
      auto begun = worktree::OperationJournal::begin(
          *repo, {.operation = worktree::JournalOperation::CancelTask, .id = id, .step = "cancel"});
      if (begun)
        journal = std::move(*begun);
      else
        observability::log::warn(kTasksLogTarget, "[cancel_task] journal not written", {{"error", begun.error()}});
    }
    if (Status cancelled = cancel_task_core(dir, record, reason, duplicate_of); !cancelled) {
      if (journal) (void)journal->finish();
      return fail(cancelled.error());
    }
    if (repo) {
      if (Status cleaned = cancel_task_worktree_cleanup(*repo, dir, id, record); !cleaned)
        observability::log::warn(kTasksLogTarget, "[cancel_task] worktree cleanup state write failed", {{"error", cleaned.error()}});
      else if (journal)
        (void)journal->finish();
    }
  }
  nlohmann::json props = {{"task_id", id}};
  if (reason) props["reason"] = *reason;
  if (duplicate_of) props["duplicate_of"] = *duplicate_of;
  state::track_from_state(state, "task.canceled", props);
  return read_task_from_dir(dir);
}

std::vector<std::string> finish_interrupted_cancellations(const fs::path& repo, state::AppState& state) {
  std::vector<std::string> settled;
  auto journals = worktree::list_journals(repo);
  if (!journals) return settled;
  for (const worktree::JournalName& name : *journals) {
    if (name.operation != worktree::JournalOperation::CancelTask || !validate_task_id(name.id)) continue;
    std::lock_guard guard(*state.task_lock(name.id));
    auto journal = worktree::OperationJournal::adopt(repo, name.id, name.operation);
    if (!journal) {
      observability::log::warn(kTasksLogTarget, "[cancel_task] could not read the journal of an interrupted cancellation",
                               {{"task_id", name.id}, {"error", journal.error()}});
      continue;
    }
    if (!*journal) continue;  // a live run's
    const fs::path dir = repo / ".quorvel" / "tasks" / name.id;
    auto record = read_state_json(dir);
    if (!record) {
      // A task deleted since has nothing left to finish; an unreadable record is left for later.
      std::error_code ec;
      if (!fs::exists(dir, ec)) (void)(*journal)->finish();
      continue;
    }
    if (record->status == TaskStatus::Cancelled) {
      if (Status cleaned = cancel_task_worktree_cleanup(repo, dir, name.id, *record); !cleaned) {
        observability::log::warn(kTasksLogTarget, "[cancel_task] could not finish an interrupted cancellation",
                                 {{"task_id", name.id}, {"error", cleaned.error()}});
        continue;
      }
    }
    if (Status done = (*journal)->finish(); !done)
      observability::log::warn(kTasksLogTarget, "[cancel_task] journal removal failed", {{"error", done.error()}});
    settled.push_back(name.id);
  }
  return settled;
}

Status delete_task(const std::string& id, platform::shell::AppHandle& app, state::AppState& state) {
  QV_TRY(validate_task_id(id));
  QV_TRY_ASSIGN(const fs::path tasks, state.get_tasks_path());
  const fs::path dir = tasks / id;
  // Refused before anything goes: a task whose folder cannot be deleted keeps its worktree and branch.
  if (Status inside = util::check_quorvel_write(dir); !inside)
    return fail("Failed to delete task directory: " + inside.error());
  QV_TRY(state.kill_sessions_for_task(id));

  std::unique_lock guard(*state.task_lock(id));
  if (auto repo = state.get_repo_path()) {
    // The branch feature/<id> is deleted only for a task that is really there: an id that names
    // no task must not take a branch of the same name with it.
    std::error_code ec;
    const bool task_exists =
        fs::is_directory(dir, ec) || fs::exists(worktree::worktree_path_for(*repo, id), ec);
    if (task_exists) {
      if (Status removed = worktree::remove_worktree(*repo, id, worktree::DeleteBranch::Yes); !removed)
        observability::log::warn(kTasksLogTarget, "[delete_task] worktree remove failed", {{"error", removed.error()}});
    }
  }
  QV_TRY(delete_task_core(dir));
  guard.unlock();

  enqueue_task_artifact_commit(id, "delete " + id, state);
  (void)app.emit("quorvel:task-deleted", nlohmann::json{{"taskId", id}});
  state::track_from_state(state, "task.deleted", {{"task_id", id}});
  return ok();
}

}  // namespace quorvel::tasks
