#pragma once

// Two windows on one project are two processes. A test that plays the second one in a forked child
// lets the child run while the first is paused mid-change, and must know when the child has gone
// as far as it can: it ended, or it waits for a file lock the paused process holds (the kernel
// lists such a waiter in /proc/locks as "-> FLOCK ... <pid> ...").

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::testing {

// Whether the process waits for a flock someone else holds.
inline bool waits_on_a_file_lock(pid_t pid) {
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string number, arrow, kind, advisory, mode, holder;
    if (words >> number >> arrow >> kind >> advisory >> mode >> holder && arrow == "->" && kind == "FLOCK" &&
        holder == std::to_string(pid))
      return true;
  }
  return false;
}

enum class ChildStand { Ended, WaitsOnLock, StillRunning };

// Waits (at most a minute) until the child ends or waits for a file lock; its exit status in
// `status` when it ended.
inline ChildStand wait_until_ended_or_waiting_on_lock(pid_t child, int& status) {
  for (int waited_ms = 0; waited_ms < 60000; waited_ms += 5) {
    if (::waitpid(child, &status, WNOHANG) == child) return ChildStand::Ended;
    if (waits_on_a_file_lock(child)) return ChildStand::WaitsOnLock;
    ::usleep(5000);
  }
  return ChildStand::StillRunning;
}

}  // namespace quorvel::testing
