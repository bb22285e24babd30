#pragma once

// Waits for a forked child for at most a minute. A child stuck on a lock some other thread held
// at the fork would hang the test: it is killed instead, and the caller fails the test.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::testing {

// True when the child ended by itself; its status is in `status` either way.
inline bool wait_for_child_bounded(pid_t child, int& status) {
  status = 0;
  pid_t ended = 0;
  for (int waited_ms = 0; (ended = ::waitpid(child, &status, WNOHANG)) == 0 && waited_ms < 60000; waited_ms += 5)
    ::usleep(5000);
  if (ended != 0) return true;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return false;
}

}  // namespace quorvel::testing
