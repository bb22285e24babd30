#pragma once

// The grooming queue: every new capture and every kept proposal waits here for a short headless
// agent session (a groomer) that classifies it. At most three groomers run at once; each also
// counts against the project's agent-session limit. The queue holds ids only: a groomer works on
// what the item file says when it starts.
//
// The pump and the monitor know nothing of the window or the session registry: what they need of
// the application (where the backlog is, committing, telling the page, starting and watching a
// groomer) comes through a GroomingHost.
//
// The queue's lock is never held while files or processes are touched or another lock is taken.
// Problems are written to standard error as single lines; nothing here fails its caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "backlog/item.hpp"
#include "platform/runtime.hpp"
#include "state/grooming_queue.hpp"
#include "util/result.hpp"

namespace quorvel::backlog {

using GroomingQueue = state::GroomingQueueState;

inline constexpr std::uint32_t kMaxGroomers = 3;

// How the monitor watches a groomer's session.
struct MonitorTiming {
  std::chrono::milliseconds interval{1000};  // slept before each look-up
  std::uint32_t max_lookups = 1800;          // then it gives up and keeps the slot
};

class GroomingHost {
 public:
  virtual ~GroomingHost() = default;
  virtual platform::Guarded<GroomingQueue>& queue() = 0;
  // `<repository>/.quorvel/backlog` of the open project.
  virtual Result<std::filesystem::path> backlog_folder() = 0;
  // Hands the backlog folder to the background sync as an artifact commit.
  virtual void commit(const std::string& message) = 0;
  // "quorvel:backlog-changed".
  virtual void changed() = 0;
  // Starts a groomer for the item and registers its session; the session id.
  virtual Result<std::string> start_groomer(const BacklogItem& item) = 0;
  // Starts a thread that runs `monitor_groomer` for the session.
  virtual void watch(const std::string& session_id, const std::string& item_id,
                     const std::filesystem::path& folder) = 0;
  // Whether the session registry still holds the session (true when it cannot be asked).
  virtual bool session_present(const std::string& session_id) = 0;
  virtual MonitorTiming monitor_timing() { return {}; }
};

// Appends the id unless it is queued already, then pumps.
void enqueue_grooming_for_item(GroomingHost& host, const std::string& id);

// Starts groomers for queued ids while fewer than three run. An id whose item is gone or
// unreadable is dropped; an item that cannot be marked running, or whose groomer cannot start,
// goes back to the head of the queue and the pump stops until the next enqueue or release.
void pump_grooming_queue(GroomingHost& host);

// A groomer ended: its slot is free again.
void release_grooming_slot_and_pump(GroomingHost& host);

// Polls the registry until the session is gone, then records a groomer that ended without
// completing as failed ("Grooming agent exited without completing.") and releases its slot.
void monitor_groomer(GroomingHost& host, const std::string& session_id, const std::string& item_id,
                     const std::filesystem::path& folder);

// At project open: empties the queue, forgets the running count and queues the pending items
// that were never promoted, newest first.
void resume_pending_grooming(GroomingHost& host);

}  // namespace quorvel::backlog
