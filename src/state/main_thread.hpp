#pragma once

// The window's main thread must never wait for a task's lock: a tool call may hold it across a
// merge or a fetch for a minute, and the window would freeze for all that time. The command
// dispatcher marks the thread while a synchronous command runs; the task lock reports a take
// under that mark (an error in the log, and a count that tests check stays at zero). A try
// (try_lock) never waits, and is not reported.

#include <cstdint>

namespace quorvel::state {

// Marks the calling thread for its lifetime: a synchronous command is running on it.
class SynchronousCommandScope {
 public:
  SynchronousCommandScope();
  ~SynchronousCommandScope();
  SynchronousCommandScope(const SynchronousCommandScope&) = delete;
  SynchronousCommandScope& operator=(const SynchronousCommandScope&) = delete;

 private:
  bool outer_;
};

bool in_synchronous_command();

// Called by the task lock when it is taken under the mark; logs it.
void note_task_lock_in_synchronous_command();
// Task locks taken under the mark since the process started.
std::uint64_t task_locks_taken_in_synchronous_commands();

}  // namespace quorvel::state
