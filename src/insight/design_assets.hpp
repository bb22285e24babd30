#pragma once

// The visual artifacts of a task's design stage, lying directly in its folder
// `.quorvel/tasks/<taskId>/`: PNG exports and single-file HTML mockups. Both names must pass a
// strict allow-list, so an argument can name nothing but such a file in a task folder, and the
// file must really (links resolved) lie in that folder.
//
// A mockup is agent-written HTML: the page shows it only inside a sandboxed frame without script
// access to the page or its bridge.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::insight {

inline constexpr std::uintmax_t kMaxDesignAssetBytes = 5'242'880;
inline constexpr std::uintmax_t kMaxMockupBytes = 2'097'152;

bool is_safe_task_id(std::string_view id);
bool is_safe_design_asset_filename(std::string_view name);  // ends with ".png", any case
bool is_safe_mockup_filename(std::string_view name);        // ends with ".html", any case

// Sorted by bytes. Errors: "Invalid task id", "Failed to list task folder: {}". A missing task
// folder lists as empty.
Result<std::vector<std::string>> list_design_assets(const std::filesystem::path& repo, const std::string& task_id);

// "data:image/png;base64," and the file's bytes. Errors: "Invalid task id", "Invalid filename",
// "Asset not found: {}", "Path is a directory", "Cannot read file metadata: {}",
// "Asset too large (exceeds 5 MB limit)", "Failed to read asset: {}".
Result<std::string> read_design_asset(const std::filesystem::path& repo, const std::string& task_id,
                                      const std::string& filename);

// The mockup's text. Errors as the asset's, with "Mockup not found: {}", "Mockup too large
// (exceeds 2 MB limit)" and "Failed to read mockup: {}".
Result<std::string> read_design_mockup(const std::filesystem::path& repo, const std::string& task_id,
                                       const std::string& filename);

}  // namespace quorvel::insight
