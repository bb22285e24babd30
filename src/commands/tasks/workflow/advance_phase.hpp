#pragma once

// Moving a task on to its next implementation phase without a gate.

#include <string>

#include "commands/tasks/record/task_full.hpp"
#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}

namespace quorvel::commands::tasks {

// Adds one to the task's phase and appends "phase_completed" with the note, under the task's
// lock. Errors: the id check's, the open project's, "Task directory not found: {}", the
// state.json errors, "Task is already at the final phase ({phase}/{totalPhases})".
Result<TaskFull> advance_phase(const std::string& id, const std::string& notes, state::AppState& state);

}  // namespace quorvel::commands::tasks
