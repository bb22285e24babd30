#pragma once

// The memory entry store: `.quorvel/memory/entries.jsonl`, one entry per line in creation
// order. Every change reads the whole file, changes the list, rewrites the file atomically,
// renders the five Markdown files, records their hashes and tells the page
// ("memory:entries-changed"). Nothing here deletes an entry: archiving and superseding keep it.
//
// Every read-change-write holds the project's memory lock (project_lock.hpp); readers need no
// lock, since the file is only ever replaced whole by a rename. A line that does not read as an
// entry is kept verbatim by every rewrite, so a hand edit gone wrong or a merge conflict loses
// nothing.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/entry.hpp"
#include "memory/events.hpp"
#include "util/result.hpp"

namespace quorvel::memory::store {

std::filesystem::path memory_dir(const std::filesystem::path& repo);
std::filesystem::path entries_path(const std::filesystem::path& repo);

// The current UTC time, "%Y-%m-%dT%H:%M:%SZ".
std::string now_iso();

// A line of the file that did not read as an entry, and how many entries came before it.
struct KeptLine {
  std::string text;
  std::size_t position = 0;
};

struct StoreContents {
  std::vector<MemoryEntry> entries;
  std::vector<KeptLine> unreadable;
};

// The file's entries in file order, and its unreadable lines (each logged as the warning
// "[memory] skipping unparseable entries.jsonl line" with its line number). A missing file is an
// empty store. Error: "Failed to read entries.jsonl: {}".
Result<StoreContents> read_store(const std::filesystem::path& repo);
// Replaces the file with the entries and, at their places, the kept lines. Errors: "Failed to
// create memory directory: {}", "Failed to write entries.jsonl.tmp: {}", "Failed to atomically
// rename entries.jsonl: {}".
Status write_store(const std::filesystem::path& repo, const StoreContents& contents);

// All readable entries in file order.
Result<std::vector<MemoryEntry>> read_all_raw(const std::filesystem::path& repo);
// write_store with the unreadable lines the file holds now.
Status write_all_atomic(const std::filesystem::path& repo, const std::vector<MemoryEntry>& entries);

// write_store, then the five rendered files (each replaced atomically) with their hashes
// recorded. Error: the write's, or "Failed to regenerate {}: {}" (later files left as they were).
Status persist(const std::filesystem::path& repo, const StoreContents& contents);

// Renders again each file that still holds what the program last wrote there (its recorded hash)
// but no longer the store's rendering: what a change stopped after it replaced `entries.jsonl` and
// before it rendered the files leaves, which the agents' prompts would otherwise go on reading. A
// file edited outside the program (another hash) is left for the builder to settle. Does nothing
// without `entries.jsonl`. Errors: the store's read error, "Failed to regenerate {}: {}".
Status finish_interrupted_render(const std::filesystem::path& repo);

struct MutationOutcome {
  MemoryEntry entry;
  std::string file;  // the rendered file of its category
};

// Errors: "Unknown memory category: {}", "Memory entry not found: {}", the store's write errors.
// `app` receives "memory:entries-changed" {action, id, file} after a successful change.
Result<MutationOutcome> insert(const EventSink& app, const std::filesystem::path& repo, std::string_view category,
                               float importance, std::string_view summary, std::string_view content,
                               std::string_view source_task_id);
Result<MutationOutcome> update(const EventSink& app, const std::filesystem::path& repo, std::string_view id,
                               std::optional<float> importance, std::optional<std::string_view> summary,
                               std::optional<std::string_view> content);
Result<MutationOutcome> archive(const EventSink& app, const std::filesystem::path& repo, std::string_view id);
Result<MutationOutcome> supersede(const EventSink& app, const std::filesystem::path& repo, std::string_view old_id,
                                  float importance, std::string_view summary, std::string_view content,
                                  std::string_view source_task_id);

struct MemoryEntryView {
  MemoryEntry entry;
  std::string file;
  std::string category_label;
};

// Entries of known categories (archived ones only when asked), importance descending, then
// newest first.
Result<std::vector<MemoryEntryView>> list_all(const std::filesystem::path& repo, bool include_archived);
nlohmann::ordered_json view_to_json(const MemoryEntryView& view);

void emit_changed(const EventSink& app, std::string_view action, std::string_view id, std::string_view file);

// Counters folded in from the logs. Entries whose id is in the table get the counts added
// (saturating); the file is rewritten only when some entry matched. Errors: the store's.
struct FeedbackCounts {
  std::uint32_t helpful = 0;
  std::uint32_t noise = 0;
  std::uint32_t misleading = 0;
};
struct UsageCount {
  std::uint32_t count = 0;
  std::string latest;  // greatest timestamp among the records
};
using FeedbackTable = std::map<std::string, FeedbackCounts>;
using UsageTable = std::map<std::string, UsageCount>;

Status apply_feedback_updates(const std::filesystem::path& repo, const FeedbackTable& table);
// Also moves lastUsedAt forward (never back) to the row's latest.
Status apply_usage_updates(const std::filesystem::path& repo, const UsageTable& table);

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);

}  // namespace quorvel::memory::store
