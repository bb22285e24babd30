/*
 * Finds the folder of a task, turns away work on a closed one and queues a commit of its files.
 * The two refusals share one message, built from the record's status text.
 */
#include "tasks/task_helpers.hpp"

#include "state/app_state.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::tasks {

namespace fs = std::filesystem;

Result<fs::path> existing_task_dir(std::string_view id, state::AppState& state) {
  QV_TRY(validate_task_id(id));
  QV_TRY_ASSIGN(const fs::path tasks, state.get_tasks_path());
  // Joined only after the id check: an id such as "../x" has failed by now, so the path stays
  // directly under the tasks folder.
  fs::path dir = tasks / std::string(id);
  std::error_code ec;
  // With an error code is_directory does not throw: a plain file or an unreachable path gives this
  // same error.
  if (!fs::is_directory(dir, ec)) return fail("Task directory not found: " + std::string(id));
  return dir;
}

Status refuse_closed_task(std::string_view id, const StateJson& state, std::string_view what) {
  if (!state.status.closed()) return ok();
  return fail("Cannot " + std::string(what) + ": task " + std::string(id) + " is " + std::string(state.status.text()) +
              ". Re-open it or create a follow-up task to work on it again.");
}

Status refuse_closed_task_in(const fs::path& task_dir, std::string_view what) {
  auto record = read_state_json(task_dir);
  if (!record) return ok();
  return refuse_closed_task(task_dir.filename().string(), *record, what);
}

void enqueue_task_artifact_commit(const std::string& task_id, const std::string& message, state::AppState& state) {
  sync::orchestrator::enqueue_artifact_commit(state.sync_orchestrator, sync::orchestrator::ArtifactScope::task(task_id),
                                              message, {".quorvel/tasks/" + task_id});
}

}  // namespace quorvel::tasks
