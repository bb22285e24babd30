#pragma once

// Text shown in a terminal, read back as plain text.

#include <string>
#include <string_view>

namespace quorvel::util {

// Drops carriage returns and terminal escape sequences: an operating-system command (ESC "]" up
// to BEL or ESC "\"), a control sequence (ESC "[" up to the first ASCII letter), and ESC with the
// character after it. An unterminated sequence drops the rest of the text.
std::string strip_terminal_sequences(std::string_view text);

// The text as a terminal shows it, letter for letter, for a line written to standard error that
// carries what someone else wrote (a committed file's name, a record's id, a line of a file): each
// control character (C0, DEL, C1), which the terminal would act on instead of showing, becomes
// "?", and bytes that are not UTF-8 become U+FFFD. So a committed name can neither drive the
// builder's terminal (titles, clipboard, clearing the screen) nor break the line it is printed on.
std::string printable_text(std::string_view text);

}  // namespace quorvel::util
