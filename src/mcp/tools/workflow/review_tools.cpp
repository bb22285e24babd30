// Handing a stage's work to the builder: the first hand-over (behind the completion gates of the
// implementation and review stages) and the hand-over after a requested revision. Both arm the
// stage gate; neither approves nor advances anything.

#include <fmt/format.h>

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "state/app_state.hpp"
#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"
#include "workflow/drift.hpp"

namespace quorvel::mcp::tools {

using tasks::EventList;
using tasks::PhaseStatus;
using tasks::StageStatus;
using tasks::StateJson;
using nlohmann::json;

namespace {

// Passing test results reported since the review began (its newest advance into review). Events
// are appended in order, so only the reports after that advance count; their whole-second times
// alone cannot tell a report made in the advance's own second from one made before it.
Status review_gate(const EventList& events) {
  std::string start;
  auto since = events.rend();
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (tasks::event_has_type(*it, "stage_advanced") && event_text(*it, "to") == "review") {
      start = event_text(*it, "timestamp");
      since = it;
      break;
    }
  }
  for (auto it = events.rbegin(); it != since; ++it) {
    if (!tasks::event_has_type(*it, "test_results")) continue;
    const std::string at = event_text(*it, "timestamp");
    if (at.empty() || at < start) continue;
    auto passed = event_integer(*it, "passed");
    auto failed = event_integer(*it, "failed");
    if (passed && *passed > 0 && failed && *failed == 0) return ok();
  }
  return fail(
      "Review cannot complete: no passing test results reported. Run the project check suite and call "
      "quorvel_report_test_results first.");
}

// Every planned phase approved (or the phase counter past the last one).
Status implementation_gate(const StateJson& r) {
  std::size_t approved = 0;
  for (const json& e : r.events)
    if (tasks::event_has_type(e, "phase_approved")) ++approved;
  if (approved >= r.total_phases || r.phase >= r.total_phases) return ok();
  return fail(fmt::format(
      "Cannot request review: only {}/{} phase_approved events recorded (state.phase counter at {}/{} as fallback). "
      "Call quorvel_phase_complete first, then retry quorvel_request_review.",
      approved, r.total_phases, r.phase, r.total_phases));
}

json stage_work_complete(const StateJson& r, const std::string& now, std::string_view summary) {
  json record = {{"type", "stage_work_complete"}, {"timestamp", now}, {"summary", summary}, {"stage", r.stage}};
  workflow::attach_worktree_snapshot_to_event(record, r.worktree_path);
  return record;
}

// The title of the phase's newest gate, when a revision may re-arm it: a manual task in
// implementation with a phase open that is not already awaiting approval.
std::optional<std::string> phase_gate_to_rearm(const ToolTask& task) {
  const StateJson& r = task.record;
  if (tasks::read_task_mode(task.dir) == "autonomous") return std::nullopt;
  if (r.stage != "implementation" || r.phase >= r.total_phases) return std::nullopt;
  if (tasks::derive_current_phase_status(r.events, r.phase) == PhaseStatus::AwaitingApproval)
    return std::nullopt;
  for (auto it = r.events.rbegin(); it != r.events.rend(); ++it) {
    if (!tasks::event_has_type(*it, "phase_awaiting_approval") ||
        !tasks::event_is_for_phase(*it, r.phase))
      continue;
    auto title = it->find("phase_title");
    if (title != it->end() && title->is_string()) return title->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

ToolOutcome handle_request_review(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view summary, str_arg(args, "summary"));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));
  StateJson& r = task.record;

  if (r.stage == "review") QV_TRY(review_gate(r.events));
  const std::string now = tasks::now_timestamp();
  if (r.stage == "implementation") QV_TRY(implementation_gate(r));

  if (auto pr_url = opt_str_arg(args, "pr_url"); pr_url && !util::trim(*pr_url).empty()) {
    json base = nullptr;
    if (auto pr_base = opt_str_arg(args, "pr_base_branch"); pr_base && !util::trim(*pr_base).empty())
      base = util::trim_copy(*pr_base);
    else if (r.worktree_base_branch)
      base = *r.worktree_base_branch;
    r.events.push_back({{"type", "pull_request_opened"},
                        {"timestamp", now},
                        {"url", util::trim_copy(*pr_url)},
                        {"base_branch", std::move(base)}});
  }
  r.events.push_back(stage_work_complete(r, now, summary));
  tasks::get_stage_mut(r, r.stage).status = StageStatus::AwaitingApproval;
  QV_TRY(append_and_write(task, now, {}));
  emit_to_frontend(call.app(), "quorvel:stage-work-complete",
                   {{"taskId", task.id}, {"stage", r.stage}, {"summary", summary}});
  return text_content(fmt::format("Stage work complete signal recorded for {}: {}", r.stage, summary));
}

ToolOutcome handle_revision_complete(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view summary, str_arg(args, "summary"));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));
  StateJson& r = task.record;

  const std::string now = tasks::now_timestamp();
  r.events.push_back({{"type", "revision_completed"}, {"timestamp", now}, {"summary", summary}, {"stage", r.stage}});
  r.events.push_back(stage_work_complete(r, now, summary));
  tasks::get_stage_mut(r, r.stage).status = StageStatus::AwaitingApproval;
  const std::optional<std::string> rearmed_title = phase_gate_to_rearm(task);
  if (rearmed_title) {
    json gate = {{"type", "phase_awaiting_approval"}, {"phase", r.phase}, {"phase_title", *rearmed_title}, {"timestamp", now}};
    workflow::attach_worktree_snapshot_to_event(gate, r.worktree_path);
    r.events.push_back(std::move(gate));
  }
  QV_TRY(append_and_write(task, now, {}));
  emit_to_frontend(call.app(), "quorvel:awaiting-approval", {{"taskId", task.id}, {"stage", r.stage}, {"summary", summary}});
  if (rearmed_title)
    emit_to_frontend(call.app(), "mcp:phase-awaiting-approval",
                     {{"taskId", task.id}, {"phase", r.phase}, {"phaseTitle", *rearmed_title}});
  return text_content(fmt::format("Revision complete for {}: {}. Awaiting approval.", r.stage, summary));
}

}  // namespace quorvel::mcp::tools
