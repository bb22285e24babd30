#pragma once

// The project-memory section of agent prompts: the active entries of the files that suit the
// agent's stage, ranked so the most useful come first, cut at a byte budget, with the injected
// entries recorded in the usage log.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace quorvel::memory {

// A rendered memory file ("project-facts.md", ...) and the label its entries are grouped under.
using MemoryFileLabel = std::pair<std::string_view, std::string_view>;

// Entry lines (each costing its bytes plus one) are included while they fit; the first always is.
inline constexpr std::size_t kInjectionBudget = 12000;

// "## Project Memory" with one "### {label}" block per listed file that has included entries, in
// list order; nothing when no entry is included. Migrates legacy memory first (its outcome is
// ignored). Error: "Failed to read entries.jsonl: {}".
Result<std::optional<std::string>> read_for_injection(const std::filesystem::path& repo, std::string_view task_id,
                                                      std::string_view stage,
                                                      const std::vector<MemoryFileLabel>& files);

}  // namespace quorvel::memory
