/*
 * Turns pasted text into a new backlog item file. Blank text is refused before the folder is
 * created, so a failed capture leaves nothing behind; the title and the file's slug both derive
 * from the same raw text, which is itself stored untrimmed.
 */
#include "backlog/capture.hpp"

#include "backlog/rules.hpp"
#include "backlog/store.hpp"
#include "util/utf8.hpp"

namespace quorvel::backlog {

std::string title_from_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const std::string_view trimmed = util::trim(line); !trimmed.empty()) return cut_title(trimmed);
    if (end == std::string_view::npos) break;
    // Reached for blank lines only: "\n  \nFix" drops two lines here, then yields "Fix".
    text.remove_prefix(end + 1);
  }
  return "";
}

Result<BacklogItem> capture_item_in_dir(const std::filesystem::path& folder, const std::string& raw_text) {
  if (util::trim(raw_text).empty()) return fail("Cannot create a backlog item from empty text");
  QV_TRY(ensure_folder(folder));
  BacklogItem item;
  item.raw_text = raw_text;
  item.title = title_from_text(raw_text);
  item.type = "task";
  item.grooming_status = "pending";
  item.created_at = now_iso8601();
  return create_item_file(folder, slug_from_text(raw_text), std::move(item), "Failed to write backlog item");
}

}  // namespace quorvel::backlog
