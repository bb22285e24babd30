#pragma once

// Typing a message into a live agent's terminal on someone's behalf (a change request, the
// builder's interjection, an MCP tool): one bracketed paste, then Enter.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pty.hpp"
#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

inline constexpr std::chrono::milliseconds kFeedbackPause{50};

// The text as it may be pasted: bracketed-paste markers (ESC "[200~", ESC "[201~") and control
// characters other than line feed and tab (C0, DEL, C1) removed, so pasted text can never end the
// paste early or act as keystrokes. Records keep the original text.
std::string clean_pasted_text(std::string_view text);

// Writes ESC "[200~", the cleaned message, ESC "[201~", flushes, sleeps `pause` when given,
// writes a carriage return and flushes. The caller holds the writer's lock (and, when it found
// the session there, the registry lock). The first write or flush error is returned.
Status write_pty_feedback(platform::PtyWriter& writer, std::string_view message,
                          std::optional<std::chrono::milliseconds> pause);

// Finds the task's running agent session (`find_by_task_id`, never a run terminal) under the
// registry lock, releases it, and types the message into the session under its writer lock with
// the 50 ms pause. True when a session received it, false when the task has none running. Errors:
// "Failed to lock PTY manager: {}", the lookup's, "Failed to lock PTY writer: {}", "Failed to write
// feedback to PTY: {}".
Result<bool> write_feedback_to_task_session(state::AppState& state, const std::string& task_id,
                                            std::string_view message);

// Stamps the session's last activity with the current time (the idle limit counts from it).
// Called by whoever types into a session for an agent. False when the id is not registered.
bool touch_session_activity(state::AppState& state, const std::string& session_id);

}  // namespace quorvel::agents
