/*
 * Chooses which memory entries go into an agent's prompt and formats them as a Markdown section.
 * Entries pass through a filter on archived state and file, a ranking, and a cut at the byte
 * budget; those that remain are grouped by file and logged as used. Ranking decides what is kept
 * and the order inside a group, while the caller's file list decides the order of the groups.
 */
#include "memory/injection.hpp"

#include <algorithm>
#include <map>

#include "observability/log.hpp"
#include "memory/categories.hpp"
#include "memory/emitter.hpp"
#include "memory/migrator.hpp"
#include "memory/store.hpp"
#include "memory/usage.hpp"

namespace quorvel::memory {

namespace {

// helpfulCount over all ratings, in 32-bit arithmetic; 0 without ratings.
float helpfulness(const store::MemoryEntry& e) {
  // Widening the first operand makes the whole sum 64-bit, so large counters cannot wrap.
  const std::uint64_t total = std::uint64_t{e.helpful_count} + e.noise_count + e.misleading_count;
  // Without this, 0/0 would give NaN, which breaks the consistent ordering that the sort needs. An
  // unrated entry thus ties with one rated only as noise; 3 helpful out of 4 gives 0.75.
  if (total == 0) return 0.0f;
  return static_cast<float>(e.helpful_count) / static_cast<float>(total);
}

// Each key matters only when those before it tie: importance, helpfulness, having been used at
// all, latest use, then newest creation.
bool ranks_before(const store::MemoryEntry* a, const store::MemoryEntry* b) {
  if (a->importance != b->importance) return a->importance > b->importance;
  const float ha = helpfulness(*a), hb = helpfulness(*b);
  if (ha != hb) return ha > hb;
  if (a->last_used_at.has_value() != b->last_used_at.has_value()) return a->last_used_at.has_value();
  if (a->last_used_at && *a->last_used_at != *b->last_used_at) return *a->last_used_at > *b->last_used_at;
  return a->created_at > b->created_at;
}

}  // namespace

Result<std::optional<std::string>> read_for_injection(const std::filesystem::path& repo, std::string_view task_id,
                                                      std::string_view stage,
                                                      const std::vector<MemoryFileLabel>& files) {
  (void)store::initialize_if_needed(repo);
  QV_TRY_ASSIGN(std::vector<store::MemoryEntry> entries, store::read_all_raw(repo));

  // These pointers refer into `entries`, which must stay unchanged until the function ends.
  std::vector<const store::MemoryEntry*> candidates;
  for (const store::MemoryEntry& e : entries) {
    if (e.archived) continue;
    auto file = store::category_to_file(e.category);
    if (file && std::any_of(files.begin(), files.end(), [&](const MemoryFileLabel& f) { return f.first == *file; }))
      candidates.push_back(&e);
  }
  // Stable, so entries that tie on every key keep the store's order.
  std::stable_sort(candidates.begin(), candidates.end(), ranks_before);

  std::map<std::string_view, std::string> groups;  // file -> its lines, in ranking order
  std::vector<const store::MemoryEntry*> included;
  std::size_t total = 0;
  std::string line;
  for (const store::MemoryEntry* e : candidates) {
    line.clear();
    emitter::append_entry_line(line, *e);
    total += line.size() + 1;
    // Stops at the first line that does not fit and does not try shorter ones after it: lines of
    // 11,000 and 1,500 bytes cost 11,001 + 1,501 = 12,502, over 12,000, so the second and
    // everything ranked below it are left out. Headings are not counted.
    if (!included.empty() && total > kInjectionBudget) break;
    std::string& group = groups[*store::category_to_file(e->category)];
    if (!group.empty()) group += '\n';
    group += line;
    included.push_back(e);
  }
  if (included.empty()) return std::optional<std::string>{};

  const std::string now = store::now_iso();
  std::vector<usage::UsageRecord> reads;
  reads.reserve(included.size());
  for (const store::MemoryEntry* e : included)
    reads.push_back({e->id, std::string(task_id), std::string(stage), now});
  // Usage logging is secondary: a failure is logged and the prompt still gets its memory.
  if (Status recorded = usage::record_reads(repo, reads, /*in_background=*/true); !recorded)
    observability::log::warn("quorvel::memory", "[memory] usage record_reads failed; continuing", {{"error", recorded.error()}});

  std::string blocks;
  // Iterates the caller's list because the map is sorted by file name.
  for (const auto& [file, heading] : files) {
    auto group = groups.find(file);
    if (group == groups.end()) continue;
    if (!blocks.empty()) blocks += '\n';
    blocks += "### ";
    blocks += heading;
    blocks += '\n';
    blocks += group->second;
  }
  if (blocks.empty()) return std::optional<std::string>{};
  return std::optional<std::string>("## Project Memory\n" + blocks);
}

}  // namespace quorvel::memory
