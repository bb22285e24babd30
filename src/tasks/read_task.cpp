/*
 * Validates a task id, then reads that task's directory in the open project.
 */
#include "tasks/read_task.hpp"

#include <system_error>

#include "state/app_state.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::tasks {

Result<TaskFull> read_task(std::string_view id, state::AppState& state) {
  // Comes first because the id becomes a path component below.
  QV_TRY(validate_task_id(id));
  QV_TRY_ASSIGN(const std::filesystem::path tasks, state.get_tasks_path());
  const std::filesystem::path dir = tasks / std::string(id);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return fail("Task not found: directory missing for " + std::string(id));
  return read_task_from_dir(dir);
}

}  // namespace quorvel::tasks
