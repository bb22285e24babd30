/*
 * Polls an exclusive file lock until a deadline and hands the open file to the caller inside a
 * guard. The path is resolved first and the folder checked before the file is opened. One entry
 * point returns the error; the other turns it into a warning and an empty guard.
 */
#include "worktree/sync_lock.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "util/inside_project.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

fs::path sync_lock_path(const fs::path& repo) {
  const fs::path joined = repo / ".quorvel";
  std::error_code ec;
  // Fails while the folder does not exist yet, hence the fallback.
  fs::path dir = fs::canonical(joined, ec);
  if (ec) dir = joined;
  return dir / ".sync.lock";
}

Result<SyncLockGuard> acquire_sync_lock(const fs::path& repo, const SyncLockTiming& timing) {
  if (std::getenv("QUORVEL_FORCE_FLOCK_FALLBACK") != nullptr)
    return fail("flock simulated unsupported: QUORVEL_FORCE_FLOCK_FALLBACK");
  const fs::path path = sync_lock_path(repo);
  // The lock's folder is resolved to be shared with the task worktrees: a committed `.quorvel`
  // link leading out of the project would put it anywhere.
  if (Status inside = util::check_quorvel_folder(repo / ".quorvel"); !inside)
    return fail("Failed to open sync lock at " + path.string() + ": " + inside.error());
  auto file = platform::open_lock_file(path);
  if (!file) return fail("Failed to open sync lock at " + path.string() + ": " + file.error());
  // A steady clock keeps wall-clock changes from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + timing.wait;
  for (;;) {
    auto attempt = platform::try_lock_exclusive(*file);
    switch (attempt.result) {
      case platform::TryLockResult::Locked:
        return SyncLockGuard(std::move(*file));
      case platform::TryLockResult::Failed:
        return fail("flock failed on " + path.string() + ": " + attempt.error);
      // Both cases are retried; this break leaves the switch, not the loop.
      case platform::TryLockResult::Held:
      case platform::TryLockResult::Interrupted:
        break;
    }
    // Checked after the attempt, so even a zero wait tries once. With wait 250 ms and retry 100
    // ms, attempts fall near 0, 100, 200 and 300, and the last gives up.
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(std::string(kSyncLockTimeoutPrefix) + " another sync is in progress (waited 10s) at " + path.string());
    std::this_thread::sleep_for(timing.retry);
  }
}

OptionalSyncLock acquire_sync_lock_or_warn(const fs::path& repo, std::string_view who, const SyncLockTiming& timing) {
  // A timeout also ends in no guard here, whereas sync_worktree_from_base stops with a conflict.
  auto guard = acquire_sync_lock(repo, timing);
  if (guard) return std::move(*guard);
  std::fprintf(stderr, "[quorvel] %.*s: sync lock unavailable, proceeding without serialisation: %s\n",
               static_cast<int>(who.size()), who.data(), guard.error().c_str());
  return std::nullopt;
}

}  // namespace quorvel::worktree
