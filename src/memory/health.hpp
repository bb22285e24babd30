#pragma once

// How full each memory category is, and when memory was last consolidated.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "memory/meta.hpp"
#include "util/result.hpp"

namespace quorvel::memory::health {

struct CategoryHealth {
  std::string category;
  std::string category_label;
  std::string file;
  std::uint32_t count_active = 0;
  std::uint32_t count_archived = 0;
  std::uint32_t soft_target = 0;
};

struct MemoryHealth {
  std::vector<CategoryHealth> categories;  // always the nine
  std::optional<meta::ConsolidationSummary> last_consolidation;
  std::uint32_t tasks_since_consolidation = 0;
  std::uint32_t total_active = 0;
  std::uint32_t total_archived = 0;
  // Lines of entries.jsonl that do not read as entries (not UTF-8, or not an entry): skipped,
  // and kept as they are by every rewrite.
  std::uint32_t unreadable_lines = 0;
};

// Error: the store's read error.
Result<MemoryHealth> get_memory_health(const std::filesystem::path& repo);

nlohmann::ordered_json to_json(const MemoryHealth& health);

}  // namespace quorvel::memory::health
