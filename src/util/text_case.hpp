#pragma once

// Full Unicode lower case, independent of the machine's locale (ASCII text takes a fast path).

#include <string>
#include <string_view>

namespace quorvel::util {

std::string unicode_lower(std::string_view text);

}  // namespace quorvel::util
