#pragma once

// Starter items: the project-profile extraction suggests first pieces of work for a new project.
// Each becomes a backlog item that is born groomed ("completed", labelled "starter"), so grooming
// never picks it up. The caller writes its items one after another, then commits the backlog and
// tells the page once.

#include <filesystem>
#include <optional>
#include <string>

#include "backlog/item.hpp"
#include "util/result.hpp"

namespace quorvel::backlog {

// A starter item of the same title and brief already in the folder is returned as it is: making
// the items again after a stop part-way makes no second one. Errors: "Failed to create backlog
// directory: {}", serialize_item's, "Failed to write starter backlog item: {}".
Result<BacklogItem> create_starter_item_in_dir(const std::filesystem::path& folder, const std::string& title,
                                               const std::string& brief, const std::string& type,
                                               const std::optional<std::string>& area);

}  // namespace quorvel::backlog
