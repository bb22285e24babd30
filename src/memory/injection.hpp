#pragma once

// The project-memory section of agent prompts.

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

// The "## Project Memory" section for an agent of `stage` on `task_id`, made of the active
// entries of the listed files in list order, or nothing when no entry is selected. The memory
// store is not built yet, so a project has no entries and this gives nothing; callers already
// treat that as the correct, empty answer.
Result<std::optional<std::string>> read_for_injection(const std::filesystem::path& repo, std::string_view task_id,
                                                      std::string_view stage,
                                                      const std::vector<MemoryFileLabel>& files);

}  // namespace quorvel::memory
