#pragma once

// The record of one onboarding extraction run (project profile, design system), kept as
// `status.json` beside the run's outputs, and what tells whether the agents' outputs are still
// the generated defaults.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace quorvel::onboarding {

struct ExtractionStatus {
  std::string status = "not_started";  // "running", "completed", "failed"; "not_started" is never written
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> error;
  std::optional<std::string> session_id;

  // {"status", "startedAt", "completedAt", "error", "sessionId"}, absent ones left out.
  nlohmann::ordered_json to_json() const;
  bool operator==(const ExtractionStatus&) const = default;
};

// The event payload: {"status", "error", "sessionId"}, absent ones left out.
nlohmann::ordered_json status_changed_payload(const ExtractionStatus& status);

// UTC now as "2026-03-05T09:04:07Z"; a clock before 1970 reads as 1970-01-01T00:00:00Z.
std::string now_iso8601();

// The record in `file`; {"status": "not_started"} when it is missing, unreadable, not a JSON
// object with a string "status", or has an optional key that is neither a string nor null.
ExtractionStatus read_status_file(const std::filesystem::path& file);

// Replaces `file` atomically with the record (two-space JSON, no final newline).
// Error: the system's text.
Status write_status_file(const std::filesystem::path& file, const ExtractionStatus& status);

// The generated default project profile: `project.md` is unreadable, or one of its first three
// lines holds "> This is a default project profile.".
bool is_default_profile(const std::filesystem::path& quorvel_dir);

// The seed design system: `design-system/design-system.md` is unreadable, or one of its first
// three lines holds "> This is a default template.".
bool is_default_template(const std::filesystem::path& quorvel_dir);

}  // namespace quorvel::onboarding
