#pragma once

// Terminal sessions (agents and run terminals) as the builder drives them: raw input, resize,
// interjection, listing, run-terminal replay, abort, and starting a task's run terminal with a
// suggested run command, over the session registry the application state holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/start_stage_response.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "state/pty_manager.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

// Blocking pool. Breadcrumb "abort_stage: {id}" (category "pty"), then `state::abort_session`
// under the registry lock. "Session not found: {}"; a session no longer running is success.
Status abort_stage(const std::string& session_id, platform::shell::AppHandle& app);

// Writes the data's bytes unchanged (keystrokes from the page's terminal), then flushes.
// "Failed to lock PTY writer: {}", "Failed to write to PTY: {}", "Failed to flush PTY: {}".
Status pty_write(const std::string& session_id, const std::string& data, state::AppState& state);

// Sets the terminal to `rows` x `cols` (pixel sizes 0). "Failed to lock PTY master: {}",
// "Failed to resize PTY: {}".
Status pty_resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows, state::AppState& state);

// Types the builder's message as one bracketed paste (cleaned of paste markers and control
// characters), waits 50 ms and sends Enter, holding the registry and writer locks throughout.
// "Message cannot be empty", "Failed to write to PTY: {}".
Status interject_stage(const std::string& session_id, const std::string& message, state::AppState& state);

// Every registered session, in the registry's order.
Result<std::vector<state::PtySessionInfo>> list_pty_sessions(state::AppState& state);

// The run terminal's scrollback as padded standard Base64; "" for an unknown id or a session
// without scrollback. "Failed to lock run output history: {}".
Result<std::string> replay_run_terminal(const std::string& session_id, state::AppState& state);

// Blocking pool. The task's running run terminal when it has one, else a new one (the builder's
// shell in the task's working directory, `command` typed in), registered and announced with
// "quorvel:run-terminal-started". Errors: the repository-path errors, "Invalid task ID: {}",
// "Task directory not found: {}", the state.json reading errors, the spawn errors, the registry's.
Result<StartStageResponse> start_run_terminal(const std::string& task_id, const std::string& command,
                                              std::shared_ptr<platform::shell::AppHandle> app);

// Blocking pool. The run command detected in the task's working directory (the repository root
// when the task or its state cannot be read), or none.
Result<std::optional<std::string>> suggest_run_command(const std::string& task_id, platform::shell::AppHandle& app);

}  // namespace quorvel::agents
