#pragma once

// `.quorvel/memory/project.json`: everything about a project's memory that is not an entry (the
// consolidation counter and history, failed consolidation starts, the logs' sweep cursors, the
// rendered files' hashes and their outside edits, the legacy migration). Every user reads the
// whole record, changes its own keys and writes it whole, under the project's memory lock
// (`update_project_json`).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::memory::meta {

struct ConsolidationSummary {
  std::string task_id;
  std::string timestamp;
  std::uint32_t entries_created = 0;
  std::uint32_t entries_updated = 0;
  std::uint32_t entries_archived = 0;
};

struct ConsolidationFailure {
  std::string id;  // upper-case ULID
  std::string task_id;
  std::string error;
  std::string timestamp;
  bool retried = false;
  bool dismissed = false;
};

struct PendingExternalEdit {
  std::string file;
  std::string detected_at;
  std::optional<std::string> last_known_hash;
  std::string current_hash;
};

struct MemoryMigrationRecord {
  std::string completed_at;
  std::uint32_t migrated_count = 0;
  std::string backup_dir;  // relative to the repository: ".quorvel/memory/.migration-backup/<time>"
};

struct ProjectMemoryMeta {
  std::uint32_t tasks_since_consolidation = 0;
  std::vector<nlohmann::json> consolidation_history;  // rows of any shape, kept as read
  std::vector<nlohmann::json> injection_log;          // retired; written back unchanged
  std::optional<MemoryMigrationRecord> memory_migration;
  std::optional<std::string> usage_sweep_cursor;
  // Records carrying exactly the cursor's timestamp that were counted, so a record logged in the
  // cursor's own second after a sweep is still counted, once.
  std::optional<std::uint32_t> usage_sweep_cursor_count;
  std::optional<std::string> feedback_sweep_cursor;
  std::optional<std::uint32_t> feedback_sweep_cursor_count;
  std::optional<std::vector<ConsolidationFailure>> consolidation_failures;
  std::optional<std::map<std::string, std::string>> last_emit_hashes;
  std::optional<std::vector<PendingExternalEdit>> pending_external_edits;
};

std::filesystem::path project_json_path(const std::filesystem::path& repo);

// The record, or the defaults when the file is missing, unreadable or does not parse as a whole.
ProjectMemoryMeta read_project_json(const std::filesystem::path& repo);

// Replaces the file (pretty JSON, two spaces, no final line feed). A file on disk that does not
// read as metadata (a merge conflict in it, say: it is committed) is first copied aside as
// `project.json.unreadable-<time>`, and the builder is told with "memory:metadata-unreadable"
// {file, copy}. Errors: "Failed to create memory directory: {}", "Failed to serialize
// project.json: {}", "Failed to write project.json: {}".
Status write_project_json(const std::filesystem::path& repo, const ProjectMemoryMeta& meta);

// Read, change, write under the project's memory lock. `change` returns whether to write.
Status update_project_json(const std::filesystem::path& repo, const std::function<bool(ProjectMemoryMeta&)>& change);

// Parsing and printing, for the readers above and for tests.
Result<ProjectMemoryMeta> parse_project_json(std::string_view text);
std::string serialize_project_json(const ProjectMemoryMeta& meta);

// A history row read as a summary (all five keys required); none when it does not read.
std::optional<ConsolidationSummary> read_summary(const nlohmann::json& row);
// The row as stored: keys in alphabetical order.
nlohmann::json summary_row(const ConsolidationSummary& summary);
// The summary for the page: keys in declared order.
nlohmann::ordered_json summary_to_json(const ConsolidationSummary& summary);
nlohmann::ordered_json failure_to_json(const ConsolidationFailure& failure);
nlohmann::ordered_json pending_edit_to_json(const PendingExternalEdit& edit);

}  // namespace quorvel::memory::meta
