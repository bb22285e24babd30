#pragma once

// The page's answers to MCP tool calls that wait for it: an approval of an agent's risky action
// and the verdict on a Mermaid diagram it was asked to render. Each hands its answer to the
// waiting call through the application state's pending replies.

#include <optional>
#include <string>

#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::commands::mcp_replies {

Status mcp_respond_approval(state::AppState& state, const std::string& request_id, bool approved,
                            std::optional<std::string> reason);

Status report_mermaid_validation(state::AppState& state, const std::string& id, bool ok,
                                 std::optional<std::string> error);

}  // namespace quorvel::commands::mcp_replies
