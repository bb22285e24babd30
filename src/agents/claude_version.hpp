#pragma once

// The agent CLI's version and the minimum the program works with. Agent sessions refuse to start
// a CLI that is known to be older.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::agents {

inline constexpr const char* MIN_CLAUDE_VERSION = "2.1.98";

// Runs `claude --version`; the first line of its output, trimmed, or none when the program cannot
// run, fails or prints nothing.
std::optional<std::string> detect_claude_code_version();

// The leading major.minor.patch of a version text ("2.1.98 (Claude Code)" -> 2, 1, 98), or none.
std::optional<std::array<std::uint64_t, 3>> parse_version_triple(std::string_view text);

// Success for an absent or unparsable version and for MIN_CLAUDE_VERSION or later; otherwise
// "Claude Code {v} is too old for quorvel, which needs version 2.1.98 or newer. Update Claude Code
// by running `claude update` in your terminal, then re-check."
Status gate_claude_version(const std::optional<std::string>& version);

}  // namespace quorvel::agents
