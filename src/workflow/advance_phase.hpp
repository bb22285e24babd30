#pragma once

// Moving a task on to its next implementation phase without a gate.

#include <string>

#include "state/app_state_fwd.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

// Adds one to the task's phase and appends "phase_completed" with the note, under the task's
// lock. Errors: the id check's, the open project's, "Task directory not found: {}", the
// state.json errors, "Task is already at the final phase ({phase}/{totalPhases})".
Result<tasks::TaskFull> advance_phase(const std::string& id, const std::string& notes, state::AppState& state);

struct AdvancePhaseArgs {
  std::string id;
  std::string notes;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &AdvancePhaseArgs::id}, util::ArgField{"notes", &AdvancePhaseArgs::notes}};
  }
};

}  // namespace quorvel::workflow
