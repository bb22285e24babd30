#pragma once

// First-come, first-served turns on a task for tool calls. A call that names a task waits here,
// without holding a thread, until every call that asked before it has finished with the task;
// only then does it take the task's lock (which the page's commands take too). A call abandoned
// while it waits leaves the line and never takes the lock.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "mcp/tools/call.hpp"

namespace quorvel::mcp::tools {

class TaskGates {
 public:
  // The line of one key (a task's lock). `on_turn(true)` runs once the caller is first in line
  // (at once, on this thread, when nobody holds the turn); `on_turn(false)` runs instead when
  // `cancel` fires first. Whoever got `true` must call `release(key)` when done.
  void acquire(const void* key, const std::shared_ptr<CallCancel>& cancel, std::function<void(bool)> on_turn);
  void release(const void* key);

  // Calls holding or waiting for a turn on `key` (for tests).
  std::size_t queued(const void* key);

  static TaskGates& global();

 private:
  struct Waiter {
    std::function<void(bool)> on_turn;
    std::shared_ptr<CallCancel> cancel;
    std::uint64_t subscription = 0;
  };
  struct Line {
    bool held = false;
    std::deque<std::shared_ptr<Waiter>> waiting;
  };
  void leave(const void* key, const std::shared_ptr<Waiter>& waiter);

  std::mutex mu_;
  std::map<const void*, Line> lines_;
};

}  // namespace quorvel::mcp::tools
