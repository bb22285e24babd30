#pragma once

// A child process that leads its own process group, shared between the thread that waits for it
// and whoever may signal it. Signals go to the whole group, and only while the child is not yet
// reaped: until then its pid (and so the group id) cannot belong to anybody else. Once the waiter
// has reaped it, every signal is skipped, so a late kill can never reach a reused pid. No signal
// ever goes to a pid <= 1 or to our own group.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform {

enum class GroupSignal { Terminate, Kill };  // SIGTERM, SIGKILL

class ChildProcess {
 public:
  // Takes charge of our own child `pid`, the leader of its process group. Exactly one thread
  // may `wait` for it.
  explicit ChildProcess(int pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // Blocks until the child ends and reaps it. The exit code is the child's exit status when it
  // exited by itself and 1 when a signal ended it. Once its group has been signalled, the child
  // is reaped only when no other process of the group still runs (bounded by
  // kGroupEndWaitLimit): until then its pid keeps the group id reserved, so the SIGKILL that
  // follows a SIGTERM still reaches what ignored it after the child itself has ended.
  // Errors: the system's text.
  Result<std::uint32_t> wait();

  // Signals the child's process group. False (and nothing sent) once the child has been reaped,
  // or when the pid could name more than the child's own group.
  bool signal_group(GroupSignal signal);

  bool reaped() const;

  // Waits until the child has been reaped or the deadline passes; true when reaped.
  bool wait_reaped_until(std::chrono::steady_clock::time_point deadline);

  // Waits until the child has ended and no process of its group is still running, or the
  // deadline passes; true when everything is gone.
  bool wait_gone_until(std::chrono::steady_clock::time_point deadline);

 private:
  const int pid_;
  mutable std::mutex mu_;
  std::condition_variable reaped_cv_;
  bool reaped_ = false;
  bool group_signalled_ = false;
};

// How long `wait` holds a signalled group's leader unreaped while other members still run.
inline constexpr std::chrono::seconds kGroupEndWaitLimit{30};

// Ends the groups synchronously: SIGTERM to each, then, after `grace` (or as soon as all are
// gone), SIGKILL to those still running and not yet reaped. Returns when that is done.
void terminate_groups_now(const std::vector<std::shared_ptr<ChildProcess>>& children,
                          std::chrono::milliseconds grace);

}  // namespace quorvel::platform
