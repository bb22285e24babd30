/*
 * Appends JSON lines to one log per kind, turns a large log over into a single older file, and
 * keeps the bookkeeping that separates counted records from new ones. Rotation deletes the older
 * file, so append lets the caller's fold_all run before it. read_lines returns both files oldest
 * first, select_uncounted picks the records beyond a cursor and computes the next one, and a sweep
 * note can keep that cursor on disk. BackgroundSweeps runs queued jobs one at a time on its own
 * thread, and SweepCounter tells when enough additions have piled up to cross a step.
 */
#include "memory/activity_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "observability/log.hpp"
#include "memory/store.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::memory::activity_log {

namespace fs = std::filesystem;

// For the kind "usage" this gives usage.log.jsonl and usage.log.jsonl.1 in the repository's memory
// folder.
LogFiles files_of(const fs::path& repo, std::string_view kind) {
  const fs::path dir = store::memory_dir(repo);
  const std::string name = std::string(kind) + ".log.jsonl";
  return {std::string(kind), dir / name, dir / (name + ".1")};
}

namespace {

// Rotation is best effort: each failure is logged and the append goes on, at worst into a log that
// keeps growing.
void rotate_if_large(const LogFiles& files, const std::function<Status()>& fold_all) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(files.current, ec);
  // A log that does not exist yet sets ec and needs no rotation; one of exactly the limit stays
  // too.
  if (ec || size <= kRotateAbove) return;
  const std::string warning = "[memory] " + files.kind + " log rotation failed";
  // The older ".1" is about to go: everything in it must have been counted.
  if (Status folded = fold_all(); !folded) {
    observability::log::warn("quorvel::memory", warning, {{"error", folded.error()}});
    return;
  }
  // Through a committed link to a folder elsewhere, the logs there are not ours to turn over.
  if (auto gone = util::remove_inside(files.rotated); !gone) {
    observability::log::warn("quorvel::memory", warning, {{"error", gone.error()}});
    return;
  }
  fs::rename(files.current, files.rotated, ec);
  if (ec) observability::log::warn("quorvel::memory", warning, {{"error", util::os_error(ec)}});
}

}  // namespace

Status append(const LogFiles& files, const std::vector<std::string>& lines, const std::function<Status()>& fold_all) {
  const fs::path dir = files.current.parent_path();
  if (Status made = util::create_dirs_below(dir.parent_path(), dir); !made)
    return fail("Failed to create memory dir: " + made.error());
  // Must precede the open below: a descriptor opened earlier would follow the renamed file, and
  // the new lines would land in the ".1".
  rotate_if_large(files, fold_all);
  const std::string name = files.kind + ".log.jsonl";
  // A committed link in the memory folder must not make us append to a file outside the project.
  if (Status inside = util::check_quorvel_write(files.current); !inside)
    return fail("Failed to open " + name + ": " + inside.error());
  // Read access is needed for the look at the last byte, and O_NOFOLLOW refuses a symbolic link as
  // the final path component.
  const int fd = ::open(files.current.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail("Failed to open " + name + ": " + util::os_error(errno));
  std::string data;
  // A log whose last line has no end (a kill mid-append, a copy cut short) gets the end first:
  // the next record is a line of its own, and only the cut one is unreadable.
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  char last = '\n';
  // In a 10-byte log the byte at offset 9 is read; if it is '}', the data starts with a line feed.
  // An empty log needs none.
  if (sized && before.st_size > 0 && ::pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n') data += '\n';
  for (const std::string& line : lines) {
    data += line;
    data += '\n';
  }
  // One write: the lines of one call stay together whatever else appends.
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done, and an interrupted call
  // is simply repeated.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since ftruncate and close may overwrite errno.
      const int e = errno;
      // A full disk cut the lines short: what they got in goes again, so that the log is left
      // as it was (the appenders all hold the project lock, so nothing came after them).
      if (done > 0 && sized) (void)::ftruncate(fd, before.st_size);
      ::close(fd);
      return fail("Failed to write " + name + ": " + util::os_error(e));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok();
}

// The rotated file comes first, so the lines run from older to newer. A missing file is skipped,
// but one that cannot be read fails the whole call instead of passing off a part as everything.
Result<std::vector<std::string>> read_lines(const LogFiles& files) {
  std::vector<std::string> lines;
  for (const fs::path& path : {files.rotated, files.current}) {
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    auto text = util::read_text_file(path);
    if (!text) return fail("Failed to read " + path.string() + ": " + text.error());
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      // Without a line feed, end is npos and substr takes the remainder, so an unfinished last
      // line is returned as well.
      const std::string_view line = util::trim(rest.substr(0, end));
      if (!line.empty()) lines.emplace_back(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return lines;
}

// Timestamps compare as text, so their format must sort by time. Example: for times 10, 11, 11, 12
// and a cursor at 11 with seen 1, the 10 and the first 11 are skipped, indexes 2 and 3 are
// counted, and the next cursor is 12 with seen 1. An empty cursor counts everything.
Selection select_uncounted(const std::vector<std::string_view>& timestamps, const Cursor& cursor) {
  Selection s;
  s.next = cursor;
  std::uint32_t at_cursor = 0;
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    const std::string_view t = timestamps[i];
    if (!cursor.timestamp.empty()) {
      if (t < cursor.timestamp) continue;
      // at_cursor rises for each record at the cursor's time, also for those then counted, so it
      // ends as their total.
      if (t == cursor.timestamp && at_cursor++ < cursor.seen) continue;
    }
    s.counted.push_back(i);
    if (t > s.next.timestamp) s.next = {std::string(t), 0};
  }
  // Every record carrying the new cursor's timestamp has been counted now, earlier or here.
  if (s.next.timestamp != cursor.timestamp)
    s.next.seen = static_cast<std::uint32_t>(std::count(timestamps.begin(), timestamps.end(), s.next.timestamp));
  else
    s.next.seen = std::max(cursor.seen, at_cursor);
  return s;
}

namespace {

fs::path sweep_note_path(const LogFiles& files) {
  return files.current.parent_path() / ("." + files.kind + "-sweep.pending.tmp");
}

}  // namespace

// An entries file that cannot be read gives an empty string, not an error.
std::string entries_digest(const fs::path& repo) {
  auto bytes = util::read_file_bytes(store::entries_path(repo));
  return bytes ? util::sha256_hex(*bytes) : std::string();
}

Status write_sweep_note(const LogFiles& files, const SweepNote& note) {
  const nlohmann::json text = {{"cursor", note.next.timestamp},
                               {"cursorCount", note.next.seen},
                               {"replacedEntries", note.replaced_entries}};
  // Written atomically, so an interruption leaves no half-written note for read_sweep_note.
  if (Status written = util::atomic_write_text(sweep_note_path(files), line_of(nlohmann::ordered_json(text))); !written)
    return fail("Failed to write the note of a " + files.kind + " sweep: " + written.error());
  return ok();
}

std::optional<SweepNote> read_sweep_note(const LogFiles& files) {
  const fs::path path = sweep_note_path(files);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link is not mistaken for a missing note.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return std::nullopt;
  auto text = util::read_text_file(path);
  // Parsing without exceptions turns bad JSON into a non-object, so it ends in the same branch as
  // a failed read.
  const nlohmann::json j = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  // The types are checked before the get calls below, which would throw on a mismatch; a negative
  // count is rejected too.
  const bool readable = j.is_object() && j.contains("cursor") && j["cursor"].is_string() && j.contains("cursorCount") &&
                        j["cursorCount"].is_number_unsigned() && j.contains("replacedEntries") &&
                        j["replacedEntries"].is_string();
  if (!readable) {
    observability::log::warn("quorvel::memory", "[memory] dropped an unreadable note of an interrupted " + files.kind + " sweep",
                             {{"path", path.string()}});
    drop_sweep_note(files);
    return std::nullopt;
  }
  return SweepNote{{j["cursor"].get<std::string>(), j["cursorCount"].get<std::uint32_t>()},
                   j["replacedEntries"].get<std::string>()};
}

void drop_sweep_note(const LogFiles& files) {
  if (auto gone = util::remove_inside(sweep_note_path(files)); !gone)
    observability::log::warn("quorvel::memory", "[memory] could not remove the note of a finished " + files.kind + " sweep",
                             {{"error", gone.error()}});
}

BackgroundSweeps& BackgroundSweeps::instance() {
  static BackgroundSweeps sweeps;
  return sweeps;
}

void BackgroundSweeps::schedule(const std::string& key, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  // Only waiting jobs block a duplicate key. A running job has already left the queue, so the same
  // key can be queued again for work that arrived after it began.
  if (std::none_of(queue_.begin(), queue_.end(), [&](const auto& queued) { return queued.first == key; }))
    queue_.emplace_back(key, std::move(job));
  // The worker and drain wait on the same condition variable, so waking just one could wake the
  // wrong one.
  changed_.notify_all();
}

// Must not be called from inside a job: running_job_ stays true until that job returns, so the
// wait would never end.
void BackgroundSweeps::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !running_job_; });
}

void BackgroundSweeps::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    auto job = std::move(queue_.front().second);
    queue_.erase(queue_.begin());
    // Set under the lock that also took the job out, so drain cannot see an empty queue while the
    // job is about to start.
    running_job_ = true;
    // Released during the job so that others, and the job itself, can call schedule. An exception
    // leaving the job would end the process.
    lock.unlock();
    job();
    lock.lock();
    running_job_ = false;
    changed_.notify_all();
  }
}

BackgroundSweeps::~BackgroundSweeps() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Jobs still waiting are dropped; one already running is finished, because the join below
    // waits for it.
    queue_.clear();
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

bool SweepCounter::add(const fs::path& repo, std::uint32_t n) {
  std::lock_guard lock(mutex_);
  std::uint32_t& count = counts_[repo.string()];
  const std::uint32_t old = count;
  count = store::saturating_add(old, n);
  // True when the total crosses a multiple of 25: 24 plus 1 does, 25 plus 1 does not, and 20 plus
  // 60 answers true just once.
  return count / 25 > old / 25;
}

}  // namespace quorvel::memory::activity_log
