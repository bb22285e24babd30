/*
 * Gives shells a default output path: bytes become Base64, which fits any JSON string, and go
 * through `emit`.
 */
#include "platform/shell/shell.hpp"

#include "util/base64.hpp"

namespace quorvel::platform::shell {

Status AppHandle::emit_output(std::string_view event, std::string_view session_id, std::string_view bytes) {
  return emit(event, nlohmann::json{{"sessionId", std::string(session_id)}, {"data", util::base64_encode(bytes)}});
}

}  // namespace quorvel::platform::shell
