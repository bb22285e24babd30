#pragma once

// Events waiting for the page, in order. Output of one session that waits together becomes one
// event (up to a size the page handles between two frames), so a session printing in 4 KiB reads
// costs the page one event per turn, not one per read; of a flood of plain output that piles up
// while the page is busy, only what the page would keep stays (see flood_cut). The page takes the
// queue a batch at a time, one script per batch. Not thread-safe: its owner locks.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/flood_cut.hpp"

namespace quorvel::platform::shell {

struct QueuedEvent {
  bool output = false;     // bytes of an output stream, joined with the same session's next
  std::string event;
  std::string session_id;  // output only
  std::string text;        // the whole script of an event, or the output's bytes
  std::string script() const;
  std::size_t size() const;  // about what it adds to a script
};

struct EventLimits {
  std::size_t max_output_event;  // bytes of output one event carries at most
  std::size_t flood_check_step;  // a session's waiting output is looked at for a cut at this much, and again after as much more
                                 // (or a quarter more, if that is more; before the page takes output, after the least
                                 // worth cutting more)
  FloodKeep page_keeps;          // what the page keeps of a session's output
};

// The page's terminal widget holds 10,000 lines of history plus the screen (at most a few hundred
// rows; twice that must follow a cut); its replay buffers only ever fill such a widget again, so
// those lines are all the page keeps of a flood. A head of 64 KiB is worth cutting; waiting output
// is looked at each further 256 KiB as it comes and, before the page takes some, after each
// further 64 KiB: all the page takes in of a flood it cannot keep up with is about what it keeps.
// One output event carries at most 128 KiB: at 256 KiB the page ran a script, parsed and drew at
// well under 50 frames a second, at 64 KiB it took a flood in slower.
inline constexpr EventLimits kPageEventLimits{128 * 1024, 256 * 1024, FloodKeep{10'000 + 2 * 500, 64 * 1024}};

class EventQueue {
 public:
  explicit EventQueue(EventLimits limits) : limits_(limits) {}

  void push(QueuedEvent item);
  // The events at the front, about `max_bytes` of script at most but at least one.
  std::vector<QueuedEvent> take_batch(std::size_t max_bytes);
  std::vector<QueuedEvent> take_all();
  // Puts `first` before what is queued (what a page that had not started was holding).
  void put_first(std::vector<QueuedEvent> first);
  // Splits output longer than one event may carry into events that may.
  std::vector<QueuedEvent> split_output(QueuedEvent item) const;
  bool empty() const { return events_.empty(); }
  std::size_t size() const { return events_.size(); }

 private:
  // Cuts the waiting output of the session queued last, when it has grown enough since it was last
  // looked at: as output comes (or, `taking`, as the page takes a batch).
  void cut_waiting_flood(bool taking);

  EventLimits limits_;
  std::vector<QueuedEvent> events_;
  std::map<std::string, std::size_t> looked_at_;  // per session: what waited after its last look
};

}  // namespace quorvel::platform::shell
