// The phase completion gate: an implementation agent declares the phase in progress finished.
// It passes only for an open phase with passing test results reported for it and a feature
// branch that still merges with its base; in autonomous mode it also accepts the phase.

#include <algorithm>

#include <fmt/format.h>

#include "agents/feedback.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "state/app_state.hpp"
#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "workflow/sync_gate.hpp"

namespace quorvel::mcp::tools {

using tasks::EventList;
using workflow::SyncGateError;
using nlohmann::json;

namespace {

constexpr std::string_view kManagerLockFailure = "Failed to lock PTY manager: ";

bool is_phase_record(const json& event, std::string_view type, std::uint32_t phase) {
  return tasks::event_has_type(event, type) && tasks::event_is_for_phase(event, phase);
}

// A "phase_completed" record already made for the phase the agent names. In manual mode that is
// the canonical phase, which only the builder's approval raises. In autonomous mode the record
// raises it, so the phase just completed is the one below; the agent's own number (1-based, so
// equal to the raised canonical phase) tells a repeat of that completion from the first call for
// the next phase, which its own test results gate.
bool already_completed(const EventList& events, std::uint32_t phase, std::int64_t agent_phase, bool autonomous) {
  const auto recorded = [&](std::uint32_t p) {
    return std::any_of(events.begin(), events.end(), [&](const json& e) { return is_phase_record(e, "phase_completed", p); });
  };
  if (recorded(phase)) return true;
  return autonomous && phase > 0 && agent_phase == phase && recorded(phase - 1);
}

// The newest test run of the phase must have no failures and at least one pass.
Status test_result_gate(const EventList& events, std::uint32_t phase) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (!is_phase_record(*it, "test_results", phase)) continue;
    if (auto failing = event_integer(*it, "failed"); failing && *failing > 0)
      return fail(fmt::format(
          "Phase cannot complete: {} test(s) still failing. Fix the failures, re-run checks, call "
          "quorvel_report_test_results with updated results, then retry quorvel_phase_complete.",
          *failing));
    auto passed = event_integer(*it, "passed");
    if (!passed || *passed == 0)
      return fail(
          "Phase cannot complete: no passing tests reported (passed == 0). Run the check suite, call "
          "quorvel_report_test_results, then retry quorvel_phase_complete.");
    return ok();
  }
  return fail(
      "Phase cannot complete: no test results found for the current phase. Run the project check suite, call "
      "quorvel_report_test_results, then retry quorvel_phase_complete.");
}

std::string terminal_text(const SyncGateError& refusal) {
  const std::string& base = refusal.base_branch;
  if (refusal.kind == SyncGateError::Kind::GitTooling)
    return fmt::format(
        "Sync gate blocked quorvel_phase_complete: the merge with `{}` could not be computed by the installed git. "
        "This is a tooling problem, not a source conflict \u2014 there is nothing to resolve in the worktree.\n\n"
        "{}\n\nUpdate git as described, then retry quorvel_phase_complete.",
        base, refusal.message);
  return fmt::format(
      "Sync gate blocked quorvel_phase_complete: the feature branch cannot auto-merge with `{}`.\n\n"
      "Resolve the merge conflict in the worktree (see `git status` for unmerged paths), commit the resolution "
      "with `git commit -m \"merge: resolve conflict with {}\"`, then retry quorvel_phase_complete. Do NOT call "
      "quorvel_request_review yet.\n\nConflict detail:\n{}",
      base, base, refusal.message);
}

std::string answer_text(const SyncGateError& refusal) {
  if (refusal.kind == SyncGateError::Kind::GitTooling) return "ERR_SYNC_CONFLICT: " + refusal.message;
  return fmt::format(
      "ERR_SYNC_CONFLICT: feature branch cannot auto-merge with {}. Resolve the merge conflict in the worktree, "
      "commit the resolution, then retry quorvel_phase_complete.",
      refusal.base_branch);
}

// The agent must see the refusal at once: it is also typed into its terminal. Only a poisoned
// registry lock changes the answer; a missing session or a failed write does not.
Status type_refusal_into_terminal(state::AppState& state, const std::string& task_id, const std::string& text) {
  auto typed = agents::write_feedback_to_task_session(state, task_id, text);
  if (!typed && typed.error().starts_with(kManagerLockFailure)) return fail(typed.error());
  return ok();
}

}  // namespace

ToolOutcome handle_phase_complete(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::int64_t agent_phase, int_arg(args, "phase"));
  QV_TRY_ASSIGN(const std::string_view summary, str_arg(args, "summary"));
  const json artifacts = array_or_empty(args, "artifacts_created");
  state::AppState& state = call.state();
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(state, task_id));
  QV_TRY(tasks::refuse_closed_task(task.id, task.record, "complete a phase"));

  const std::uint32_t current = task.record.phase;
  const std::uint32_t total = task.record.total_phases;
  if (current == total && agent_phase == static_cast<std::int64_t>(total))
    return text_content(fmt::format(
        "Phase {} already completed. Final phase \u2014 call quorvel_request_review to advance the task.", agent_phase));
  if (current >= total) return fail(fmt::format("Task is already at the final phase ({}/{})", current, total));

  const bool autonomous = tasks::read_task_mode(task.dir) == "autonomous";
  if (already_completed(task.record.events, current, agent_phase, autonomous))
    return text_content(fmt::format(
        "Phase {} already completed (idempotent retry \u2014 milestone recorded once). Continue with the next step.",
        agent_phase));
  QV_TRY(test_result_gate(task.record.events, current));

  QV_TRY_ASSIGN(const std::filesystem::path repo, state.get_repo_path());
  if (auto gate = workflow::sync_gate(repo, task.id, task.dir, task.record, call.app().get()); !gate) {
    QV_TRY(type_refusal_into_terminal(state, task.id, terminal_text(gate.error())));
    return fail(answer_text(gate.error()));
  }

  // The record names the phase just finished: the canonical phase before an autonomous task moves on.
  if (autonomous) task.record.phase = current + 1;
  const std::string now = tasks::now_timestamp();
  QV_TRY(append_and_write(task, now,
                          {json{{"type", "phase_completed"},
                                {"phase", current},
                                {"timestamp", now},
                                {"summary", summary},
                                {"artifacts_created", artifacts}}}));
  tasks::enqueue_task_artifact_commit(task.id, "update", state);
  emit_to_frontend(call.app(), "mcp:phase-complete",
                   {{"taskId", task.id},
                    {"phase", current},
                    {"totalPhases", total},
                    {"summary", summary},
                    {"artifactsCreated", artifacts}});

  // Completing a phase is agent activity: the idle limit counts again from now.
  QV_TRY_ASSIGN(const auto agent, find_running_agent(state, task.id));
  if (agent) agents::touch_session_activity(state, agent->session_id);
  return text_content(fmt::format("Phase {} completed: {}", agent_phase, summary));
}

}  // namespace quorvel::mcp::tools
