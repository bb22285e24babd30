/*
 * Raises a task's phase counter by one as a read, check, change and write of its state.json under
 * the task's lock, then rereads the task for the caller. A refusal at any check returns before the
 * write, so the counter on disk stays as it was.
 */
#include "workflow/advance_phase.hpp"

#include <mutex>

#include "state/app_state.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::workflow {

Result<tasks::TaskFull> advance_phase(const std::string& id, const std::string& notes, state::AppState& state) {
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  {
    std::unique_lock lock(*state.task_lock(id));
    auto record = tasks::read_state_json(*dir);
    if (!record) return fail(record.error());
    if (Status open = tasks::refuse_closed_task(id, *record, "advance the phase"); !open) return fail(open.error());
    // Also stops a counter already past the total: 2 of 3 may advance, 3 of 3 may not.
    if (record->phase >= record->total_phases)
      return fail("Task is already at the final phase (" + std::to_string(record->phase) + "/" +
                  std::to_string(record->total_phases) + ")");
    const std::string now = tasks::now_timestamp();
    record->phase += 1;
    record->updated_at = now;
    record->events.push_back({{"type", "phase_completed"},
                              {"phase", record->phase},
                              {"timestamp", now},
                              {"note", notes},
                              {"actor", nullptr}});
    if (Status written = tasks::write_state_json(*dir, *record); !written) return fail(written.error());
  }
  return tasks::read_task_from_dir(*dir);
}

}  // namespace quorvel::workflow
