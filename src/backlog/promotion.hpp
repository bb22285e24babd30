#pragma once

// Promotion turns a backlog item into a task. The item stays in the backlog and records the task
// it became, which also keeps it from being promoted twice.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "backlog/item.hpp"
#include "util/result.hpp"

namespace quorvel::backlog {

// What the new task is made from.
struct PromotionTask {
  std::string item_id;      // the task's source id
  std::string title;        // the item's title as stored (it may be empty)
  std::string type;         // the item's type unchanged
  std::string description;  // promotion_description
};

// "Promoted from backlog item `{id}`.", the epic, module and labels when set, then
// "Original paste from the builder:" and each line of the raw text quoted with "> ".
std::string promotion_description(const BacklogItem& item);

// Makes the task (or finds the one an interrupted promotion of this item made); its id.
using MakeTask = std::function<Result<std::string>(const PromotionTask&)>;

// Reads the item, refuses one already promoted, makes the task, then records its id in the item
// read afresh; no other promotion of the project's items, in this window or another, runs
// meanwhile (lock_across_windows), so two of one item make one task. Errors: read_item_in_dir's,
// "Backlog item already promoted to task {}", the task maker's (nothing else has happened), and,
// after the task exists, read_item_in_dir's, serialize_item's or "Failed to write backlog item
// after promotion: {}". The new task's id.
Result<std::string> promote_item_in_dir(const std::filesystem::path& folder, std::string_view id,
                                        const MakeTask& make_task);

}  // namespace quorvel::backlog
