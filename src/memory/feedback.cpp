/*
 * Takes agents' ratings of memory entries, logs them and later adds them up into the stored
 * entries' counters. A report enters through rate_entries, which filters it against the store and
 * hands the remaining records to record_feedback; the shared activity_log code does the file work.
 * What is particular to ratings (log files, line parser, cursor fields and folding step) is
 * gathered in one Sweep value, which logging, sweeping and recovery all build the same way, so
 * they share one cursor in `project.json`.
 */
#include "memory/feedback.hpp"

#include <algorithm>
#include <cstdint>

#include "observability/log.hpp"
#include "memory/activity_log.hpp"
#include "memory/project_lock.hpp"
#include "memory/store.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace quorvel::memory::feedback {

namespace fs = std::filesystem;
namespace js = util::json_strict;
namespace rec = util::record;

namespace {

// The callback tallies a whole batch per entry and updates the store once: helpful, helpful and
// noise for one id become a single row with 2 added to helpful and 1 to noise. It captures `repo`
// by value because it is kept in the returned Sweep.
activity_log::Sweep<FeedbackRecord> feedback_sweep(const fs::path& repo) {
  return {activity_log::files_of(repo, "feedback"), parse_record, &meta::ProjectMemoryMeta::feedback_sweep_cursor,
          &meta::ProjectMemoryMeta::feedback_sweep_cursor_count,
          [repo](const std::vector<const FeedbackRecord*>& records) {
            store::FeedbackTable table;
            for (const FeedbackRecord* r : records) {
              // The row is made before the outcome is checked, so an id whose records all have
              // unknown outcomes still reaches apply_feedback_updates, with nothing added.
              store::FeedbackCounts& row = table[r->entry_id];
              if (r->outcome == "helpful") row.helpful = store::saturating_add(row.helpful, 1);
              else if (r->outcome == "noise") row.noise = store::saturating_add(row.noise, 1);
              else if (r->outcome == "misleading") row.misleading = store::saturating_add(row.misleading, 1);
              else
                observability::log::warn("quorvel::memory", "[memory] skipping feedback record with unknown outcome",
                          {{"outcome", r->outcome}});
            }
            return store::apply_feedback_updates(repo, table);
          }};
}

}  // namespace

namespace {

using R = FeedbackRecord;
// Reading and writing a log line both use this table, so changing a key here makes lines already
// logged unreadable.
constexpr auto kRecord = rec::table<R>("struct FeedbackRecord", rec::required("entryId", &R::entry_id), rec::required("taskId", &R::task_id), rec::required("stage", &R::stage), rec::required("outcome", &R::outcome), rec::required("timestamp", &R::timestamp));

}  // namespace

Status read_into(const js::Node& node, FeedbackRecord& out) { return rec::read(node, out, kRecord); }

Result<FeedbackRecord> parse_record(std::string_view line) { return js::parse_record<FeedbackRecord>(line); }

std::string serialize_record(const FeedbackRecord& r) { return activity_log::line_of(rec::write(r, kRecord)); }

Result<std::vector<FeedbackRecord>> read_all_records(const fs::path& repo) {
  return activity_log::read_records<FeedbackRecord>(activity_log::files_of(repo, "feedback"), parse_record);
}

Status sweep_into_store(const fs::path& repo) {
  // Held until the function returns, so the entries' counts and the cursor change under one lock.
  auto held = lock_project(repo);
  return activity_log::sweep(repo, feedback_sweep(repo));
}

Status finish_interrupted_sweep(const fs::path& repo) {
  auto held = lock_project(repo);
  return activity_log::finish_interrupted_sweep(repo, feedback_sweep(repo));
}

Status record_feedback(const fs::path& repo, const std::vector<FeedbackRecord>& records) {
  return activity_log::record(repo, feedback_sweep(repo), records, serialize_record);
}

Status check_stage(std::string_view stage) {
  // The match is exact, so "Review" is refused. The message below spells the list out again and
  // must change with it. rate_entries stores its stage without this check.
  static constexpr std::string_view kStages[] = {"scope", "design", "architecture", "implementation", "review", "release"};
  for (std::string_view s : kStages)
    if (s == stage) return ok();
  return fail("Unknown stage: " + std::string(stage) + ". Must be one of: scope, design, architecture, implementation, review, release");
}

Result<std::string> rate_entries(const fs::path& repo, std::string_view task_id, std::string_view stage,
                                 const std::vector<FeedbackItem>& items) {
  QV_TRY_ASSIGN(std::vector<store::MemoryEntry> entries, store::read_all_raw(repo));
  const std::string now = util::format_millis(util::now());
  std::vector<FeedbackRecord> records;
  std::uint32_t skipped = 0;
  for (const FeedbackItem& item : items) {
    const std::string id = item.entry_id ? util::trim_copy(*item.entry_id) : std::string();
    if (id.empty() || !item.outcome) {
      skipped = store::saturating_add(skipped, 1);
      continue;
    }
    const std::string outcome = util::trim_copy(*item.outcome);
    // Records are only collected in this loop, so returning here drops the valid items before it
    // too. The check comes before the id lookup: a bad outcome fails the report even when its id
    // is unknown.
    if (outcome != "helpful" && outcome != "noise" && outcome != "misleading")
      return fail("Unknown outcome: " + outcome + ". Must be one of: helpful, noise, misleading");
    if (std::none_of(entries.begin(), entries.end(), [&](const store::MemoryEntry& e) { return e.id == id; })) {
      observability::log::warn("quorvel::memory", "[memory] feedback references unknown entry id; dropping", {{"entry_id", id}});
      skipped = store::saturating_add(skipped, 1);
      continue;
    }
    records.push_back({id, std::string(task_id), std::string(stage), outcome, now});
  }
  // With nothing left to log the file is not touched, and the reply still reports 0 recorded and
  // the skipped count.
  if (!records.empty()) QV_TRY(record_feedback(repo, records));
  return "Recorded " + std::to_string(records.size()) + " feedback items (" + std::to_string(skipped) +
         " unknown IDs skipped)";
}

}  // namespace quorvel::memory::feedback
