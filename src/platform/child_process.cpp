#include "platform/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process_detail.hpp"
#include "util/file_text.hpp"

namespace quorvel::platform {

namespace {

constexpr std::chrono::milliseconds kGonePollInterval{10};

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  return 1;  // ended by a signal
}

}  // namespace

Result<std::uint32_t> ChildProcess::wait() {
  // Wait without reaping first: while the child is a zombie its pid stays ours, so a signal sent
  // meanwhile cannot reach anybody else. The reap itself happens under the lock the senders take.
  siginfo_t info{};
  int waited = 0;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  int wait_errno = waited == 0 ? 0 : errno;

  std::unique_lock lk(mu_);
  // A group told to stop may still hold a member that ignored the SIGTERM and let go of the
  // terminal: reaping the leader now would free the group id, and the SIGKILL meant for that
  // member would never be sent.
  const auto give_up = std::chrono::steady_clock::now() + kGroupEndWaitLimit;
  while (wait_errno == 0 && group_signalled_ && detail::process_group_has_live_member(pid_) &&
         std::chrono::steady_clock::now() < give_up) {
    lk.unlock();
    std::this_thread::sleep_for(kGonePollInterval);
    lk.lock();
  }
  int status = 0;
  pid_t r = -1;
  if (wait_errno == 0) {
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) wait_errno = errno;
  }
  reaped_ = true;
  reaped_cv_.notify_all();
  if (wait_errno != 0) return fail(util::os_error(wait_errno));
  return exit_code_of(status);
}

bool ChildProcess::signal_group(GroupSignal signal) {
  std::lock_guard lk(mu_);
  if (reaped_ || pid_ <= 1 || pid_ == ::getpgrp()) return false;
  if (::killpg(pid_, signal == GroupSignal::Kill ? SIGKILL : SIGTERM) != 0) return false;
  group_signalled_ = true;
  return true;
}

bool ChildProcess::reaped() const {
  std::lock_guard lk(mu_);
  return reaped_;
}

bool ChildProcess::wait_reaped_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mu_);
  return reaped_cv_.wait_until(lk, deadline, [&] { return reaped_; });
}

bool ChildProcess::wait_gone_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mu_);
  for (;;) {
    // Once reaped, the group id may already name somebody else: nothing more can be known or sent.
    if (reaped_) return true;
    if (pid_ <= 1) return true;
    if (detail::child_has_exited(pid_) && !detail::process_group_has_live_member(pid_)) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    reaped_cv_.wait_until(lk, std::min(deadline, now + kGonePollInterval));
  }
}

void terminate_groups_now(const std::vector<std::shared_ptr<ChildProcess>>& children,
                          std::chrono::milliseconds grace) {
  for (const auto& child : children)
    if (child) child->signal_group(GroupSignal::Terminate);
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (const auto& child : children) {
    if (!child) continue;
    if (!child->wait_gone_until(deadline)) child->signal_group(GroupSignal::Kill);
  }
}

}  // namespace quorvel::platform
