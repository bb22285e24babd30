#pragma once

// Steps every agent starter shares (stage agents, chats, builds and the other agent sessions).

#include <optional>
#include <string>

#include "state/app_state_fwd.hpp"
#include "state/launch.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

// The session limit: a new session is refused while the project's `concurrency.max_processes`
// sessions are running. The registry's own cap at insert stays the last guard when two starts
// pass this check together. Errors: "Failed to lock PTY manager: {}", "Concurrency limit reached:
// {running}/{limit} sessions active. Wait for a session to complete or abort one first."
Status check_session_limit(state::AppState& state);

// Where the agent reaches the local MCP server; none while the server has not started (the agent
// then runs without it, and nothing is reported).
std::optional<state::McpConfigPayload> quorvel_mcp_config(state::AppState& state);

// The session to resume, trimmed; none, or only blanks, starts a new conversation.
std::optional<std::string> trimmed_resume_id(const std::optional<std::string>& given);

}  // namespace quorvel::agents
