#pragma once

// Reading a task's newest agent log for a client: the file chosen by modification time, read
// within a size cap, terminal control sequences removed, optionally only its last lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::mcp::tools {

// Larger logs are refused rather than read whole into memory and sent in one answer.
inline constexpr std::size_t kAgentLogMaxBytes = 16 * 1024 * 1024;

// Drops carriage returns and terminal escape sequences: an operating-system command (ESC "]" up
// to BEL or ESC "\"), a control sequence (ESC "[" up to the first ASCII letter), and ESC with the
// character after it. An unterminated sequence drops the rest of the text.
std::string strip_terminal_sequences(std::string_view text);

// The last `count` lines of the text joined with line feeds (no line feed after the last); a
// final line feed does not open an empty line.
std::string last_lines(std::string_view text, std::uint64_t count);

// The number of lines by the same rule (empty text: 0).
std::size_t count_lines(std::string_view text);

}  // namespace quorvel::mcp::tools
