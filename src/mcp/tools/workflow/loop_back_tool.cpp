// The review or release agent sending its task back to implementation. The loop-back itself (the
// checks before any agent is stopped, stopping the task's sessions, the records, the page event
// and the fresh implementer) is the workflow's, shared with the page's command; this tool names
// the running stage agent as the actor.

#include <fmt/format.h>

#include "agents/agent_runtime.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "state/app_state.hpp"
#include "util/utf8.hpp"
#include "workflow/loop_back.hpp"

namespace quorvel::mcp::tools {

using nlohmann::json;

namespace {

constexpr std::string_view kToolName = "quorvel_loop_back_to_implementation";

// The task's running stage agent as the loop-back's actor.
Result<tasks::LoopBackActor> calling_agent(state::AppState& state, const std::string& task_id) {
  QV_TRY_ASSIGN(const std::optional<RunningAgent> agent, find_running_agent(state, task_id));
  std::optional<std::string_view> agent_type;
  if (agent && agent->retry_stage) agent_type = agents::agent_for_stage(*agent->retry_stage);
  if (!agent_type) return fail(fmt::format("{} must be called by a running stage agent", kToolName));
  return tasks::LoopBackActor::agent(std::string(*agent_type), agent->session_id);
}

}  // namespace

ToolOutcome handle_loop_back_to_implementation(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id_arg, str_arg(args, "task_id"));
  const std::string task_id(task_id_arg);
  QV_TRY_ASSIGN(const std::string_view reason_arg, str_arg(args, "reason"));
  const std::string reason(reason_arg);
  if (util::trim(reason).empty()) return fail("Reason cannot be empty");
  const std::optional<std::string> detail = opt_str_arg(args, "detail");
  QV_TRY_ASSIGN(const auto actor, calling_agent(call.state(), task_id));
  QV_TRY_ASSIGN(const auto task_dir, get_task_dir(call.state(), task_id));
  QV_TRY(workflow::run_loop_back(call.app(), task_id, task_dir, actor, reason, detail, kToolName));
  return text_content(fmt::format("Task {} looped back to implementation.", task_id));
}

}  // namespace quorvel::mcp::tools
