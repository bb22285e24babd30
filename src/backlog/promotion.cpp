#include "backlog/promotion.hpp"

#include <fmt/format.h>

#include "backlog/store.hpp"
#include "observability/log.hpp"
#include "platform/file_lock.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::backlog {

namespace {

// Promotions of a project's items go one at a time across every window on it (each a process of
// its own): one reads the item, makes the task and records it before the next reads. Without it
// two windows promoting one item at once both find it unpromoted and each make a task. Held only
// for the promotion's own file work, and taken while no other lock is held. A lock file that
// cannot be used leaves promotions unguarded, as before; the lock file is never removed (a waiter
// may hold it open).
std::optional<platform::LockFile> hold_promotion_lock(const std::filesystem::path& folder) {
  const std::filesystem::path quorvel = folder.parent_path();
  const std::filesystem::path path = quorvel / ".locks" / "promotion.lock";
  auto held = [&]() -> Result<platform::LockFile> {
    QV_TRY(util::create_dirs_below(quorvel, path.parent_path()));
    QV_TRY_ASSIGN(platform::LockFile file, platform::open_lock_file(path));
    QV_TRY(platform::lock_exclusive(file));
    return file;
  }();
  if (held) return std::move(*held);
  observability::log::warn("quorvel::backlog", "Promotion lock file unavailable; another window may promote the same item at once",
                           {{"path", path.string()}, {"error", held.error()}});
  return std::nullopt;
}

}  // namespace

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
  const std::optional<platform::LockFile> held = hold_promotion_lock(folder);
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
