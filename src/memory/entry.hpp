#pragma once

// One memory entry: a line of `.quorvel/memory/entries.jsonl`.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::memory::store {

struct MemoryEntry {
  std::string id;            // upper-case ULID
  std::string category;
  std::string summary;
  std::string content;
  float importance = 0.5f;   // 0.0 to 1.0 when set by the store
  std::string source_task_id;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_used_at;
  std::uint32_t use_count = 0;
  bool archived = false;
  std::optional<std::string> supersedes;
  std::optional<std::string> superseded_by;
  std::uint32_t helpful_count = 0;
  std::uint32_t noise_count = 0;
  std::uint32_t misleading_count = 0;

  bool operator==(const MemoryEntry&) const = default;
};

// Reads one line (exactly one JSON object). Unknown keys are skipped, null for an optional key
// is absent, a missing required key or a wrong type fails with the reader's message. An
// importance that does not fit a finite 32-bit float is clamped into 0.0 to 1.0 (NaN: 0.5), so
// it can never be written back as something JSON cannot hold.
Result<MemoryEntry> parse_entry(std::string_view line);
// The same through the general JSON reader only (what the quick scan must agree with).
Result<MemoryEntry> parse_entry_strict(std::string_view line);

// The compact JSON line (no line feed): keys in file order, the three optional keys left out
// when absent, importance as the shortest decimal that reads back as the same 32-bit value.
std::string serialize_entry(const MemoryEntry& entry);
// Appends the same text to `out`.
void append_entry_json(std::string& out, const MemoryEntry& entry);

// The same object as a JSON value for the page (keys in file order).
nlohmann::ordered_json entry_to_json(const MemoryEntry& entry);

// The shortest decimal text of a 32-bit float that reads back as it ("0.7", "1.0", "0.25").
std::string format_f32(float value);

// 0.5 for NaN, else clamped into 0.0 to 1.0: every importance the store sets.
float clamp_importance(float value);

}  // namespace quorvel::memory::store
