// Notes a stage agent leaves for the builder without moving the task: a decision with its
// rationale, a change of scope, and a blocker it cannot get past (also sent to the crash-report
// collector when the builder has one configured).

#include <fmt/format.h>

#include <limits>

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "observability/sentry.hpp"
#include "state/app_state.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::mcp::tools {

using nlohmann::json;

namespace {

// Records decisions and scope changes in the task's event log, and passes blockers to the error
// tracker instead of the log. Handlers read their required arguments before loading the task, so a
// malformed call fails early. The two logging handlers write first and tell the page afterwards,
// so a failed write ends the call with no page event. An optional phase number is checked twice:
// its shape before the load, then against the task's phase count.
constexpr const char* kPhaseHint = "Pass the current 1-indexed phase or omit the parameter.";

// The checks that need no task: a phase number must be positive and fit 32 bits.
Status check_phase_shape(std::optional<std::int64_t> phase) {
  if (!phase) return ok();
  // Zero passes this check and is refused in check_phase_against_task, once the task has loaded.
  // With an unknown task id, -1 therefore gives the phase error but 0 gives the load error.
  if (*phase < 0)
    return fail(fmt::format("Invalid phase: phase numbers are 1-indexed and cannot be negative. {}", kPhaseHint));
  // The limit is widened to signed 64 bits so both sides compare as signed: 4294967295 passes and
  // 4294967296 is refused.
  if (*phase > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return fail("Invalid phase: value out of range for a phase number.");
  return ok();
}

// Compares the agent's number, counted from 1, with the task's total: with a total of 3, phases 1
// to 3 pass and 4 is refused. A total of 0 sets no upper bound. Negative numbers would pass here,
// so check_phase_shape must run first.
Status check_phase_against_task(std::optional<std::int64_t> phase, std::uint32_t total_phases) {
  if (!phase) return ok();
  if (*phase == 0) return fail(fmt::format("Invalid phase: phase numbers are 1-indexed, received 0. {}", kPhaseHint));
  if (total_phases != 0 && *phase > static_cast<std::int64_t>(total_phases))
    return fail(fmt::format("Invalid phase: {} exceeds total_phases ({}). {}", *phase, total_phases, kPhaseHint));
  return ok();
}

}  // namespace

ToolOutcome handle_log_decision(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view decision, str_arg(args, "decision"));
  QV_TRY_ASSIGN(const std::string_view rationale, str_arg(args, "rationale"));
  const json alternatives = array_or_empty(args, "alternatives_considered");
  const std::optional<std::int64_t> phase = opt_int_arg(args, "phase");
  QV_TRY(check_phase_shape(phase));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));
  QV_TRY(check_phase_against_task(phase, task.record.total_phases));

  // One timestamp serves both the record and the write, so the two agree.
  const std::string now = tasks::now_timestamp();
  json record = {{"type", "decision"},
                 {"timestamp", now},
                 {"decision", decision},
                 {"rationale", rationale},
                 {"alternatives_considered", alternatives}};
  // The page event uses camelCase keys where the log record uses snake_case, so a new field has to
  // be added to both objects.
  json payload = {
      {"taskId", task.id}, {"decision", decision}, {"rationale", rationale}, {"alternativesConsidered", alternatives}};
  // The number goes in as the agent sent it, counted from 1. Without a phase the key is absent
  // from both objects, not null.
  if (phase) record["phase"] = payload["phase"] = *phase;
  QV_TRY(append_and_write(task, now, {std::move(record)}));
  emit_to_frontend(call.app(), "mcp:decision", std::move(payload));
  return text_content(fmt::format("Decision logged: {}", decision));
}

// Takes no phase, so neither phase check applies.
ToolOutcome handle_flag_scope_change(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view description, str_arg(args, "description"));
  const json files = array_or_empty(args, "files_affected");
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));

  const std::string now = tasks::now_timestamp();
  // The outer braces form the list of records to append; the inner json is the single record in
  // it.
  QV_TRY(append_and_write(
      task, now, {json{{"type", "scope_change"}, {"timestamp", now}, {"description", description}, {"files_affected", files}}}));
  emit_to_frontend(call.app(), "mcp:scope-change",
                   {{"taskId", task.id}, {"description", description}, {"filesAffected", files}});
  return text_content(fmt::format("Scope change flagged: {}", description));
}

// Appends nothing to the event log, which is why the task is loaded as const. Stage and phase come
// from the task's record, not from the agent.
ToolOutcome handle_report_blocker(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view summary, str_arg(args, "summary"));
  const std::optional<std::string> description = opt_str_arg(args, "description");
  QV_TRY_ASSIGN(const ToolTask task, load_tool_task(call.state(), task_id));

  const std::string& stage = task.record.stage;
  const std::uint32_t phase = task.record.phase;
  // Sent only when the builder configured a collector, and scrubbed on the way.
  observability::sentry::capture_agent_blocker(task.id, stage, phase, summary, description);
  // The description goes only to the collector call above, not to the page. The phase here is the
  // stored count, so the first phase is sent as 0.
  emit_to_frontend(call.app(), "mcp:blocker-reported",
                   {{"taskId", task.id}, {"stage", stage}, {"phase", phase}, {"summary", summary}});
  return text_content(fmt::format(
      "Blocker reported to the quorvel team's error tracker (tagged source: agent, task {}, stage {}). Relay this to "
      "the builder along with any workaround you found, then wait for direction.",
      task.id, stage));
}

}  // namespace quorvel::mcp::tools
