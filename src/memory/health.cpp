/*
 * Builds the memory health report by counting the store's entries per category and adding
 * consolidation data from `project.json`. get_memory_health first lays out one zeroed row per
 * category in a fixed order, then walks the entries once to fill rows and totals. to_json turns
 * the result into the reply, keeping the order in which keys are inserted.
 */
#include "memory/health.hpp"

#include <algorithm>
#include <limits>

#include "memory/categories.hpp"
#include "memory/store.hpp"

namespace quorvel::memory::health {

namespace {

// Categories as the health report lists them: workflows before decisions.
constexpr std::string_view kHealthOrder[] = {"tech-stack", "convention", "pattern",  "preference",  "correction",
                                             "workflow",   "decision",   "mistake",  "anti-pattern"};

}  // namespace

Result<MemoryHealth> get_memory_health(const std::filesystem::path& repo) {
  QV_TRY_ASSIGN(store::StoreContents contents, store::read_store(repo));
  const std::vector<store::MemoryEntry>& entries = contents.entries;
  MemoryHealth h;
  // Clamped before the cast, since a larger size_t would otherwise wrap to a small number.
  h.unreadable_lines = static_cast<std::uint32_t>(
      std::min<std::size_t>(contents.unreadable.size(), std::numeric_limits<std::uint32_t>::max()));
  for (std::string_view name : kHealthOrder) {
    // The result is dereferenced directly, so every name in kHealthOrder must be one that
    // find_category knows.
    const CategoryInfo* c = find_category(name);
    h.categories.push_back({std::string(c->category), std::string(c->label), std::string(c->file), 0, 0, c->soft_target});
  }
  for (const store::MemoryEntry& e : entries) {
    // Totals are raised before the category is matched, so an entry whose category is not in the
    // list counts here but in no row, and the rows can add up to less than the totals.
    auto& total = e.archived ? h.total_archived : h.total_active;
    total = store::saturating_add(total, 1);
    for (CategoryHealth& c : h.categories) {
      if (c.category != e.category) continue;
      auto& count = e.archived ? c.count_archived : c.count_active;
      count = store::saturating_add(count, 1);
    }
  }
  const meta::ProjectMemoryMeta m = meta::read_project_json(repo);
  h.tasks_since_consolidation = m.tasks_since_consolidation;
  // Walks from the last row back and stops at the first that reads as a summary: if the last of
  // three rows is malformed, the second is reported.
  for (auto row = m.consolidation_history.rbegin(); row != m.consolidation_history.rend(); ++row)
    if ((h.last_consolidation = meta::read_summary(*row))) break;
  return h;
}

nlohmann::ordered_json to_json(const MemoryHealth& h) {
  nlohmann::ordered_json j;
  j["categories"] = nlohmann::ordered_json::array();
  for (const CategoryHealth& c : h.categories)
    j["categories"].push_back({{"category", c.category},
                               {"categoryLabel", c.category_label},
                               {"file", c.file},
                               {"countActive", c.count_active},
                               {"countArchived", c.count_archived},
                               {"softTarget", c.soft_target}});
  // The key is left out, not set to null, when no history row could be read.
  if (h.last_consolidation) j["lastConsolidation"] = meta::summary_to_json(*h.last_consolidation);
  j["tasksSinceConsolidation"] = h.tasks_since_consolidation;
  j["totalActive"] = h.total_active;
  j["totalArchived"] = h.total_archived;
  j["unreadableLines"] = h.unreadable_lines;
  return j;
}

}  // namespace quorvel::memory::health
