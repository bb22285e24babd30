#pragma once

// Runs a piece of a test in a forked child short of something a busy machine runs out of: file
// watches (the way a builder's machine is when an editor and a file indexer already hold the
// rest) or file descriptors. For watches the child enters a user namespace of its own and lowers
// that namespace's inotify watch limit; the machine's own limit and other users' counts are
// untouched. Needs no root: only user namespaces, which some systems forbid (the test is then
// skipped).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/bounded_wait.hpp"

namespace quorvel::testing {

inline bool write_whole(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return done;
}

// Runs `piece` in a forked child after `setup` (in the child) succeeded. The failure `piece`
// reported (empty when it passed), or none when `setup` failed.
inline std::optional<std::string> run_in_child(const std::function<bool()>& setup,
                                               const std::function<std::string()>& piece) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (!setup()) ::_exit(77);
    const std::string failure = piece();
    for (std::size_t sent = 0; sent < failure.size();) {
      const ssize_t n = ::write(pipe_fds[1], failure.data() + sent, failure.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  const bool ended = wait_for_child_bounded(child, status);
  std::string failure;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (!ended) return "the piece did not end within a minute";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status)) return "the piece was killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0 && failure.empty()) return "the piece failed";
  return failure;
}

// The failure `piece` reported (empty when it passed), or none when the limit could not be set.
// `piece` runs with the per-user limit `name` (one of /proc/sys/user/, "max_inotify_watches" say)
// at `value` for the whole child.
inline std::optional<std::string> run_with_user_limit(const std::string& name, int value,
                                                      const std::function<std::string()>& piece) {
  const uid_t uid = ::geteuid();
  return run_in_child(
      [&] {
        return ::unshare(CLONE_NEWUSER) == 0 && write_whole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
               write_whole(("/proc/sys/user/" + name).c_str(), std::to_string(value));
      },
      piece);
}

// `piece` with at most `watches` inotify watches.
inline std::optional<std::string> run_with_watch_limit(int watches, const std::function<std::string()>& piece) {
  return run_with_user_limit("max_inotify_watches", watches, piece);
}

// Takes every free file descriptor of the process while in scope, as a program busy with
// terminals, watchers and git children is at its limit. Run in a child: the process's other
// threads find none either.
class HeldDescriptors {
 public:
  HeldDescriptors() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~HeldDescriptors() { release(); }
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
  }
  HeldDescriptors(const HeldDescriptors&) = delete;
  HeldDescriptors& operator=(const HeldDescriptors&) = delete;

 private:
  std::vector<int> held_;
};

}  // namespace quorvel::testing
