#pragma once

// Memory kept in the older layout (bullets written straight into the five Markdown files) is
// brought into `entries.jsonl` once: the files are backed up, parsed into entries, and rendered
// anew. The parser reads the older layout and the rendered one alike, so it also takes an edited
// rendered file back into the store.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/entry.hpp"
#include "util/result.hpp"

namespace quorvel::memory::migrator {

struct MigrationReport {
  std::uint32_t parsed = 0;
  std::uint32_t written = 0;
  std::string backup_dir;  // relative to the repository
};

// Nothing (no legacy bullet in any memory file), the report, or an error: "Failed to create
// memory directory: {}", "Failed to create migration backup dir: {}", "Failed to read {}: {}",
// "Failed to back up {}: {}", the store's write error, "Failed to re-emit {}: {}", the metadata's
// write error.
Result<std::optional<MigrationReport>> run(const std::filesystem::path& repo);

// The entries of one memory file's text, in line order; never fails.
std::vector<store::MemoryEntry> parse_file(std::string_view file_name, std::string_view text);

// For text starting "**": the bold text and what follows its closing "**"; none otherwise.
std::optional<std::pair<std::string_view, std::string_view>> extract_bold_prefix(std::string_view text);

}  // namespace quorvel::memory::migrator

namespace quorvel::memory::store {

// Migrates legacy memory once, before anything reads the store: does nothing when
// `entries.jsonl` exists or a migration is recorded. Its error is the migration's.
Status initialize_if_needed(const std::filesystem::path& repo);

}  // namespace quorvel::memory::store
