#pragma once

// Text shown in a terminal, read back as plain text.

#include <string>
#include <string_view>

namespace quorvel::util {

// Drops carriage returns and terminal escape sequences: an operating-system command (ESC "]" up
// to BEL or ESC "\"), a control sequence (ESC "[" up to the first ASCII letter), and ESC with the
// character after it. An unterminated sequence drops the rest of the text.
std::string strip_terminal_sequences(std::string_view text);

}  // namespace quorvel::util
