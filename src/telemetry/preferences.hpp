#pragma once

// The builder's telemetry choices, kept per user in `preferences.yaml`: the mode ("standard", or
// "minimal": only session start, session end and version updates), whether session recordings
// are allowed, and whether usage is shared at all (`share_usage`, off until the builder sets it).

#include <filesystem>

#include "telemetry/telemetry.hpp"
#include "util/result.hpp"

namespace quorvel::telemetry::preferences {

inline constexpr const char* kFileName = "preferences.yaml";
inline constexpr const char* default_mode() { return "standard"; }

// Any mode other than "minimal" counts as standard.
inline bool minimal(const Preferences& p) { return p.mode == "minimal"; }

struct Stored {
  Preferences preferences;
  bool share_usage = false;  // nothing leaves the machine until the builder chooses to share
};

// The file in `home_dir`; the defaults when it is missing or cannot be used (not a mapping, a
// value of the wrong type, a key given twice). A missing key takes its default. Never fails.
Stored load(const std::filesystem::path& home_dir);

// Rewrites the file whole (keeping the stored `share_usage`), under the per-user lock. Errors:
// "Failed to create {dir}: {}", "Failed to write preferences.yaml: {}".
Status save(const Preferences& preferences, const std::filesystem::path& home_dir);

}  // namespace quorvel::telemetry::preferences
