#pragma once

// What grooming writes into an item: its status, its error, when it was groomed and its events
// (the newest 10 kept). Each operation reads the item, changes it and rewrites the file; none
// commits or tells the page (their callers do).

#include <filesystem>
#include <string>
#include <string_view>

#include "backlog/item.hpp"
#include "util/result.hpp"

namespace quorvel::backlog {

// Status "completed", no error, groomed now, a "grooming_completed" event with the summary
// (whatever the status was before). Errors: validate_item_id's, read_item_in_dir's,
// serialize_item's, "Failed to write backlog item {id}: {cause}".
Result<BacklogItem> complete_grooming_in_dir(const std::filesystem::path& folder, std::string_view id,
                                             const std::string& summary);

// Status "failed" with the error, a "grooming_failed" event; "groomedAt" unchanged. Errors as above.
Result<BacklogItem> mark_grooming_failed_in_dir(const std::filesystem::path& folder, std::string_view id,
                                                const std::string& error);

// A groomer is about to start: status "running", no error, a "grooming_started" event.
Result<BacklogItem> mark_grooming_running_in_dir(const std::filesystem::path& folder, std::string_view id);

// Back to "pending" with no error, no event: after a groomer failed to start ("Failed to write
// backlog item {id}: {}"), or for a re-groom ("Failed to reset backlog item for re-groom: {}").
enum class PendingReason { StartFailed, Regroom };
Result<BacklogItem> mark_grooming_pending_in_dir(const std::filesystem::path& folder, std::string_view id,
                                                 PendingReason reason);

}  // namespace quorvel::backlog
