#pragma once

// A change run while the disk fills up: it runs in a child process that cannot grow a file past a
// given size (RLIMIT_FSIZE, with SIGXFSZ ignored, so that a write past the limit is cut short and
// the next one fails with "File too large", as a full disk cuts a write part-way). Needs no root
// and no mount. What the change left on disk is then there for the test to read.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/bounded_wait.hpp"
#include "util/result.hpp"

namespace quorvel::testing {

// The error text of `change` run with files limited to `limit` bytes, or none when it succeeded.
inline std::optional<std::string> error_with_file_size_limit(std::uintmax_t limit,
                                                             const std::function<Status()>& change) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(3);
    const Status done = change();
    if (done) ::_exit(0);
    const std::string& text = done.error();
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::write(pipe_fds[1], text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(1);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  (void)wait_for_child_bounded(child, status);
  std::string error;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  EXPECT_TRUE(WIFEXITED(status)) << "the change did not end by itself within a minute";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the file size limit could not be set";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return error;
}

// The same limit on this whole process while in scope, for a change that runs on the program's
// own threads (a fork would not carry them). Every regular file the process writes meanwhile is
// limited, the test's own included: keep the scope to the change.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uintmax_t limit) {
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    set_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
    const rlimit cap{static_cast<rlim_t>(limit), previous_.rlim_max};
    EXPECT_TRUE(set_ && ::setrlimit(RLIMIT_FSIZE, &cap) == 0) << "the file size limit could not be set";
  }
  ~ScopedFileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_signal_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  bool set_ = false;
  sighandler_t previous_signal_ = SIG_DFL;
};

}  // namespace quorvel::testing
