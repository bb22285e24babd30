#include "memory/project_lock.hpp"

#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "observability/log.hpp"
#include "platform/file_lock.hpp"
#include "util/state_locks.hpp"

namespace quorvel::memory {

namespace fs = std::filesystem;

class ProjectLock {
 public:
  explicit ProjectLock(fs::path repo) : repo_(std::move(repo)) {}

  void lock() {
    mutex_.lock();
    if (depth_++ == 0) take_file_lock();
  }

  void unlock() {
    if (--depth_ == 0) file_.close();
    mutex_.unlock();
  }

 private:
  // A lock file that cannot be used leaves the lock working within this process only.
  void take_file_lock() {
    const fs::path path = memory_lock_file(repo_);
    auto unusable = [&](const std::string& error) {
      observability::log::warn("quorvel::memory", "[memory] memory lock file unavailable; locking within this window only",
                {{"path", path.string()}, {"error", error}});
    };
    // A committed link (`.quorvel` itself, or `.locks`) must not make us create the folder or the
    // lock file elsewhere: both refuse a place outside the project.
    auto file = platform::lock_state_file(repo_ / ".quorvel", path.filename().string());
    if (!file) return unusable(file.error());
    file_ = std::move(*file);
  }

  fs::path repo_;
  std::recursive_mutex mutex_;
  std::size_t depth_ = 0;    // guarded by mutex_
  platform::LockFile file_;  // open and locked while depth_ > 0
};

namespace {

std::shared_ptr<ProjectLock> lock_for(const fs::path& repo) {
  // Never destroyed: a sweep may still take a lock while the program's statics are torn down.
  static auto* table_mutex = new std::mutex;
  static auto* table = new std::map<std::string, std::shared_ptr<ProjectLock>>;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(fs::absolute(repo, ec), ec);
  if (ec || key.empty()) key = fs::absolute(repo).lexically_normal();
  std::lock_guard guard(*table_mutex);
  auto& slot = (*table)[key.string()];
  if (!slot) slot = std::make_shared<ProjectLock>(key);
  return slot;
}

}  // namespace

ProjectLockGuard::ProjectLockGuard(std::shared_ptr<ProjectLock> lock) : lock_(std::move(lock)) { lock_->lock(); }

ProjectLockGuard::~ProjectLockGuard() {
  if (lock_) lock_->unlock();
}

ProjectLockGuard lock_project(const fs::path& repo) { return ProjectLockGuard(lock_for(repo)); }

fs::path memory_lock_file(const fs::path& repo) { return repo / ".quorvel" / ".locks" / util::state_locks::kMemory; }

}  // namespace quorvel::memory
