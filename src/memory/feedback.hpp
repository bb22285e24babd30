#pragma once

// Agents' ratings of the memory entries in their prompts ("helpful", "noise", "misleading"),
// logged first and folded into the entries' counters every 25 ratings a process logs for a
// repository.

#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::memory::feedback {

struct FeedbackRecord {
  std::string entry_id;
  std::string task_id;
  std::string stage;
  std::string outcome;
  std::string timestamp;  // "%Y-%m-%dT%H:%M:%S.mmmZ"
};

// Appends the ratings and sweeps at every multiple of 25; a failed sweep or rotation is only
// logged. Errors: "Failed to create memory dir: {}", "Failed to open feedback.log.jsonl: {}",
// "Failed to write feedback.log.jsonl: {}".
Status record_feedback(const std::filesystem::path& repo, const std::vector<FeedbackRecord>& records);

// Both log files' readable records, the rotated file's first. Error: "Failed to read {path}: {}".
Result<std::vector<FeedbackRecord>> read_all_records(const std::filesystem::path& repo);

// Folds the ratings past the cursor into the entries and moves the cursor.
Status sweep_into_store(const std::filesystem::path& repo);

// At the project's open: a sweep of the ratings that a kill stopped between the entries' counts
// and the cursor is settled (activity_log::finish_interrupted_sweep).
Status finish_interrupted_sweep(const std::filesystem::path& repo);

// One item of an agent's report: each member present only when it was text.
struct FeedbackItem {
  std::optional<std::string> entry_id;
  std::optional<std::string> outcome;
};

// "Unknown stage: {}. Must be one of: scope, design, architecture, implementation, review, release".
Status check_stage(std::string_view stage);

// Logs the report's ratings of stored entries (the caller holds the memory-store lock) and the
// reply "Recorded {} feedback items ({} unknown IDs skipped)". Items without a usable id or
// outcome, and ids no entry has, are skipped and counted. Errors: the store's read error,
// "Unknown outcome: {}. Must be one of: helpful, noise, misleading" (nothing logged), the log's.
Result<std::string> rate_entries(const std::filesystem::path& repo, std::string_view task_id, std::string_view stage,
                                 const std::vector<FeedbackItem>& items);

Result<FeedbackRecord> parse_record(std::string_view line);
std::string serialize_record(const FeedbackRecord& record);

}  // namespace quorvel::memory::feedback
