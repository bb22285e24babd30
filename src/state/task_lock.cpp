#include "state/task_lock.hpp"

#include <system_error>

#include "observability/log.hpp"
#include "state/main_thread.hpp"
#include "util/inside_project.hpp"
#include "util/project_dirs.hpp"
#include "util/state_locks.hpp"

namespace quorvel::state {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "quorvel::state";

}  // namespace

TaskLock::TaskLock(std::function<Result<fs::path>()> lock_file, std::function<void()> on_first_hold)
    : lock_file_(std::move(lock_file)), on_first_hold_(std::move(on_first_hold)) {}

fs::path task_lock_file(const fs::path& quorvel_dir, const std::string& task_id) {
  return quorvel_dir / ".locks" / util::state_locks::task(task_id);
}

void TaskLock::lock() {
  if (in_synchronous_command()) note_task_lock_in_synchronous_command();
  mutex_.lock();
  const bool first = depth_ == 0;
  if (first) take_file_lock(Wait::Block);
  ++depth_;
  if (first && on_first_hold_) on_first_hold_();
}

bool TaskLock::try_lock() {
  // A try never waits for the holder, so the window's thread may make one (the project's open
  // does, to finish what a killed holder left).
  if (!mutex_.try_lock()) return false;
  const bool first = depth_ == 0;
  if (first && !take_file_lock(Wait::DontBlock)) {
    mutex_.unlock();
    return false;
  }
  ++depth_;
  if (first && on_first_hold_) on_first_hold_();
  return true;
}

void TaskLock::unlock() {
  if (--depth_ == 0) file_.close();
  mutex_.unlock();
}

bool TaskLock::take_file_lock(Wait wait) {
  // No project open, or an id that is no task id (the handler that runs under this hold refuses
  // it): nothing on disk to share.
  auto path = lock_file_ ? lock_file_() : Result<fs::path>(fail("no lock file"));
  if (!path) return true;
  const fs::path quorvel = path->parent_path().parent_path();  // exact: a task id has no "/" or ".."
  auto unusable = [&](const std::string& error) {
    observability::log::warn(kLogTarget, "Task lock file unavailable; this task is locked within this window only",
              {{"path", path->string()}, {"error", error}});
    return true;
  };
  // A linked `.quorvel`, `.locks` or lock file must not make us create folders or files outside
  // the project: checked against the real `.quorvel/` before creating, and again once it exists.
  auto inside = [&]() -> Status {
    QV_TRY(util::check_quorvel_write(*path));
    // Opening creates the file a link names, even a dangling one: a linked lock file is refused.
    std::error_code link_ec;
    if (fs::is_symlink(fs::symlink_status(*path, link_ec))) return fail("Refusing to follow the linked lock file " + path->string());
    return util::check_write_inside(*path, quorvel);
  };
  if (Status checked = inside(); !checked) return unusable(checked.error());
  if (Status made = util::create_dirs_below(quorvel, path->parent_path()); !made) return unusable(made.error());
  if (Status checked = inside(); !checked) return unusable(checked.error());
  auto file = platform::open_lock_file(*path);
  if (!file) return unusable(file.error());
  if (wait == Wait::DontBlock) {
    auto attempt = platform::try_lock_exclusive(*file);
    if (attempt.result == platform::TryLockResult::Held || attempt.result == platform::TryLockResult::Interrupted)
      return false;
    if (attempt.result == platform::TryLockResult::Failed) return unusable(attempt.error);
  } else if (Status locked = platform::lock_exclusive(*file); !locked) {
    return unusable(locked.error());
  }
  file_ = std::move(*file);
  return true;
}

}  // namespace quorvel::state
