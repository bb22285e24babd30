#pragma once

#include <string>
#include <string_view>

namespace quorvel::util {

// Standard Base64 (RFC 4648: "+", "/", "=" padding), no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace quorvel::util
