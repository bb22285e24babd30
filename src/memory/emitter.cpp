#include "memory/emitter.hpp"

#include <algorithm>

#include "memory/categories.hpp"
#include "util/decimal.hpp"

namespace quorvel::memory::emitter {

void append_entry_line(std::string& out, const store::MemoryEntry& e) {
  std::string_view content = e.content;
  if (content.ends_with('.')) content.remove_suffix(1);
  // The exact decimal value of the 32-bit float rounded to one digit, ties to even: 0.85 -> 0.9,
  // 0.25 -> 0.2. Always with a ".": the files are shared and read back by the reload.
  const std::string importance = util::fixed_decimals(e.importance, 1);
  out += "- [";
  out += e.id;
  out += "] **";
  out += e.summary;
  out += "** -- ";
  out += content;
  out += ". [source: ";
  out += e.source_task_id;
  out += ", importance: ";
  out += importance;
  out += ']';
}

std::string format_entry_line(const store::MemoryEntry& entry) {
  std::string out;
  append_entry_line(out, entry);
  return out;
}

void sort_for_display(std::vector<const store::MemoryEntry*>& entries) {
  // Importance is never NaN here: the reader and every setter clamp it.
  std::stable_sort(entries.begin(), entries.end(), [](const store::MemoryEntry* a, const store::MemoryEntry* b) {
    if (a->importance != b->importance) return a->importance > b->importance;
    return a->created_at > b->created_at;
  });
}

std::string render_file(std::span<const store::MemoryEntry> entries, std::string_view file) {
  const MemoryFileInfo* info = find_memory_file(file);
  std::string out(info ? info->heading : "# Memory");
  out += "\n\n";
  if (!info) return out;
  for (const CategoryInfo& category : kCategories) {
    if (category.file != file) continue;
    out += "## ";
    out += category.label;
    out += "\n\n";
    std::vector<const store::MemoryEntry*> shown;
    for (const store::MemoryEntry& e : entries)
      if (!e.archived && e.category == category.category) shown.push_back(&e);
    sort_for_display(shown);
    for (const store::MemoryEntry* e : shown) {
      append_entry_line(out, *e);
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace quorvel::memory::emitter
