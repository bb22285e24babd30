#pragma once

// The memory usage log: which entries went into which agent prompt. Folded into the entries'
// useCount and lastUsedAt every 25 records a process appends for a repository.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::memory::usage {

struct UsageRecord {
  std::string entry_id;
  std::string task_id;
  std::string stage;
  std::string timestamp;  // "%Y-%m-%dT%H:%M:%SZ"
};

// Appends the records (rotating a log over 10 MiB first) and sweeps when this process's count for
// the repository reaches a multiple of 25; a failed sweep or rotation is only logged. Errors:
// "Failed to create memory dir: {}", "Failed to open usage.log.jsonl: {}", "Failed to write
// usage.log.jsonl: {}".
// `in_background`: a due sweep runs on the background sweep thread instead of the caller's
// (the prompt builder's choice: an agent's start does not wait for the store to be rewritten).
Status record_reads(const std::filesystem::path& repo, const std::vector<UsageRecord>& records,
                    bool in_background = false);

// Every readable record, the rotated file's first. Error: "Failed to read {path}: {}".
Result<std::vector<UsageRecord>> read_all_records(const std::filesystem::path& repo);

// At the project's open: a sweep of the reads that a kill stopped between the entries' counts
// and the cursor is settled (activity_log::finish_interrupted_sweep).
Status finish_interrupted_sweep(const std::filesystem::path& repo);

// At most `limit` records, newest first (equal timestamps keep file order).
Result<std::vector<UsageRecord>> recent_reads(const std::filesystem::path& repo, std::size_t limit);

Result<UsageRecord> parse_record(std::string_view line);
std::string serialize_record(const UsageRecord& record);
nlohmann::ordered_json record_to_json(const UsageRecord& record);

}  // namespace quorvel::memory::usage
