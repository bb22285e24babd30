#pragma once

// The builder's telemetry choices, kept per user in `preferences.yaml`: whether usage is shared at
// all (off until the builder turns it on), the mode ("standard", or "minimal": only session start,
// session end and version updates) and whether session recordings are allowed.

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace quorvel::telemetry::preferences {

inline constexpr const char* kFileName = "preferences.yaml";
inline constexpr const char* default_mode() { return "standard"; }

struct Preferences {
  std::string mode = default_mode();  // "standard" or "minimal"; any other text counts as standard
  bool session_recording = true;
  bool share_usage = false;  // nothing leaves the machine until the builder chooses to share

  bool minimal() const { return mode == "minimal"; }

  // The file in `home_dir`; the defaults when it is missing or cannot be used (not a mapping, a
  // value of the wrong type, a key given twice). A missing key takes its default. Never fails.
  static Preferences load(const std::filesystem::path& home_dir);
  // Rewrites the file whole, under the per-user lock. Errors: "Failed to create {dir}: {}",
  // "Failed to write preferences.yaml: {}".
  Status save(const std::filesystem::path& home_dir) const;

  bool operator==(const Preferences&) const = default;
};

}  // namespace quorvel::telemetry::preferences
