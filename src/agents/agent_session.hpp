#pragma once

// Steps every agent starter shares (stage agents, chats, builds and the other agent sessions).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/launch_terminal.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "presence/event_payload.hpp"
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

// What a start of a session the builder talks to (a chat, a build) checks once its id is valid:
// an open project (its error), then the session limit. Answers the start's ticket, taken before
// anything of the project is read: the project's repository is read through it.
Result<StartTicket> interactive_session_ticket(state::AppState& state);

// Another running instance of the program on this repository (a second window) that announces an
// agent of its own at work on the task or chat `id`: a second agent beside it would share its
// worktree, record or conversation, each undoing the other's work.
std::optional<presence::PeerAtWork> peer_window_at_work(state::AppState& state, const std::filesystem::path& repo,
                                                        const std::string& id, presence::AtWork kind);

// Starts a session the builder talks to: `launch` says where and how it runs; this adds what every
// such session shares (up to 200 turns, the local MCP server, the resume id, an interactive
// terminal, no second start after a failure), then emits `event` {`id_key`: the launch's task id,
// "sessionId"}. `ticket`: interactive_session_ticket's. Answers the session id;
// spawn_and_register_stage_agent's errors.
Result<std::string> start_interactive_session(std::shared_ptr<platform::shell::AppHandle> app, StartTicket ticket,
                                              state::StageLaunch launch, std::optional<std::string> resume,
                                              std::string_view event, std::string_view id_key);

}  // namespace quorvel::agents
