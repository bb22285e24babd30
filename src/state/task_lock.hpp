#pragma once

// The lock of one task. It guards nothing but itself: the holder serialises its own
// read-change-write of the task's files.
//
// Reentrant on the holding thread: a tool call holds it for its whole run and the shared
// operations it calls (starting an agent, completing a task) take it again for their own
// read-change-write. While a project is open the outermost hold is also an exclusive file lock
// (flock) on `<repo>/.quorvel/.locks/tasks-<task id>.lock`, so another window on the same project
// (a second process with its own MCP server) waits for it too. Held across waits by MCP tool
// calls, so it is taken on a worker thread of the blocking pool, never on the event loop.
//
// A BasicLockable: `std::unique_lock lk(*state.task_lock(id));`.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/file_lock.hpp"
#include "util/result.hpp"

namespace quorvel::state {

class TaskLock {
 public:
  // `lock_file` gives the lock file of this task in the project open at the time of locking, or
  // an error when no project is open (then only the in-process lock is taken). `on_first_hold`,
  // when given, runs once the outermost hold is taken, before its holder reads or changes anything:
  // whatever a holder that died left half-done is seen to there.
  explicit TaskLock(std::function<Result<std::filesystem::path>()> lock_file,
                    std::function<void()> on_first_hold = {});
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  enum class Wait { Block, DontBlock };
  // Takes the file lock for the outermost hold; false only when another process holds it and
  // `wait` is DontBlock. A lock file that cannot be used is logged and the hold goes on in-process.
  bool take_file_lock(Wait wait);

  std::recursive_mutex mutex_;
  std::function<Result<std::filesystem::path>()> lock_file_;
  std::function<void()> on_first_hold_;
  std::size_t depth_ = 0;     // holds by the owning thread; guarded by mutex_
  platform::LockFile file_;   // open (and locked) while depth_ > 0
};

// The lock file of a task in a project's `.quorvel/` folder (never committed: `.locks/` is ignored).
std::filesystem::path task_lock_file(const std::filesystem::path& quorvel_dir, const std::string& task_id);

}  // namespace quorvel::state
