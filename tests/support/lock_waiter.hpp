#pragma once

// Two windows on one project are two processes. A test that plays the second one in a forked child
// lets the child run while the first is paused mid-change, and must know when the child has gone
// as far as it can: it ended, or it waits for a file lock the paused process holds (the kernel
// lists such a waiter in /proc/locks as "-> FLOCK ... <pid> ...").

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/bounded_wait.hpp"
#include "support/fixtures.hpp"
#include "util/atomic_write.hpp"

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

// Runs `first` here; once it has made its first write (flushed, not yet in place) it pauses while
// `second` runs in a forked process, another window, as far as it can: to its end, or until it
// waits for a file lock. What `second` answered (kept in `answer_file`), once it has ended.
inline std::string with_second_window_at_first_write(const std::filesystem::path& answer_file,
                                                     const std::function<void()>& first,
                                                     const std::function<std::string()>& second) {
  int go[2];
  if (::pipe(go) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    write_file(answer_file, second());
    ::_exit(0);
  }
  ::close(go[0]);
  std::atomic<int> flushes = 0;
  ChildStand stand = ChildStand::StillRunning;
  int status = 0;
  util::set_atomic_write_flush_observer([&](const std::filesystem::path&) {
    if (++flushes != 1) return;
    const char byte = 1;
    EXPECT_EQ(::write(go[1], &byte, 1), 1);
    stand = wait_until_ended_or_waiting_on_lock(child, status);
  });
  first();
  util::set_atomic_write_flush_observer({});
  ::close(go[1]);
  if (stand != ChildStand::Ended && !wait_for_child_bounded(child, status)) return "the second window never ended";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the second window's exit status " + std::to_string(status);
  return read_file(answer_file);
}

}  // namespace quorvel::testing
