#pragma once

// Starting (or resuming) the agent behind a chat: the agent CLI in plan mode in the repository
// root, with the built-in chat prompt, the project profile and memory, and no editing, shell or
// task tools. Every start makes a new session; a running one is never reused or stopped. The
// chat record is neither read nor written: the page stores the returned session id itself.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::agents::chats {

struct StartChatSessionResponse {
  std::string session_id;  // "sessionId"
  std::string chat_id;     // "chatId", as passed
};

nlohmann::ordered_json to_json(const StartChatSessionResponse& response);

// Errors, in the order checked: "chat_id must not be empty", "invalid chat_id: {}", the open-project
// error, "Failed to lock PTY manager: {}", "Concurrency limit reached: ...", "No embedded agent prompt
// for 'chat'", and the start and registration errors of the terminal layer. A blank resume id
// starts a new conversation. Emits "quorvel:chat-started" {"chatId", "sessionId"}.
Result<StartChatSessionResponse> start_chat_session_core(std::shared_ptr<platform::shell::AppHandle> app,
                                                         const std::string& chat_id,
                                                         const std::optional<std::string>& resume_session_id);

}  // namespace quorvel::agents::chats
