/*
 * Logs which entries were used and folds those records into the entries' counters. The shared
 * activity_log does the appending and sweeping; this code supplies the record's JSON shape, the
 * cursor fields and the function that applies a batch. Recording and finishing an interrupted
 * sweep use the same usage_sweep, so both count alike.
 */
#include "memory/usage.hpp"

#include <algorithm>

#include "observability/log.hpp"
#include "memory/activity_log.hpp"
#include "memory/project_lock.hpp"
#include "memory/store.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"

namespace quorvel::memory::usage {

namespace fs = std::filesystem;
namespace js = util::json_strict;
namespace rec = util::record;

namespace {

activity_log::Sweep<UsageRecord> usage_sweep(const fs::path& repo) {
  return {activity_log::files_of(repo, "usage"), parse_record, &meta::ProjectMemoryMeta::usage_sweep_cursor,
          &meta::ProjectMemoryMeta::usage_sweep_cursor_count, [repo](const std::vector<const UsageRecord*>& records) {
            // Sums the batch per entry first, so the store is updated in one call. Three records
            // for one entry give count 3 and the greatest timestamp; the fixed-width UTC form
            // makes string order equal time order.
            store::UsageTable table;
            for (const UsageRecord* r : records) {
              store::UsageCount& row = table[r->entry_id];
              row.count = store::saturating_add(row.count, 1);
              row.latest = std::max(row.latest, r->timestamp);
            }
            return store::apply_usage_updates(repo, table);
          }};
}

}  // namespace

namespace {

using R = UsageRecord;
// One table serves both reading and writing, so a key changed here changes the log format for
// both.
constexpr auto kRecord = rec::table<R>("struct UsageRecord", rec::required("entryId", &R::entry_id), rec::required("taskId", &R::task_id), rec::required("stage", &R::stage), rec::required("timestamp", &R::timestamp));

}  // namespace

Status read_into(const js::Node& node, UsageRecord& out) { return rec::read(node, out, kRecord); }

Result<UsageRecord> parse_record(std::string_view line) { return js::parse_record<UsageRecord>(line); }

nlohmann::ordered_json record_to_json(const UsageRecord& r) { return rec::write(r, kRecord); }

std::string serialize_record(const UsageRecord& r) { return activity_log::line_of(record_to_json(r)); }

Status record_reads(const fs::path& repo, const std::vector<UsageRecord>& records, bool in_background) {
  return activity_log::record(repo, usage_sweep(repo), records, serialize_record,
                              in_background ? activity_log::SweepTiming::Background : activity_log::SweepTiming::Inline);
}

Result<std::vector<UsageRecord>> read_all_records(const fs::path& repo) {
  return activity_log::read_records<UsageRecord>(activity_log::files_of(repo, "usage"), parse_record);
}

Status finish_interrupted_sweep(const fs::path& repo) {
  // Named so that the lock lasts until the sweep is settled; an unnamed result would be gone at
  // the end of this line.
  auto held = lock_project(repo);
  return activity_log::finish_interrupted_sweep(repo, usage_sweep(repo));
}

Result<std::vector<UsageRecord>> recent_reads(const fs::path& repo, std::size_t limit) {
  QV_TRY_ASSIGN(std::vector<UsageRecord> records, read_all_records(repo));
  std::stable_sort(records.begin(), records.end(),
                   [](const UsageRecord& a, const UsageRecord& b) { return a.timestamp > b.timestamp; });
  // The guard matters because resize would pad a shorter list with blank records.
  if (records.size() > limit) records.resize(limit);
  return records;
}

}  // namespace quorvel::memory::usage
