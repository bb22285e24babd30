#pragma once

// Whether the project can publish to its origin remote: git present and recent enough, an origin
// configured, the remote answering with the builder's credentials, a push allowed. Also the small
// tools the rest of the sync shares: a remote git call under a deadline, the classification of a
// failed push's error output, and timestamps.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/state.hpp"
#include "util/time.hpp"

namespace quorvel::sync::readiness {

// The wall clock; tests pass a fixed one.
using WallClock = std::function<util::SysTime()>;

// "2025-03-01T09:30:00Z": UTC, whole seconds.
std::string iso_seconds(util::SysTime t);
std::string now_iso();

struct GitVersion {
  std::optional<std::uint32_t> major;  // none: the version could not be read
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};

// Reads the first line of `git --version` ("git version 2.39.5 (Apple Git-154)").
GitVersion parse_git_version(std::string_view first_line);

// How a remote git call under the deadline ended.
struct TimedRun {
  enum class Kind { Success, Failed, TimedOut, SpawnFailed };
  Kind kind = Kind::SpawnFailed;
  std::string error_output;  // Failed: standard error, trimmed; empty when it was not UTF-8
};

inline constexpr std::chrono::milliseconds kProbeDeadline{5000};

// Runs `git <args>` in `repo` with terminal prompts off. Past the deadline the whole process group
// is ended and the result is TimedOut.
TimedRun run_with_timeout(const std::filesystem::path& repo, std::vector<std::string> args,
                          std::chrono::milliseconds deadline = kProbeDeadline);

enum class PushErrorClass { AuthFailure, PermissionDenied, Neither };

// Sorts a git error text: permission denied first ("denied to", "not allowed to push",
// "read-only", "protected branch"), then authentication failures. The HTTP codes 401 and 403
// count only as words of their own, never inside an address or a repository name.
PushErrorClass classify_push_stderr(std::string_view text);

struct ProbeOptions {
  std::chrono::milliseconds deadline = kProbeDeadline;
  WallClock now;  // empty: the system clock
};

// Runs the four probes and returns the report; never fails. A check counts only once the one
// before it passed (the later ones are then skipped); the git runs of two neighbouring checks
// overlap. A branch that is not a safe branch name counts as none.
state::ReadinessReport run_readiness_probes_with_base(const std::filesystem::path& repo,
                                                      const std::optional<std::string>& branch,
                                                      const ProbeOptions& options = {});

}  // namespace quorvel::sync::readiness
