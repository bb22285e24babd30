/*
 * Looks up one task by id and returns its full record, as a value for C++ callers and as JSON for
 * the command, with errors passed on unchanged.
 */
#include "commands/tasks/read_task.hpp"

#include <system_error>

#include "commands/tasks/record/task_ids.hpp"
#include "state.hpp"

namespace quorvel::commands::tasks {

Result<TaskFull> read_task(state::AppState& state, std::string_view id) {
  // Must stay ahead of the join below, because the id becomes a path component.
  if (Status s = validate_task_id(id); !s) return fail(s.error());
  auto tasks = state.get_tasks_path();
  if (!tasks) return fail(tasks.error());
  const std::filesystem::path dir = *tasks / std::string(id);
  std::error_code ec;
  // With the error code overload a failed lookup gives false instead of throwing, so it is
  // reported as a missing directory too.
  if (!std::filesystem::is_directory(dir, ec)) return fail("Task not found: directory missing for " + std::string(id));
  return read_task_from_dir(dir);
}

Answer read_task_command(Args& args, Context& context) {
  auto id = args.get<std::string>("id");
  if (!args.ok()) return std::unexpected(args.error());
  auto task = read_task(context.state, id);
  if (!task) return std::unexpected(task.error());
  return to_json(*task);
}

}  // namespace quorvel::commands::tasks
