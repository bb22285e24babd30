#pragma once

// The page's `read_task` command: one task's full record.

#include <string_view>

#include "state/app_state_fwd.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

// Checks the id, finds `.quorvel/tasks/<id>` of the open project and reads it. Errors: the id
// check's, "No repository path set. ...", "Task not found: directory missing for {id}", and those
// of read_task_from_dir.
Result<TaskFull> read_task(std::string_view id, state::AppState& state);

// Command handler (synchronous), argument `id`: the task as TaskFull JSON.

}  // namespace quorvel::tasks
