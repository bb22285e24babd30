#pragma once

// Reading a task's newest agent log for a client: the file chosen by modification time, read
// within a size cap, terminal control sequences removed, optionally only its last lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/terminal_text.hpp"

namespace quorvel::mcp::tools {

// Larger logs are refused rather than read whole into memory and sent in one answer.
inline constexpr std::size_t kAgentLogMaxBytes = 16 * 1024 * 1024;

// Terminal control sequences are removed as util::strip_terminal_sequences does.
using util::strip_terminal_sequences;

// The last `count` lines of the text joined with line feeds (no line feed after the last); a
// final line feed does not open an empty line.
std::string last_lines(std::string_view text, std::uint64_t count);

// The number of lines by the same rule (empty text: 0).
std::size_t count_lines(std::string_view text);

}  // namespace quorvel::mcp::tools
