// The page's workflow commands: nine whose bodies run on the blocking pool (they read and write
// the task's files and some run git) and `advance_phase`, answered on the main thread.

#include "commands/registry.hpp"
#include "commands/tasks/workflow/advance_phase.hpp"
#include "commands/tasks/workflow/approve_phase.hpp"
#include "commands/tasks/workflow/approve_stage.hpp"
#include "commands/tasks/workflow/change_requests.hpp"
#include "commands/tasks/workflow/gate_policies.hpp"
#include "commands/tasks/workflow/loop_back.hpp"
#include "commands/tasks/workflow/stage_advance.hpp"
#include "platform/shell/shell.hpp"

namespace quorvel::commands {

namespace {

namespace wf = quorvel::commands::tasks;
using StringMap = std::map<std::string, std::string>;

// Turns the result of a workflow call into the command's answer: the error is passed on as it is,
// and a task becomes JSON. The result is tested first because dereferencing it without a value
// would be undefined.
Answer task_answer(const Result<wf::TaskFull>& task) {
  if (!task) return std::unexpected(task.error());
  return wf::to_json(*task);
}

}  // namespace

// Registers each workflow command with a small lambda that reads the arguments by name, checks
// them once and calls the matching function. The lambdas capture nothing, so everything a call
// needs comes from its arguments and context. The names given to args.get are the ones the page
// sends, so renaming one here changes the interface.
void register_workflow_commands(CommandTable& table) {
  table.add("approve_stage", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto stage = args.get<std::string>("stage");
    // Asked after both reads and before either value is used, because a failed read is kept in
    // `args` and does not stop the lambda.
    if (!args.ok()) return std::unexpected(args.error());
    // approve_stage takes the application handle itself, as loop_back_to_implementation does
    // below; the other calls that need the application get the dereferenced object.
    return task_answer(wf::approve_stage(id, stage, ctx.app));
  });

  // A shorthand for approve_stage with the stage fixed to "scope", so both commands share one
  // implementation and a change to approval rules reaches both.
  table.add("approve_scope", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::approve_stage(id, "scope", ctx.app));
  });

  table.add("approve_phase", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto phase = args.get<std::uint32_t>("phase");
    // Optional, so a request without this list is still valid, and approve_phase can tell a list
    // that was not sent from one that is empty.
    auto checked = args.get<std::optional<std::vector<std::uint32_t>>>("checkedIndices");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::approve_phase(id, phase, checked, *ctx.app));
  });

  // The stage is passed on as plain text; nothing here checks that it names a known stage.
  table.add("update_stage", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto stage = args.get<std::string>("stage");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::update_stage(id, stage, *ctx.app));
  });

  table.add("request_changes", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto feedback = args.get<std::string>("feedback");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::request_changes(id, feedback, *ctx.app));
  });

  table.add("request_phase_changes", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    // The phase is read as an unsigned 32-bit number, the same type approve_phase uses, so both
    // commands address phases alike.
    auto phase = args.get<std::uint32_t>("phase");
    auto feedback = args.get<std::string>("feedback");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::request_phase_changes(id, phase, feedback, *ctx.app));
  });

  table.add("loop_back_to_implementation", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto reason = args.get<std::string>("reason");
    // The reason is required while the detail may be left out; it then arrives as an empty
    // optional, not as an empty string.
    auto detail = args.get<std::optional<std::string>>("detail");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::loop_back_to_implementation(id, reason, detail, ctx.app));
  });

  table.add("set_gate_policies", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    // The map is read without looking at its keys or values; set_gate_policies checks them and
    // refuses the whole map on the first bad entry.
    auto policies = args.get<StringMap>("policies");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::set_gate_policies(id, policies, ctx.state));
  });

  // Needs the state alone, as set_gate_policies and advance_phase do, because these three change
  // the task's record and start nothing through the application.
  table.add("set_stage_models", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto models = args.get<StringMap>("models");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::set_stage_models(id, models, ctx.state));
  });

  table.add("advance_phase", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto notes = args.get<std::string>("notes");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(wf::advance_phase(id, notes, ctx.state));
  });
}

}  // namespace quorvel::commands
