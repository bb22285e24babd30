/*
 * Gives the page four commands on its consent for MCP: one reads the status, the others grant,
 * decline or revoke it through the application state. The status is computed on each call from the
 * home directory and a detection of Claude Code; without a home directory that command fails
 * before detecting.
 */
#include "commands/registry.hpp"
#include "mcp_consent/consent.hpp"

namespace quorvel::commands {

void register_mcp_consent_commands(CommandTable& table) {
  table.add("get_mcp_consent_status", Mode::Sync, [](Args&, Context&) -> Answer {
    auto home = mcp_consent::home_path();
    if (!home) return std::unexpected(home.error());
    return Json(mcp_consent::compute_status(*home, mcp_consent::detect_claude_code()).to_json());
  });
  table.add("grant_mcp_consent", Mode::Sync,
            [](Args&, Context& ctx) -> Answer { return answer_status(mcp_consent::grant_mcp_consent(ctx.state)); });
  table.add("decline_mcp_consent", Mode::Sync,
            [](Args&, Context& ctx) -> Answer { return answer_status(mcp_consent::decline_mcp_consent(ctx.state)); });
  table.add("revoke_mcp_consent", Mode::Sync,
            [](Args&, Context& ctx) -> Answer { return answer_status(mcp_consent::revoke_mcp_consent(ctx.state)); });
}

}  // namespace quorvel::commands
