// Moving a task through its stages for an orchestrating client: starting a stage's agent,
// approving a stage or one section of its document, advancing, and sending feedback to the
// running agent. Which transitions are allowed is the stage workflow's; these tools add argument
// handling, stopping sessions, page events and analytics.

#include <fmt/format.h>

#include "commands/agent/launcher.hpp"
#include "commands/tasks/record/task_ids.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "state.hpp"

namespace quorvel::mcp::tools {

using nlohmann::json;

ToolOutcome handle_start_stage(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view stage, str_arg(args, "stage"));
  commands::agent::StartStageRequest request{std::string(task_id), std::string(stage),
                                             opt_str_arg(args, "mode").value_or("autonomous"),
                                             opt_str_arg(args, "resume_session_id")};
  QV_TRY_ASSIGN(const auto started, commands::agent::start_stage_agent_core(call.app(), std::move(request)));
  QV_TRY_ASSIGN(std::string text,
                pretty_json({{"sessionId", started.session_id}, {"stage", stage}, {"taskId", started.task_id}}, "result"));
  return text_content(std::move(text));
}

ToolOutcome handle_approve_section(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view section_id, str_arg(args, "section_id"));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));
  const std::string now = commands::tasks::now_timestamp();
  QV_TRY(append_and_write(task, now, {json{{"type", "section_approved"}, {"section_id", section_id}, {"timestamp", now}}}));
  emit_to_frontend(call.app(), "mcp:section-approved", {{"taskId", task.id}, {"sectionId", section_id}});
  return text_content(fmt::format("Section {} approved for task {}", section_id, task.id));
}

}  // namespace quorvel::mcp::tools
