#include "backlog/promotion.hpp"

#include <fmt/format.h>

#include "backlog/store.hpp"
#include "util/state_locks.hpp"

namespace quorvel::backlog {

std::string promotion_description(const BacklogItem& item) {
  std::string out = fmt::format("Promoted from backlog item `{}`.\n\n", item.id);
  bool metadata = false;
  if (item.epic) {
    out += fmt::format("- Epic: {}\n", *item.epic);
    metadata = true;
  }
  if (item.module) {
    out += fmt::format("- Module: {}\n", *item.module);
    metadata = true;
  }
  if (!item.labels.empty()) {
    out += fmt::format("- Labels: {}\n", fmt::join(item.labels, ", "));
    metadata = true;
  }
  if (metadata) out += '\n';
  out += "Original paste from the builder:\n\n";
  std::string_view text = item.raw_text;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "> ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

Result<std::string> promote_item_in_dir(const std::filesystem::path& folder, std::string_view id,
                                        const MakeTask& make_task) {
  // Promotions of the project's items go one at a time across its windows: without it two windows
  // promoting one item at once both find it unpromoted and each make a task. Held only for the
  // promotion's own file work; no other lock is held when it is taken (the item's write, taken
  // within it, comes after it always).
  const auto other_promotions_out = lock_across_windows(folder, util::state_locks::kBacklogPromotions);
  QV_TRY_ASSIGN(const BacklogItem item, read_item_in_dir(folder, id));
  if (item.promoted_task_id) return fail("Backlog item already promoted to task " + *item.promoted_task_id);
  QV_TRY_ASSIGN(const std::string task_id,
                make_task(PromotionTask{std::string(id), item.title, item.type, promotion_description(item)}));
  // Read again: a groomer or another window may have changed the item meanwhile.
  QV_TRY(rewrite_item_in_dir(folder, id, "Failed to write backlog item after promotion", [&](BacklogItem& fresh) -> Result<bool> {
    fresh.promoted_task_id = task_id;
    return true;
  }));
  return task_id;
}

}  // namespace quorvel::backlog
