#pragma once

// The two append-only logs of project memory, `usage.log.jsonl` (which entries went into which
// prompt) and `feedback.log.jsonl` (agents' ratings of entries), and how they are folded into
// the entries' counters: a process-wide count per repository sets off a sweep at every multiple
// of 25 appended records; a cursor in `project.json` (the greatest timestamp counted, and how many
// records carrying exactly that timestamp were counted) keeps a record from being counted twice
// or skipped. Appends, rotation and sweeps hold the project's memory lock.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observability/log.hpp"
#include "memory/meta.hpp"
#include "memory/project_lock.hpp"
#include "util/result.hpp"

namespace quorvel::memory::activity_log {

// A log is rotated to its ".1" file once it is larger than this (a log of exactly this size is not).
inline constexpr std::uintmax_t kRotateAbove = 10'485'760;

struct LogFiles {
  std::string kind;  // "usage" or "feedback": names the files and the messages
  std::filesystem::path current;
  std::filesystem::path rotated;
};

LogFiles files_of(const std::filesystem::path& repo, std::string_view kind);

// A record's line in a log: compact JSON, invalid UTF-8 replaced.
inline std::string line_of(const nlohmann::ordered_json& record) {
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Appends one line per text (each a JSON record) to the current log, first rotating a log over
// kRotateAbove to ".1". Rotation replaces the older ".1", so `fold_all` runs before it, and a
// failed fold skips the rotation ("[memory] {kind} log rotation failed"): no line that was not
// counted is discarded. Errors: "Failed to create memory dir: {}", "Failed to open {kind}.log.jsonl: {}",
// "Failed to write {kind}.log.jsonl: {}"; a write that failed part-way is taken back out of the
// log, and a log whose last line has no end gets one before the new lines. The caller holds the
// project lock.
Status append(const LogFiles& files, const std::vector<std::string>& lines, const std::function<Status()>& fold_all);

// The lines of the ".1" file then the current one, trimmed, blank ones left out; a missing file
// is empty. Error: "Failed to read {path}: {}".
Result<std::vector<std::string>> read_lines(const LogFiles& files);

// How far a sweep has counted.
struct Cursor {
  std::string timestamp;   // empty: nothing counted yet
  std::uint32_t seen = 0;  // records carrying exactly `timestamp` already counted
};

// The records a sweep counts, by index into `timestamps` (file order), and the cursor after it.
// Records before the cursor's timestamp are skipped, and at that timestamp the first `seen`.
struct Selection {
  std::vector<std::size_t> counted;
  Cursor next;
};
Selection select_uncounted(const std::vector<std::string_view>& timestamps, const Cursor& cursor);

// A process-wide count of appended records per repository path (the text as given).
class SweepCounter {
 public:
  // Adds `n` (saturating); true when the count reached or passed a multiple of 25.
  bool add(const std::filesystem::path& repo, std::uint32_t n);

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint32_t> counts_;
};

// One kind of log's sweep: how its lines read, where its cursor lives, how counted records are
// folded into the entries.
template <class Record>
struct Sweep {
  LogFiles files;
  std::function<Result<Record>(std::string_view)> parse;
  std::optional<std::string> meta::ProjectMemoryMeta::*cursor;
  std::optional<std::uint32_t> meta::ProjectMemoryMeta::*cursor_count;
  std::function<Status(const std::vector<const Record*>&)> fold;
};

// Every readable record of both files, in file order; unreadable lines are skipped with the
// warning "[memory] skipping corrupt {kind} record".
template <class Record>
Result<std::vector<Record>> read_records(const LogFiles& files,
                                         const std::function<Result<Record>(std::string_view)>& parse) {
  QV_TRY_ASSIGN(std::vector<std::string> lines, read_lines(files));
  std::vector<Record> records;
  records.reserve(lines.size());
  for (const std::string& line : lines) {
    auto record = parse(line);
    if (record) records.push_back(std::move(*record));
    else observability::log::warn("quorvel::memory", "[memory] skipping corrupt " + files.kind + " record", {{"error", record.error()}});
  }
  return records;
}

// The counts go into entries.jsonl and the cursor into project.json: two files, so a sweep killed
// between them would leave the records counted and the cursor before them, for the next sweep to
// count again. While it writes, a sweep keeps a note beside the logs, `.{kind}-sweep.pending.tmp`
// (git-ignored with the other ".*.tmp" files): the cursor it moves to, and the digest of
// entries.jsonl before its counts went in.
struct SweepNote {
  Cursor next;
  std::string replaced_entries;  // sha256 of entries.jsonl before the fold ("" when unreadable)
};

// The digest the note compares: of entries.jsonl as it now is, "" when it cannot be read.
std::string entries_digest(const std::filesystem::path& repo);
// Error: "Failed to write the note of a {kind} sweep: {}".
Status write_sweep_note(const LogFiles& files, const SweepNote& note);
// None when there is no note; an unreadable note is removed, logged, and counts as none.
std::optional<SweepNote> read_sweep_note(const LogFiles& files);
void drop_sweep_note(const LogFiles& files);

// Settles what a sweep stopped between its two writes left: when entries.jsonl is no longer the
// file the note saw, its counts went in and the cursor is moved after them; else nothing was
// counted and the next sweep counts the records. Then the note goes. The caller holds the project
// lock. Error: project.json's write (the note then stays for the next try).
template <class Record>
Status finish_interrupted_sweep(const std::filesystem::path& repo, const Sweep<Record>& kind) {
  const std::optional<SweepNote> note = read_sweep_note(kind.files);
  if (!note) return ok();
  if (entries_digest(repo) != note->replaced_entries) {
    QV_TRY(meta::update_project_json(repo, [&](meta::ProjectMemoryMeta& m) {
      m.*kind.cursor = note->next.timestamp;
      m.*kind.cursor_count = note->next.seen;
      return true;
    }));
  }
  drop_sweep_note(kind.files);
  return ok();
}

// Folds the records past the cursor and moves the cursor after them; nothing is written when no
// record is new. The cursor moves only once the counts are saved; a sweep stopped in between is
// settled first (finish_interrupted_sweep). The caller holds the project lock.
template <class Record>
Status sweep(const std::filesystem::path& repo, const Sweep<Record>& kind) {
  QV_TRY(finish_interrupted_sweep(repo, kind));
  QV_TRY_ASSIGN(std::vector<Record> records, read_records<Record>(kind.files, kind.parse));
  if (records.empty()) return ok();
  meta::ProjectMemoryMeta m = meta::read_project_json(repo);
  const Cursor cursor{(m.*kind.cursor).value_or(""), (m.*kind.cursor_count).value_or(0)};
  std::vector<std::string_view> timestamps;
  timestamps.reserve(records.size());
  for (const Record& r : records) timestamps.push_back(r.timestamp);
  Selection selection = select_uncounted(timestamps, cursor);
  if (selection.counted.empty()) return ok();
  std::vector<const Record*> counted;
  counted.reserve(selection.counted.size());
  for (std::size_t i : selection.counted) counted.push_back(&records[i]);
  QV_TRY(write_sweep_note(kind.files, {selection.next, entries_digest(repo)}));
  if (Status folded = kind.fold(counted); !folded) {
    // A failed write may still have replaced the file: the note tells.
    (void)finish_interrupted_sweep(repo, kind);
    return folded;
  }
  m.*kind.cursor = selection.next.timestamp;
  m.*kind.cursor_count = selection.next.seen;
  QV_TRY(meta::write_project_json(repo, m));
  drop_sweep_note(kind.files);
  return ok();
}

// Where a due sweep runs: on the caller's thread, or on the background thread (so building an
// agent's prompt does not wait for the store to be rewritten).
enum class SweepTiming { Inline, Background };

// Runs jobs one at a time on a thread of its own; a job already waiting under the same key is not
// queued twice. Jobs still waiting at exit are dropped: the logs keep their records for the next
// sweep.
class BackgroundSweeps {
 public:
  static BackgroundSweeps& instance();
  void schedule(const std::string& key, std::function<void()> job);
  // Waits until nothing is queued or running.
  void drain();
  ~BackgroundSweeps();

 private:
  BackgroundSweeps() = default;
  void run();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::function<void()>>> queue_;
  bool running_job_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The process-wide count of one kind of log's appended records.
template <class Record>
SweepCounter& counter_of() {
  static SweepCounter counter;
  return counter;
}

// Appends the records as lines and sweeps when the kind's count passes a multiple of 25; a failed
// sweep is logged ("[memory] {kind} sweep failed") and the call still succeeds: the records are
// logged.
template <class Record, class Serialize>
Status record(const std::filesystem::path& repo, const Sweep<Record>& kind, const std::vector<Record>& records,
              Serialize&& serialize, SweepTiming timing = SweepTiming::Inline) {
  if (records.empty()) return ok();
  std::vector<std::string> lines;
  lines.reserve(records.size());
  for (const Record& r : records) lines.push_back(serialize(r));
  {
    auto held = lock_project(repo);
    QV_TRY(append(kind.files, lines, [&] { return sweep(repo, kind); }));
  }
  const auto added = static_cast<std::uint32_t>(std::min<std::size_t>(records.size(), UINT32_MAX));
  if (!counter_of<Record>().add(repo, added)) return ok();
  auto job = [repo, kind] {
    auto held = lock_project(repo);
    if (Status swept = sweep(repo, kind); !swept)
      observability::log::warn("quorvel::memory", "[memory] " + kind.files.kind + " sweep failed", {{"error", swept.error()}});
  };
  if (timing == SweepTiming::Background) BackgroundSweeps::instance().schedule(repo.string() + "\n" + kind.files.kind, job);
  else job();
  return ok();
}

}  // namespace quorvel::memory::activity_log
