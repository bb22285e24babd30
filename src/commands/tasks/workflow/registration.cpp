// The page's workflow commands in the command table: nine whose bodies run on the blocking pool
// (they read and write the task's files and some run git) and `advance_phase`, answered on the
// main thread.

#include "commands/registry.hpp"
#include "commands/tasks/workflow/advance_phase.hpp"
#include "commands/tasks/workflow/approve_phase.hpp"
#include "commands/tasks/workflow/approve_stage.hpp"
#include "commands/tasks/workflow/change_requests.hpp"
#include "commands/tasks/workflow/gate_policies.hpp"
#include "commands/tasks/workflow/loop_back.hpp"
#include "commands/tasks/workflow/stage_advance.hpp"

namespace quorvel::commands {

void register_workflow_commands(CommandTable& table) {
  using namespace tasks;
  table.add("approve_stage", Mode::Blocking, approve_stage_command);
  table.add("approve_scope", Mode::Blocking, approve_scope_command);
  table.add("approve_phase", Mode::Blocking, approve_phase_command);
  table.add("update_stage", Mode::Blocking, update_stage_command);
  table.add("request_changes", Mode::Blocking, request_changes_command);
  table.add("request_phase_changes", Mode::Blocking, request_phase_changes_command);
  table.add("loop_back_to_implementation", Mode::Blocking, loop_back_to_implementation_command);
  table.add("set_gate_policies", Mode::Blocking, set_gate_policies_command);
  table.add("set_stage_models", Mode::Blocking, set_stage_models_command);
  table.add("advance_phase", Mode::Sync, advance_phase_command);
}

}  // namespace quorvel::commands
