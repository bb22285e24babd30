#pragma once

// One lock per project around every read-change-write of its memory files (`entries.jsonl`,
// `project.json`, the logs' sweeps). Within this process it is a mutex per repository,
// reentrant on the holding thread (a change re-renders the files and records their hashes,
// which changes `project.json` again); its outermost hold is also an exclusive file lock on
// `.quorvel/.locks/memory.lock`, so a second window on the same project waits too. Without it
// two writers each rewrite a whole file from what they read, and the later one loses the
// other's change.
//
//   auto held = memory::lock_project(repo);
//   ... read, change, write ...

#include <filesystem>
#include <memory>

namespace quorvel::memory {

class ProjectLock;

class ProjectLockGuard {
 public:
  explicit ProjectLockGuard(std::shared_ptr<ProjectLock> lock);
  ~ProjectLockGuard();
  ProjectLockGuard(ProjectLockGuard&& other) noexcept = default;
  ProjectLockGuard(const ProjectLockGuard&) = delete;
  ProjectLockGuard& operator=(const ProjectLockGuard&) = delete;
  ProjectLockGuard& operator=(ProjectLockGuard&&) = delete;

 private:
  std::shared_ptr<ProjectLock> lock_;
};

// Blocks until this thread holds the project's memory lock.
[[nodiscard]] ProjectLockGuard lock_project(const std::filesystem::path& repo);

// The lock file inside the project (never committed: `.locks/` is ignored).
std::filesystem::path memory_lock_file(const std::filesystem::path& repo);

}  // namespace quorvel::memory
