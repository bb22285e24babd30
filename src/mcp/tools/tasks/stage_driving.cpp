// Moving a task through its stages for an orchestrating client: starting a stage's agent,
// approving a stage or one section of its document, advancing, and sending feedback to the
// running agent. Which transitions are allowed is the stage workflow's; these tools add argument
// handling, stopping sessions, page events and analytics.

#include <fmt/format.h>

#include <chrono>

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_ids.hpp"
#include "util/time.hpp"
#include "workflow/approve_stage.hpp"
#include "workflow/change_requests.hpp"
#include "workflow/launcher.hpp"
#include "workflow/stage_advance.hpp"
#include "workflow/workflow_common.hpp"

namespace quorvel::mcp::tools {

using nlohmann::json;

namespace {

// Whole milliseconds since the newest start of the stage's agent, when that record's time reads.
std::optional<std::int64_t> stage_duration_ms(const tasks::StateJson& record, const std::string& stage) {
  const json* started = workflow::newest_stage_event(record, "stage_agent_started", stage);
  if (!started) return std::nullopt;
  const std::string at = event_text(*started, "timestamp");
  const auto since = util::parse_rfc3339(at);
  if (!since) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(util::elapsed(*since, util::now())).count();
}

}  // namespace

ToolOutcome handle_start_stage(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view stage, str_arg(args, "stage"));
  workflow::StartStageRequest request{std::string(task_id), std::string(stage),
                                             opt_str_arg(args, "mode").value_or("autonomous"),
                                             opt_str_arg(args, "resume_session_id")};
  QV_TRY_ASSIGN(const auto started, workflow::start_stage_agent_core(call.app(), std::move(request)));
  QV_TRY_ASSIGN(std::string text,
                pretty_json({{"sessionId", started.session_id}, {"stage", stage}, {"taskId", started.task_id}}, "result"));
  return text_content(std::move(text));
}

ToolOutcome handle_approve_section(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view section_id, str_arg(args, "section_id"));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));
  const std::string now = tasks::now_timestamp();
  QV_TRY(append_and_write(task, now, {json{{"type", "section_approved"}, {"section_id", section_id}, {"timestamp", now}}}));
  emit_to_frontend(call.app(), "mcp:section-approved", {{"taskId", task.id}, {"sectionId", section_id}});
  return text_content(fmt::format("Section {} approved for task {}", section_id, task.id));
}

ToolOutcome handle_approve(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY(call.state().get_repo_path());
  QV_TRY_ASSIGN(const ToolTask task, load_tool_task(call.state(), task_id));
  const std::string stage = opt_str_arg(args, "stage").value_or(task.record.stage);
  // The page's approval: a refused merge that looped the task back also stops the task's agents,
  // announces the loop-back and starts the implementer, so the task is never left half moved.
  QV_TRY(workflow::approve_stage(task.id, stage, call.app()));
  emit_to_frontend(call.app(), "mcp:stage-approved", {{"taskId", task.id}, {"stage", stage}});
  return text_content(
      fmt::format("Stage '{}' approved for task {}. Call quorvel_advance_stage to proceed.", stage, task.id));
}

ToolOutcome handle_advance_stage(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));
  QV_TRY_ASSIGN(const std::string target, workflow::next_stage(task.record.stage));
  // A refused advance must not stop the agent that is still working: check before stopping.
  QV_TRY(workflow::check_advance_allowed(task.record, target));
  QV_TRY(call.state().kill_sessions_for_task(task.id));
  const std::optional<std::int64_t> duration = stage_duration_ms(task.record, task.record.stage);
  QV_TRY_ASSIGN(const auto moved,
                workflow::update_stage_internal(task.dir, task.record, task.id, target, call.app().get()));
  json properties = {{"task_id", task.id}, {"stage", moved.from}};
  if (duration && *duration >= 1) properties["duration_ms"] = *duration;
  state::track_from_state(call.state(), "stage.completed", properties);
  state::try_emit_plg_activated(call.state(), moved.from, moved.to, task.id);
  return text_content(fmt::format("Stage advanced: {} \u2192 {}", moved.from, moved.to));
}

ToolOutcome handle_request_changes(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id_arg, str_arg(args, "task_id"));
  const std::string task_id(task_id_arg);
  QV_TRY_ASSIGN(const std::string_view feedback_arg, str_arg(args, "feedback"));
  const std::string feedback(feedback_arg);
  QV_TRY_ASSIGN(const auto task_dir, get_task_dir(call.state(), task_id));
  QV_TRY(workflow::send_change_request(*call.app(), task_id, task_dir, feedback,
                                              workflow::WithoutRunningAgent::Refuse));
  return text_content(
      fmt::format("Feedback sent to agent for task {}. Poll quorvel_get_stage_status for next update.", task_id));
}

}  // namespace quorvel::mcp::tools
