#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::util {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD (one replacement for each
// maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// Decodes the code point starting at `pos`: returns its length in bytes and sets `code_point`, or
// returns 0 when the bytes there are not well-formed UTF-8 (overlong forms and surrogates count as
// ill-formed). `pos` must be inside `bytes`.
std::size_t decode_utf8(std::string_view bytes, std::size_t pos, char32_t& code_point);

// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values beyond U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// Number of characters (code points); each ill-formed subpart counts as one, as `lossy_utf8`
// would replace it.
std::size_t char_count(std::string_view text);
// The text's first `count` characters (counted as `char_count` counts them).
std::string_view first_chars(std::string_view text, std::size_t count);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// Trims Unicode white space (as Unicode's White_Space property) at both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string trim_copy(std::string_view text);

// Trims ASCII white space only: space, tab, line feed, form feed and carriage return.
std::string_view trim_ascii(std::string_view text);

// A copy with the ASCII letters A-Z lower-cased; every other byte unchanged.
std::string lower_ascii(std::string_view text);
// The same with a-z upper-cased.
std::string upper_ascii(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace quorvel::util
