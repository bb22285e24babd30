/*
 * Two checks on shared state before an agent starts: whether the session limit leaves room, and
 * whether the MCP connection details are there.
 */
#include "commands/agent/agent_session.hpp"

#include <string>

#include "commands/agent/launch_terminal.hpp"
#include "commands/agent/stage_policies.hpp"
#include "state.hpp"

namespace quorvel::commands::agent {

Status check_session_limit(state::AppState& state) {
  const std::uint32_t limit = read_max_processes(state);
  auto active = count_running_sessions(state);
  if (!active) return fail(active.error());
  // With a limit of 3, two active sessions pass and three are refused; a limit of 0 refuses every
  // start.
  if (*active >= limit)
    return fail("Concurrency limit reached: " + std::to_string(*active) + "/" + std::to_string(limit) +
                " sessions active. Wait for a session to complete or abort one first.");
  return ok();
}

std::optional<pty::McpConfigPayload> quorvel_mcp_config(state::AppState& state) {
  auto port = state.get_mcp_port();
  auto token = state.get_mcp_token();
  // Port and token are useful only together, so either one missing gives no config.
  if (!port || !token) return std::nullopt;
  return pty::McpConfigPayload::for_quorvel_agent(*port, *token);
}

}  // namespace quorvel::commands::agent
