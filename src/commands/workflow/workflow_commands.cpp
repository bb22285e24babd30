// The page's workflow commands: adaptors over workflow/ and their rows in the command table. They
// run their bodies on the blocking pool (they read and write the task's files and some run git).

#include "commands/registry.hpp"
#include "workflow/advance_phase.hpp"
#include "workflow/approve_phase.hpp"
#include "workflow/approve_stage.hpp"
#include "workflow/change_requests.hpp"
#include "workflow/gate_policies.hpp"
#include "workflow/loop_back.hpp"
#include "workflow/reopen.hpp"
#include "workflow/stage_advance.hpp"

namespace quorvel::commands {

namespace {

// The pattern the record-based adaptors below share: args.record fills the argument struct from
// the page's call, args.ok() is tested before a field is used, and answer_json turns the result,
// success or failure, into the answer.
Answer advance_phase_command(Args& args, Context& context) {
  auto a = args.record<workflow::AdvancePhaseArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::advance_phase(a.id, a.notes, context.state));
}

// The phase and the checked indices are handed on as received; the adaptor adds no range check of
// its own, so limits on them belong in workflow::approve_phase.
Answer approve_phase_command(Args& args, Context& context) {
  auto a = args.record<workflow::ApprovePhaseArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::approve_phase(a.id, a.phase, a.checked_indices, *context.app));
}

// Hands on context.app, the shared pointer itself, where approve_phase gets a reference to the
// app. approve_scope, the loop-back and the reopen do the same.
Answer approve_stage_command(Args& args, Context& context) {
  auto a = args.record<workflow::ApproveStageArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::approve_stage(a.id, a.stage, context.app));
}

// A fixed form of approve_stage: the stage is set to scope here, so the page sends only the id,
// and both commands go through the same workflow function.
Answer approve_scope_command(Args& args, Context& context) {
  auto id = args.get<std::string>("id");
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::approve_stage(id, "scope", context.app));
}

// The stage comes last in this call, after the app handle, unlike in approve_stage; mind the order
// when changing either.
Answer request_changes_command(Args& args, Context& context) {
  auto a = args.record<workflow::RequestChangesArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::request_changes(a.id, a.feedback, *context.app, a.stage));
}

Answer request_phase_changes_command(Args& args, Context& context) {
  auto a = args.record<workflow::RequestPhaseChangesArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::request_phase_changes(a.id, a.phase, a.feedback, *context.app));
}

// Needs only the app state, not the app handle, as do set_stage_models, advance_phase and
// check_task_reopen.
Answer set_gate_policies_command(Args& args, Context& context) {
  auto a = args.record<workflow::SetGatePoliciesArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::set_gate_policies(a.id, a.policies, context.state));
}

Answer set_stage_models_command(Args& args, Context& context) {
  auto a = args.record<workflow::SetStageModelsArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::set_stage_models(a.id, a.models, context.state));
}

Answer loop_back_to_implementation_command(Args& args, Context& context) {
  auto a = args.record<workflow::LoopBackToImplementationArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::loop_back_to_implementation(a.id, a.reason, a.detail, context.app));
}

Answer reopen_task_command(Args& args, Context& context) {
  auto a = args.record<workflow::ReopenTaskArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::reopen_task(a.id, a.instructions, context.app));
}

// The id is the only argument, so it is read directly instead of through a record, as in
// approve_scope.
Answer check_task_reopen_command(Args& args, Context& context) {
  auto id = args.get<std::string>("id");
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::check_task_reopen(id, context.state));
}

// a.from goes in after the app handle, apart from a.stage, so the two must not be swapped.
Answer update_stage_command(Args& args, Context& context) {
  auto a = args.record<workflow::UpdateStageArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(workflow::update_stage(a.id, a.stage, *context.app, a.from));
}

}  // namespace

// The names in the rows are what the page calls, so renaming one breaks its callers. A new command
// needs both an adaptor above and a row here; without the row the table does not know it.
void register_workflow_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      {"approve_stage", approve_stage_command, Mode::Blocking},
      {"approve_scope", approve_scope_command, Mode::Blocking},
      {"approve_phase", approve_phase_command, Mode::Blocking},
      {"update_stage", update_stage_command, Mode::Blocking},
      {"request_changes", request_changes_command, Mode::Blocking},
      {"request_phase_changes", request_phase_changes_command, Mode::Blocking},
      {"loop_back_to_implementation", loop_back_to_implementation_command, Mode::Blocking},
      {"set_gate_policies", set_gate_policies_command, Mode::Blocking},
      {"set_stage_models", set_stage_models_command, Mode::Blocking},
      {"advance_phase", advance_phase_command, Mode::Blocking},
      // git reaches the remote: the body runs on the blocking pool.
      {"reopen_task", reopen_task_command, Mode::Blocking},
      {"check_task_reopen", check_task_reopen_command, Mode::Blocking},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
