#pragma once

// The agent CLI's version and the minimum the program works with. Agent sessions refuse to start
// a CLI that is known to be older.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::agents {

inline constexpr const char* MIN_CLAUDE_VERSION = "2.1.98";

// How long `claude --version` may take. A CLI that hangs there (or waits for an answer to a
// question) would otherwise hold up every check and stage start that asks for the version.
inline constexpr std::chrono::seconds kClaudeVersionLimit{10};

// Runs `claude --version`; the first line of its output, trimmed, or none when the program cannot
// run, fails, prints nothing or has not finished within `limit` (it is then ended).
std::optional<std::string> detect_claude_code_version(std::chrono::milliseconds limit = kClaudeVersionLimit);

// The leading major.minor.patch of a version text ("2.1.98 (Claude Code)" -> 2, 1, 98), or none.
std::optional<std::array<std::uint64_t, 3>> parse_version_triple(std::string_view text);

// Success for an absent or unparsable version and for MIN_CLAUDE_VERSION or later; otherwise
// "Claude Code {v} is too old for quorvel, which needs version 2.1.98 or newer. Update Claude Code
// by running `claude update` in your terminal, then re-check."
Status gate_claude_version(const std::optional<std::string>& version);

}  // namespace quorvel::agents
