#pragma once

// The builder's checks of the agent CLI `claude`: is it on the PATH, which version does it report
// and is that new enough, is it signed in. Every check starts its child afresh and never fails:
// a missing or broken CLI only shows in the answer.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::insight {

// `which claude` exits with status 0; when it does not at first, after PATH has taken in the
// agent CLI's install folders that exist and the login shell's PATH as it is now.
bool check_claude_installed();

enum class ClaudeVersionVerdict { Ok, TooOld, Unknown };

struct ClaudeVersionCheck {
  ClaudeVersionVerdict verdict = ClaudeVersionVerdict::Unknown;
  std::optional<std::string> installed;  // the first line of `claude --version`, as detected
  std::string minimum;                   // the oldest accepted version

  nlohmann::ordered_json to_json() const;  // {"verdict": "ok"|"tooOld"|"unknown", "installed", "minimum"}
};

// The verdict for a detected version text (none: "unknown").
ClaudeVersionCheck version_check_of(const std::optional<std::string>& installed);
ClaudeVersionCheck check_claude_version();

struct ClaudeAuthCheck {
  bool authenticated = false;
  std::string reason;                 // "ok", "spawn_failed", "timeout", "unauthenticated", "unknown"
  std::optional<std::string> detail;  // what the builder is shown; none only for "ok"

  nlohmann::ordered_json to_json() const;  // {"authenticated", "reason", "detail"}
};

inline constexpr std::chrono::seconds kSignInProbeLimit{60};

// Runs `claude -p ping --output-format text --max-turns 1` in `cwd` ("." when empty). Its output
// is drained while it runs, and at the time limit its whole process group is ended.
ClaudeAuthCheck probe_claude_auth(const std::filesystem::path& cwd,
                                  std::chrono::milliseconds limit = kSignInProbeLimit);

// Trimmed; a text over 400 bytes becomes "…" and its last 400 bytes, the cut moved forward to the
// next character boundary.
std::string truncate_tail(std::string_view text);

}  // namespace quorvel::insight
