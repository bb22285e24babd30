#include "backlog/starter.hpp"

#include <algorithm>

#include "backlog/rules.hpp"
#include "backlog/store.hpp"
#include "util/utf8.hpp"

namespace quorvel::backlog {

Result<BacklogItem> create_starter_item_in_dir(const std::filesystem::path& folder, const std::string& title,
                                               const std::string& brief, const std::string& type,
                                               const std::optional<std::string>& area) {
  QV_TRY(ensure_folder(folder));
  const std::string trimmed_title = util::trim_copy(title);
  const std::string now = now_iso8601();
  BacklogItem item;
  item.raw_text = util::trim_copy(brief);
  item.title = cut_title(trimmed_title);
  item.type = normalise_type(type);
  item.labels = {"starter"};
  item.grooming_status = "completed";
  item.created_at = now;
  item.groomed_at = now;
  if (area) {
    std::string module = util::trim_copy(*area);
    if (!module.empty()) item.module = std::move(module);
  }
  // The starter file is consumed only after all its items are written, so a hand-on stopped
  // part-way runs again whole: the ones it made then are not made twice.
  for (BacklogItem& existing : list_items_in_dir(folder)) {
    const bool starter = std::find(existing.labels.begin(), existing.labels.end(), "starter") != existing.labels.end();
    if (starter && existing.title == item.title && existing.raw_text == item.raw_text) return std::move(existing);
  }
  return create_item_file(folder, slug_from_text(trimmed_title), std::move(item), "Failed to write starter backlog item");
}

}  // namespace quorvel::backlog
