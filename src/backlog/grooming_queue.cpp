#include "backlog/grooming_queue.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "backlog/grooming_records.hpp"
#include "backlog/store.hpp"

namespace quorvel::backlog {

namespace {

constexpr const char* kExitedWithoutCompleting = "Grooming agent exited without completing.";

void line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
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

// The groomer did not start: the item waits again as "pending" (its "grooming_started" event stays).
void revert_to_pending(GroomingHost& host, const std::filesystem::path& folder, const std::string& id,
                       const std::string& error) {
  line(fmt::format("[backlog groomer] spawn failed for {}: {}", id, error));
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
  auto item = mark_grooming_running_in_dir(*folder, id);
  if (!item) {
    line(fmt::format("[backlog groomer] could not mark {} running: {}", id, item.error()));
    give_back(host, id);
    return Pass::Stop;
  }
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
  for (const BacklogItem& item : list_items_in_dir(*folder)) {
    if (item.grooming_status == "pending" && !item.promoted_task_id) enqueue_grooming_for_item(host, item.id);
  }
}

}  // namespace quorvel::backlog
