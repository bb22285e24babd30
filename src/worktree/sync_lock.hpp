#pragma once

// The project's sync lock: an exclusive flock on `.quorvel/.sync.lock` that serialises, across
// threads and processes, everything that moves branch refs or makes commits in the repository
// (squash merge, metadata fold, base-branch sync and publication, the background sync's pull,
// push and artifact commit). The guard is the open lock file: dropping it releases the lock.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/file_lock.hpp"
#include "util/result.hpp"

namespace quorvel::worktree {

// The prefix of the time-out error, and of nothing else.
inline constexpr std::string_view kSyncLockTimeoutPrefix = "sync lock timeout:";

class SyncLockGuard {
 public:
  explicit SyncLockGuard(platform::LockFile file) : file_(std::move(file)) {}
  SyncLockGuard(SyncLockGuard&&) noexcept = default;
  SyncLockGuard& operator=(SyncLockGuard&&) noexcept = default;

 private:
  platform::LockFile file_;
};

// A holder that goes on without the lock keeps an empty guard.
using OptionalSyncLock = std::optional<SyncLockGuard>;

// How long an acquisition waits and how often it retries; tests shorten the wait. The error
// text always states the standard 10 seconds.
struct SyncLockTiming {
  std::chrono::milliseconds wait{10000};
  std::chrono::milliseconds retry{100};
};

// `<repo>/.quorvel` made canonical (links followed; the joined path when that fails), then
// ".sync.lock". A task worktree's `.quorvel` links to the repository's, so both name one file.
std::filesystem::path sync_lock_path(const std::filesystem::path& repo);

// Takes the lock, retrying until the wait is over. Errors:
// "flock simulated unsupported: QUORVEL_FORCE_FLOCK_FALLBACK" (that variable is set, whatever its
// value), "Failed to open sync lock at {path}: {}", "flock failed on {path}: {}",
// "sync lock timeout: another sync is in progress (waited 10s) at {path}".
// Not reentrant: a second acquisition by the holder waits and times out.
Result<SyncLockGuard> acquire_sync_lock(const std::filesystem::path& repo, const SyncLockTiming& timing = {});

// For the holders that go on without the lock: the guard, or none after writing
// "[quorvel] {who}: sync lock unavailable, proceeding without serialisation: {error}" to standard
// error.
OptionalSyncLock acquire_sync_lock_or_warn(const std::filesystem::path& repo, std::string_view who,
                                           const SyncLockTiming& timing = {});

}  // namespace quorvel::worktree
