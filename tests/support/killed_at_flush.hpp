#pragma once

// A run of a change killed part-way, the way a kill -9 of the program leaves its files: the
// change runs in a child process that dies at a chosen flush to stable storage (util/atomic_write:
// each replaced file is flushed twice, its temporary and then its folder after the rename).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "support/bounded_wait.hpp"
#include "util/atomic_write.hpp"
#include "util/result.hpp"

namespace quorvel::testing {

// True when the change died at its `at`-th flush (counted from 1), false when it finished before
// reaching it; a change that fails is a test failure.
inline bool killed_at_flush(int at, const std::function<Status()>& change) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::atomic<int> flushes = 0;
    util::set_atomic_write_flush_observer([&](const std::filesystem::path&) {
      if (++flushes == at) ::_exit(9);
    });
    ::_exit(change() ? 0 : 1);
  }
  int status = 0;
  if (!wait_for_child_bounded(child, status)) {
    ADD_FAILURE() << "the change did not end within a minute";
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the change failed";
  return WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

}  // namespace quorvel::testing
