#pragma once

#include <string>
#include <string_view>

namespace quorvel::util {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Trims Unicode white space (as Unicode's White_Space property) at both ends.
std::string_view trim(std::string_view text);
std::string trim_copy(std::string_view text);

// Trims ASCII white space only.
std::string_view trim_ascii(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace quorvel::util
