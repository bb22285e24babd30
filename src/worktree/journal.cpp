/*
 * Keeps one small JSON record per running git operation and task id, paired with a lock file that
 * tells a live run from a dead one. A new run takes the lock through begin, then rewrites the
 * record with step or save and ends with finish. A later run lists the records found on disk and
 * calls adopt, which hands over a record only once its lock could be taken. Both paths build their
 * file names from the same stem, so they contend for the same lock. Losing that shared naming
 * would let two runs work on one record.
 */
#include "worktree/journal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"
#include "util/time.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"
#include "worktree/stale_locks.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;
namespace js = util::json_strict;
namespace record = util::record;
using record::Write;

namespace {

// Indexed by the enum's numeric value, so the order must match JournalOperation: "complete_task"
// at index 2 is CompleteTask. A new operation needs its name at the same position here and in the
// list that read_operation passes.
constexpr std::array<std::string_view, 4> kOperationNames = {"create_worktree", "sync_from_base", "complete_task",
                                                             "cancel_task"};
constexpr std::string_view kJournalSuffix = ".json";

std::optional<JournalOperation> operation_named(std::string_view name) {
  for (std::size_t i = 0; i < kOperationNames.size(); ++i)
    if (kOperationNames[i] == name) return static_cast<JournalOperation>(i);
  return std::nullopt;
}

std::string file_stem(std::string_view id, JournalOperation operation) {
  return std::string(id) + "." + std::string(journal_operation_name(operation));
}

Status read_operation(const js::Node& node, JournalOperation& out) {
  return js::read_enum(node, out, {kOperationNames[0], kOperationNames[1], kOperationNames[2], kOperationNames[3]});
}

record::OJson operation_json(const JournalOperation& operation) { return journal_operation_name(operation); }

// The first four keys must be present for a record to be read back; the others are left out of the
// file while unset, so an early journal may hold no commits yet.
constexpr auto kRecord = record::table<JournalRecord>(
    "struct JournalRecord",
    record::required("operation", &JournalRecord::operation).read_by(read_operation).written_as(operation_json),
    record::required("id", &JournalRecord::id), record::required("step", &JournalRecord::step),
    record::required("startedAt", &JournalRecord::started_at),
    record::optional("baseBranch", &JournalRecord::base_branch, Write::WhenSet),
    record::optional("oldHead", &JournalRecord::old_head, Write::WhenSet),
    record::optional("newHead", &JournalRecord::new_head, Write::WhenSet),
    record::optional("notes", &JournalRecord::notes, Write::WhenSet));

std::string to_text(const JournalRecord& r) { return record::write(r, kRecord).dump(2) + "\n"; }

// Temporary files of an atomic write of `journal` that a kill left behind; only the holder of
// the journal's guard may remove them, since nobody else writes that journal.
void remove_torn_writes(const fs::path& journal) {
  // For `t1.sync_from_base.json` the prefix is `.t1.sync_from_base.json.`, which keeps the sweep
  // away from the temporary files of other ids and operations, whose guards the caller does not
  // hold.
  const std::string prefix = "." + journal.filename().string() + ".";
  std::error_code ec;
  for (fs::directory_iterator it(journal.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && util::is_atomic_write_temp_name(name)) fs::remove(it->path(), ec);
  }
}

// The guard of one operation on one id, taken without waiting: none when it is held elsewhere.
Result<std::optional<platform::LockFile>> try_guard(const fs::path& guard_path) {
  auto file = platform::open_lock_file(guard_path);
  if (!file) return fail("Failed to open " + guard_path.string() + ": " + file.error());
  for (;;) {
    auto taken = platform::try_lock_exclusive(*file);
    switch (taken.result) {
      case platform::TryLockResult::Locked:
        return std::optional<platform::LockFile>(std::move(*file));
      case platform::TryLockResult::Held:
        return std::optional<platform::LockFile>();
      case platform::TryLockResult::Interrupted:
        continue;
      case platform::TryLockResult::Failed:
        return fail("flock failed on " + guard_path.string() + ": " + taken.error);
    }
  }
}

// The id becomes part of a file name, so begin and adopt check it before building any path from
// it.
Status check_id(std::string_view id) {
  if (!is_valid_worktree_id(id)) return fail("Invalid worktree id: " + std::string(id));
  return ok();
}

}  // namespace

std::string_view journal_operation_name(JournalOperation operation) {
  return kOperationNames[static_cast<std::size_t>(operation)];
}

Result<fs::path> journal_dir(const fs::path& checkout) {
  QV_TRY_ASSIGN(const fs::path common, git_common_dir(checkout));
  return common / "quorvel-journal";
}

Result<OperationJournal> OperationJournal::begin(const fs::path& checkout, JournalRecord record,
                                                 std::chrono::milliseconds wait) {
  QV_TRY(check_id(record.id));
  QV_TRY_ASSIGN(const fs::path dir, journal_dir(checkout));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create " + dir.string() + ": " + util::os_error(ec));
  const std::string stem = file_stem(record.id, record.operation);

  // The deadline is tested after an attempt, so a wait of zero still tries once. With the default
  // 10000 ms and 50 ms pauses, that makes roughly 200 attempts at most.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<platform::LockFile> guard;
  for (;;) {
    QV_TRY_ASSIGN(guard, try_guard(dir / (stem + ".guard")));
    if (guard || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!guard)
    return fail("Another " + std::string(journal_operation_name(record.operation)) + " of " + record.id +
                " is still running");

  record.started_at = util::format_seconds(util::now());
  // The save below replaces whatever record the same id and operation already had, without reading
  // it. An interrupted run's journal must therefore be adopted and settled before begin is called.
  OperationJournal journal(dir / (stem + std::string(kJournalSuffix)), std::move(*guard), std::move(record));
  remove_torn_writes(journal.path_);
  QV_TRY(journal.save());
  return journal;
}

Result<std::optional<OperationJournal>> OperationJournal::adopt(const fs::path& checkout, std::string_view id,
                                                                JournalOperation operation) {
  QV_TRY(check_id(id));
  QV_TRY_ASSIGN(const fs::path dir, journal_dir(checkout));
  const std::string stem = file_stem(id, operation);
  const fs::path path = dir / (stem + std::string(kJournalSuffix));
  std::error_code ec;
  // Without a journal the guard is not touched, so a mere look cannot hold up a run that is just
  // starting.
  if (!fs::exists(path, ec)) return std::optional<OperationJournal>();
  QV_TRY_ASSIGN(auto guard, try_guard(dir / (stem + ".guard")));
  if (!guard) return std::optional<OperationJournal>();  // its run is still going
  // Looked at again under the guard: the run may have finished in between.
  if (!fs::exists(path, ec)) return std::optional<OperationJournal>();
  auto record = util::read_record_file(path, path.filename().string(), [](std::string_view text) -> Result<JournalRecord> {
    QV_TRY_ASSIGN(const js::Node node, js::parse(text));
    JournalRecord parsed;
    QV_TRY(record::read(node, parsed, kRecord));
    return parsed;
  });
  if (!record) return fail("Unreadable operation journal " + path.string() + ": " + record.error());
  // The caller will finish or undo work on the id it asked for, so a record whose contents
  // disagree with its file name is refused rather than acted on.
  if (record->id != id || record->operation != operation)
    return fail("Unreadable operation journal " + path.string() + ": it names " +
                std::string(journal_operation_name(record->operation)) + " of " + record->id);
  // Reached only after the record was read and matched, so an unreadable journal keeps its
  // surrounding temporary files too.
  remove_torn_writes(path);
  // The run that left the journal was stopped, and any git it had started with it.
  (void)clear_stale_git_leftovers(checkout);
  return std::optional<OperationJournal>(OperationJournal(path, std::move(*guard), std::move(*record)));
}

Status OperationJournal::save() {
  if (Status written = util::atomic_write_text(path_, to_text(record_)); !written)
    return fail("Failed to write the operation journal " + path_.string() + ": " + written.error());
  return ok();
}

// Meant to be called before the step's work, so that a kill during it finds the step named on
// disk. If the save fails, the record in memory already carries the new name while the file keeps
// the old one.
Status OperationJournal::step(std::string name) {
  record_.step = std::move(name);
  return save();
}

Status OperationJournal::finish() {
  std::error_code ec;
  // The record goes while the guard is still held, so no other run can adopt a finished operation.
  // A record that is already gone counts as success; on an error the guard stays held. The guard
  // file itself remains on disk, since unlinking it could let two runs lock different files under
  // one name.
  fs::remove(path_, ec);
  if (ec) return fail("Failed to remove the operation journal " + path_.string() + ": " + util::os_error(ec));
  guard_.close();
  return ok();
}

Result<std::vector<JournalName>> list_journals(const fs::path& checkout) {
  QV_TRY_ASSIGN(const fs::path dir, journal_dir(checkout));
  std::vector<std::string> names;
  std::error_code ec;
  // A journal directory that does not exist yet sets the error code and yields an empty list, not
  // a failure.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<JournalName> journals;
  for (std::string_view name : names) {
    if (name.starts_with(".") || !name.ends_with(kJournalSuffix)) continue;
    name.remove_suffix(kJournalSuffix.size());
    // Splitting at the last dot lets an id contain dots itself: `a.b.cancel_task` gives id `a.b`
    // and operation `cancel_task`. A name with no dot, or with nothing before it, has no id and is
    // skipped.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    auto operation = operation_named(name.substr(dot + 1));
    if (!operation) continue;
    journals.push_back({std::string(name.substr(0, dot)), *operation});
  }
  return journals;
}

}  // namespace quorvel::worktree
