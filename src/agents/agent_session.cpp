#include "agents/agent_session.hpp"

#include <string>

#include "agents/launch_terminal.hpp"
#include "agents/stage_policies.hpp"
#include "state/app_state.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

Status check_session_limit(state::AppState& state) {
  const std::uint32_t limit = read_max_processes(state);
  auto active = count_running_sessions(state);
  if (!active) return fail(active.error());
  if (*active >= limit)
    return fail("Concurrency limit reached: " + std::to_string(*active) + "/" + std::to_string(limit) +
                " sessions active. Wait for a session to complete or abort one first.");
  return ok();
}

std::optional<state::McpConfigPayload> quorvel_mcp_config(state::AppState& state) {
  auto port = state.get_mcp_port();
  auto token = state.get_mcp_token();
  if (!port || !token) return std::nullopt;
  return state::McpConfigPayload::for_quorvel_agent(*port, *token);
}

std::optional<std::string> trimmed_resume_id(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  std::string trimmed = util::trim_copy(*given);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace quorvel::agents
