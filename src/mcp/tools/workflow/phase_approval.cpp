// Opening and closing the builder's approval window of an implementation phase: the agent arms
// the gate of the canonical phase (with a worktree snapshot, so a later approval can tell whether
// the worktree changed), or disarms any pending approval when it starts or resumes work.

#include <fmt/format.h>

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "mcp/tools/workflow/agent_phase.hpp"
#include "state/app_state.hpp"
#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "workflow/drift.hpp"

namespace quorvel::mcp::tools {

using tasks::PhaseStatus;
using nlohmann::json;

ToolOutcome handle_request_phase_approval(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  const std::string phase_title = tasks::strip_phase_prefix(text_or_empty(args, "phase_title"));
  const std::optional<std::int64_t> agent_phase = opt_int_arg(args, "phase");
  ToolTask task{std::string(task_id)};
  QV_TRY_ASSIGN(task.dir, get_task_dir(call.state(), task_id));
  if (tasks::read_task_mode(task.dir) == "autonomous")
    return fail(
        "quorvel_request_phase_approval is not callable in autonomous mode \u2014 autonomous tasks advance phases via "
        "quorvel_phase_complete without builder approval.");
  QV_TRY_ASSIGN(task.record, tasks::read_state_json(task.dir));
  QV_TRY(tasks::check_state_id_names_folder(task.dir, task.record.id));
  QV_TRY(tasks::refuse_closed_task(task.id, task.record, "ask for a phase approval"));

  const std::uint32_t phase = task.record.phase;
  if (phase >= task.record.total_phases)
    return fail(fmt::format(
        "All {} phase(s) are already approved for this task. Per-phase approval is no longer the right gate. Call "
        "`quorvel_request_review` to re-arm the stage-advance gate instead.",
        task.record.total_phases));
  if (tasks::derive_current_phase_status(task.record.events, phase) == PhaseStatus::AwaitingApproval)
    return text_content(fmt::format("Phase {} already awaiting builder approval \u2014 no-op.", agent_phase_number(phase)));

  const std::string now = tasks::now_timestamp();
  // A phase number that disagrees with the canonical one is kept for the builder to see; it
  // changes nothing else. The agent counts from 1; the record holds both in the stored form.
  if (agent_phase && *agent_phase != agent_phase_number(phase))
    task.record.events.push_back({{"type", "phase_drift_detected"},
                                  {"agent_phase", stored_phase_number(*agent_phase)},
                                  {"server_phase", phase},
                                  {"phase_title", phase_title},
                                  {"timestamp", now}});
  json gate = {{"type", "phase_awaiting_approval"}, {"phase", phase}, {"phase_title", phase_title}, {"timestamp", now}};
  workflow::attach_worktree_snapshot_to_event(gate, task.record.worktree_path);
  QV_TRY(append_and_write(task, now, {std::move(gate)}));
  emit_to_frontend(call.app(), "mcp:phase-awaiting-approval",
                   {{"taskId", task.id}, {"phase", phase}, {"phaseTitle", phase_title}});
  return text_content(fmt::format("Phase {} awaiting builder approval.", agent_phase_number(phase)));
}

ToolOutcome handle_work_resumed(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  const std::string note = text_or_empty(args, "note");
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));

  const std::string now = tasks::now_timestamp();
  const std::string stage = task.record.stage;
  const std::uint32_t phase = task.record.phase;
  json record = {{"type", "work_resumed"}, {"stage", stage}, {"phase", phase}, {"timestamp", now}};
  if (!note.empty()) record["note"] = note;
  QV_TRY(append_and_write(task, now, {std::move(record)}));
  emit_to_frontend(call.app(), "mcp:work-resumed", {{"taskId", task.id}, {"stage", stage}, {"phase", phase}});
  return text_content(fmt::format("Work resumed signal recorded for {} (phase {}).", stage, agent_phase_number(phase)));
}

}  // namespace quorvel::mcp::tools
