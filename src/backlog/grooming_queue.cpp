#include "backlog/grooming_queue.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "backlog/grooming_records.hpp"
#include "backlog/store.hpp"
#include "util/file_text.hpp"
#include "util/project_dirs.hpp"
#include "util/state_locks.hpp"
#include "util/terminal_text.hpp"

namespace quorvel::backlog {

namespace {

constexpr const char* kExitedWithoutCompleting = "Grooming agent exited without completing.";

// The lines name items by the ids their committed files give, which may hold control characters.
void line(const std::string& text) {
  std::fprintf(stderr, "%s\n", util::printable_text(text).c_str());
  std::fflush(stderr);
}

void poisoned_queue_line() {
  line(fmt::format("[backlog groomer] grooming_queue lock poisoned: {}", platform::kPoisonedLockCause));
}

bool queued(const GroomingQueue& q, const std::string& id) {
  return std::find(q.queue.begin(), q.queue.end(), id) != q.queue.end();
}

// The next id to groom, its slot taken; none when the queue is empty or all slots are busy.
std::optional<std::string> take(GroomingHost& host) {
  auto q = host.queue().lock();
  if (q.poisoned()) {
    poisoned_queue_line();
    return std::nullopt;
  }
  if (q->running >= kMaxGroomers || q->queue.empty()) return std::nullopt;
  std::string id = std::move(q->queue.front());
  q->queue.pop_front();
  ++q->running;
  return id;
}

void free_slot(GroomingQueue& q) {
  if (q.running > 0) --q.running;
}

// The slot is freed and the id goes back to the head, to be taken first by the next pump.
void give_back(GroomingHost& host, const std::string& id) {
  auto q = host.queue().lock();
  if (q.poisoned()) return;
  free_slot(*q);
  if (!queued(*q, id)) q->queue.push_front(id);
}

void drop(GroomingHost& host) {
  auto q = host.queue().lock();
  if (!q.poisoned()) free_slot(*q);
}

// A groomer this program runs holds a claim on its item: a file lock in `.quorvel/.locks/`, which
// git leaves out, so only this clone ever sees it, holding the time of the run's
// "grooming_started" event. A killed program leaves its item "running" and the claim file there
// but unheld; a collaborator's groomer, whose "running" item arrives through git, leaves none.
std::filesystem::path claim_path(const std::filesystem::path& folder, std::string_view id) {
  return folder.parent_path() / ".locks" / util::state_locks::grooming_claim(id);
}

// The time of the item's latest "grooming_started" event: what names its current run.
std::optional<std::string> run_started_at(const BacklogItem& item) {
  for (auto it = item.events.rbegin(); it != item.events.rend(); ++it)
    if (it->type == "grooming_started") return it->timestamp;
  return std::nullopt;
}

// The claim file goes before its lock, so no one can find it unheld once its run has ended.
void remove_claim_file(const std::filesystem::path& path, platform::LockFile& lock) {
  (void)util::remove_inside(path);
  lock.close();
}

// Locks the item's claim file; none when it cannot be made or another run holds it (a second
// groomer of the same item then runs unclaimed).
std::optional<platform::LockFile> take_claim(const std::filesystem::path& folder, std::string_view id) {
  const std::filesystem::path path = claim_path(folder, id);
  if (Status made = util::create_dirs_below(folder.parent_path(), path.parent_path()); !made) return std::nullopt;
  auto file = platform::open_lock_file(path);
  if (!file || platform::try_lock_exclusive(*file).result != platform::TryLockResult::Locked) return std::nullopt;
  return std::move(*file);
}

// Keeps the claim for the run just marked, in the queue state, until its end is recorded.
void keep_claim(GroomingHost& host, const std::filesystem::path& folder, const BacklogItem& item,
                std::optional<platform::LockFile> claim) {
  if (!claim) return;
  const std::filesystem::path path = claim_path(folder, item.id);
  const auto started = run_started_at(item);
  if (!started || !platform::replace_lock_file_text(*claim, *started)) {
    remove_claim_file(path, *claim);
    return;
  }
  auto q = host.queue().lock();
  if (q.poisoned()) {
    remove_claim_file(path, *claim);
    return;
  }
  q->claims.insert_or_assign(path.string(), std::move(*claim));
}

void end_claim(GroomingHost& host, const std::filesystem::path& folder, std::string_view id) {
  const std::filesystem::path path = claim_path(folder, id);
  std::optional<platform::LockFile> claim;
  {
    auto q = host.queue().lock();
    if (q.poisoned()) return;
    auto it = q->claims.find(path.string());
    if (it == q->claims.end()) return;
    claim = std::move(it->second);
    q->claims.erase(it);
  }
  remove_claim_file(path, *claim);
}

// Whether the item's "running" is a run this clone started and no program runs any longer: its
// claim file is there, nobody holds it, and it names the item's current run.
bool run_lost_here(const std::filesystem::path& folder, const BacklogItem& item) {
  const std::filesystem::path path = claim_path(folder, item.id);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
  auto file = platform::open_lock_file(path);
  if (!file || platform::try_lock_exclusive(*file).result != platform::TryLockResult::Locked) return false;
  auto noted = util::read_text_file(path);
  const bool lost = noted && *noted == run_started_at(item);
  remove_claim_file(path, *file);
  return lost;
}

// The groomer did not start: the item waits again as "pending" (its "grooming_started" event stays).
void revert_to_pending(GroomingHost& host, const std::filesystem::path& folder, const std::string& id,
                       const std::string& error) {
  line(fmt::format("[backlog groomer] spawn failed for {}: {}", id, error));
  end_claim(host, folder, id);
  if (auto reverted = mark_grooming_pending_in_dir(folder, id, PendingReason::StartFailed); !reverted)
    line(fmt::format("[backlog groomer] also failed to mark {} pending: {}", id, reverted.error()));
  host.commit("update " + id);
  host.changed();
}

enum class Pass { Next, Stop };

Pass groom_one(GroomingHost& host, const std::string& id) {
  auto folder = host.backlog_folder();
  if (!folder) {
    line(fmt::format("[backlog groomer] resolve_dir failed: {}", folder.error()));
    give_back(host, id);
    return Pass::Stop;
  }
  // An item deleted or broken while it waited can never be groomed: left at the head it would
  // block every id behind it.
  if (auto readable = read_item_in_dir(*folder, id); !readable) {
    line(fmt::format("[backlog groomer] could not mark {} running: {}", id, readable.error()));
    line(fmt::format("[backlog groomer] dropped {} from the grooming queue", id));
    drop(host);
    return Pass::Next;
  }
  std::optional<platform::LockFile> claim = take_claim(*folder, id);
  auto item = mark_grooming_running_in_dir(*folder, id);
  if (!item) {
    line(fmt::format("[backlog groomer] could not mark {} running: {}", id, item.error()));
    if (claim) remove_claim_file(claim_path(*folder, id), *claim);
    give_back(host, id);
    return Pass::Stop;
  }
  keep_claim(host, *folder, *item, std::move(claim));
  host.commit("update " + id);
  host.changed();
  auto session = host.start_groomer(*item);
  if (!session) {
    revert_to_pending(host, *folder, id, session.error());
    give_back(host, id);
    return Pass::Stop;
  }
  host.watch(*session, id, *folder);
  return Pass::Next;
}

}  // namespace

void enqueue_grooming_for_item(GroomingHost& host, const std::string& id) {
  {
    auto q = host.queue().lock();
    if (q.poisoned()) {
      poisoned_queue_line();
      return;
    }
    if (!queued(*q, id)) q->queue.push_back(id);
  }
  pump_grooming_queue(host);
}

void pump_grooming_queue(GroomingHost& host) {
  while (auto id = take(host)) {
    if (groom_one(host, *id) == Pass::Stop) return;
  }
}

void release_grooming_slot_and_pump(GroomingHost& host) {
  drop(host);
  pump_grooming_queue(host);
}

void monitor_groomer(GroomingHost& host, const std::string& session_id, const std::string& item_id,
                     const std::filesystem::path& folder) {
  const MonitorTiming timing = host.monitor_timing();
  for (std::uint32_t lookups = 0;;) {
    std::this_thread::sleep_for(timing.interval);
    if (!host.session_present(session_id)) break;
    if (++lookups == timing.max_lookups) {
      line(fmt::format("[backlog groomer monitor] session {} for {} still active after {}s \xE2\x80\x94 giving up monitor",
                       session_id, item_id, timing.max_lookups));
      return;
    }
  }
  auto item = read_item_in_dir(folder, item_id);
  if (!item) {
    line(fmt::format("[backlog groomer monitor] could not read item {} after session exit: {}", item_id, item.error()));
  } else if (item->grooming_status != "completed" && item->grooming_status != "failed") {
    if (auto failed = mark_grooming_failed_in_dir(folder, item_id, kExitedWithoutCompleting); failed)
      host.commit("update " + item_id);
    else
      line(fmt::format("[backlog groomer monitor] failed to mark {} failed: {}", item_id, failed.error()));
    host.changed();
  }
  end_claim(host, folder, item_id);
  release_grooming_slot_and_pump(host);
}

void resume_pending_grooming(GroomingHost& host) {
  auto folder = host.backlog_folder();
  if (!folder) {
    line(fmt::format("[backlog groomer] resume: resolve_dir failed: {}", folder.error()));
    return;
  }
  {
    auto q = host.queue().lock();
    if (!q.poisoned()) {
      q->queue.clear();
      q->running = 0;
    }
  }
  // A run this program started and lost to a kill waits again; one whose groomer may still run
  // (another window's, a collaborator's) stays as it is.
  for (const BacklogItem& item : list_items_in_dir(*folder)) {
    if (item.grooming_status != "running" || item.promoted_task_id || !run_lost_here(*folder, item)) continue;
    if (auto reset = mark_grooming_pending_in_dir(*folder, item.id, PendingReason::StartFailed); !reset) {
      line(fmt::format("[backlog groomer] resume: could not mark {} pending: {}", item.id, reset.error()));
      continue;
    }
    host.commit("update " + item.id);
    host.changed();
  }
  for (const BacklogItem& item : list_items_in_dir(*folder)) {
    if (item.grooming_status == "pending" && !item.promoted_task_id) enqueue_grooming_for_item(host, item.id);
  }
}

}  // namespace quorvel::backlog
