/*
 * Moves a task to its next phase by changing state.json under the task's lock, then returns the
 * full record read from the task's directory. The phase number, the update time and the new event
 * are changed in memory and stored by one write, so an error before that write leaves the file
 * untouched.
 */
#include "commands/tasks/workflow/advance_phase.hpp"

#include <mutex>

#include "commands/tasks/record/task_ids.hpp"
#include "commands/tasks/task_helpers.hpp"
#include "state.hpp"

namespace quorvel::commands::tasks {

Result<TaskFull> advance_phase(const std::string& id, const std::string& notes, state::AppState& state) {
  auto dir = existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  {
    std::unique_lock lock(*state.task_lock(id));
    auto record = read_state_json(*dir);
    if (!record) return fail(record.error());
    // With 3 phases, phase 2 passes and becomes 3, and the next call is refused with "(3/3)"; a
    // task with 0 phases is refused at once.
    if (record->phase >= record->total_phases)
      return fail("Task is already at the final phase (" + std::to_string(record->phase) + "/" +
                  std::to_string(record->total_phases) + ")");
    // Taken once so that updated_at and the event carry the same time.
    const std::string now = now_timestamp();
    record->phase += 1;
    record->updated_at = now;
    // Built after the increment, so a move from 2 to 3 records phase 3.
    record->events.push_back({{"type", "phase_completed"},
                              {"phase", record->phase},
                              {"timestamp", now},
                              {"note", notes},
                              {"actor", nullptr}});
    if (Status written = write_state_json(*dir, *record); !written) return fail(written.error());
  }
  return read_task_from_dir(*dir);
}

Answer advance_phase_command(Args& args, Context& context) {
  auto a = args.record<AdvancePhaseArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(advance_phase(a.id, a.notes, context.state));
}

}  // namespace quorvel::commands::tasks
