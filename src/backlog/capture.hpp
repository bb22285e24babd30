#pragma once

// Capturing an idea: the builder's pasted text becomes a new "pending" item of type "task",
// titled by its first non-blank line.

#include <filesystem>
#include <string>
#include <string_view>

#include "backlog/item.hpp"
#include "util/result.hpp"

namespace quorvel::backlog {

// The first line that is not blank, trimmed and cut to 80 characters; empty when there is none.
std::string title_from_text(std::string_view text);

// Writes the new item (the folder created when missing); the item as written. Errors:
// "Cannot create a backlog item from empty text", "Failed to create backlog directory: {}",
// serialize_item's, "Failed to write backlog item: {}".
Result<BacklogItem> capture_item_in_dir(const std::filesystem::path& folder, const std::string& raw_text);

}  // namespace quorvel::backlog
