#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::util {

// Standard Base64 (RFC 4648: "+", "/", "=" padding), no line breaks.
std::string base64_encode(std::string_view bytes);
// The bytes of standard, padded Base64 text; none for anything else (a stray character, a length
// that is not a multiple of 4, misplaced padding).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quorvel::util
