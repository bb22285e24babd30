/*
 * Checks how acquire_sync_lock takes, refuses and releases the lock on .quorvel/.sync.lock.
 * Contention comes from a second call in the same process, from a linked worktree, or from a child
 * process running the flock utility. Other tests put links or a missing directory in the lock's
 * path and compare the error text, and the link tests also check that nothing was created at the
 * link's target.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr SyncLockTiming kShortWait{300ms, 20ms};

class SyncLock : public quorvel::testing::GitRepoTest {
 protected:
  // Only the directory is made canonical, so a link placed at .sync.lock itself is not resolved in
  // the expected text. fs::canonical throws when .quorvel is missing, so the test that removes it
  // builds its path by hand.
  std::string lock_file() { return fs::canonical(repo / ".quorvel").string() + "/.sync.lock"; }
  std::string timeout_text() {
    // The 10s is fixed text: the tests that compare against it wait only kShortWait's 300 ms.
    return "sync lock timeout: another sync is in progress (waited 10s) at " + lock_file();
  }
};

// Another process (the flock utility) holds the lock until it is ended.
class OtherProcessHolder {
 public:
  explicit OtherProcessHolder(const fs::path& lock) {
    platform::ProcessSpec spec{.program = "flock", .args = {lock.string(), "sleep", "30"}};
    auto pid = platform::spawn_detached(spec);
    EXPECT_TRUE(pid) << pid.error();
    // A failed spawn leaves 0, which the destructor skips; to kill(), 0 would mean the caller's
    // own process group.
    pid_ = pid.value_or(0);
    // Wait until it really holds the lock.
    for (int i = 0; i < 500; ++i) {
      // The two parent_path calls lead from .quorvel/.sync.lock back to the repository. A probe
      // that succeeds means the child does not hold the lock yet; its guard drops at the end of
      // the pass, letting the waiting flock in. 500 passes of 10 ms give it about 5 s.
      auto probe = acquire_sync_lock(lock.parent_path().parent_path(), {0ms, 1ms});
      if (!probe) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the holder never took the lock";
  }
  ~OtherProcessHolder() {
    // The whole group has to end: sleep inherits flock's open descriptor, so it would keep the
    // lock if flock alone were killed.
    if (pid_ > 0) platform::terminate_process_group(pid_, 1s);
  }

 private:
  int pid_ = 0;
};

// The lock file can be committed as a link (git keeps even ignored files when forced): taking the
// lock must not create or open the file it names.
TEST_F(SyncLock, ALinkInTheLockFilesPlaceIsRefusedNotFollowed) {
  const fs::path outside = root.path() / "elsewhere";
  fs::create_directories(outside);
  // The link's target does not exist, so an open that followed it with creation allowed would
  // leave a file in outside.
  fs::create_symlink(outside / "created-by-the-lock", repo / ".quorvel/.sync.lock");
  auto guard = acquire_sync_lock(repo, kShortWait);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "Failed to open sync lock at " + lock_file() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_empty(outside));
}

// So can `.quorvel` itself: no lock file is made in the folder it leads to.
TEST_F(SyncLock, AStateFolderLinkedOutOfTheProjectTakesNoLockThere) {
  const fs::path outside = root.path() / "elsewhere";
  fs::create_directories(outside);
  fs::remove_all(repo / ".quorvel");
  fs::create_directory_symlink(outside, repo / ".quorvel");
  auto guard = acquire_sync_lock(repo, kShortWait);
  ASSERT_FALSE(guard);
  EXPECT_NE(guard.error().find("it leads outside the project"), std::string::npos) << guard.error();
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(SyncLock, ForcedFallbackFailsAtOnceWithoutCreatingTheFile) {
  ::setenv("QUORVEL_FORCE_FLOCK_FALLBACK", "", 1);
  // The variable is unset before the first ASSERT, which returns on failure and would otherwise
  // leave it set for later tests in the process.
  auto guard = acquire_sync_lock(repo);
  ::unsetenv("QUORVEL_FORCE_FLOCK_FALLBACK");
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "flock simulated unsupported: QUORVEL_FORCE_FLOCK_FALLBACK");
  EXPECT_FALSE(fs::exists(repo / ".quorvel/.sync.lock"));
}

TEST_F(SyncLock, AnotherProcessHoldingItMakesAcquisitionTimeOut) {
  OtherProcessHolder holder(repo / ".quorvel/.sync.lock");
  const auto start = std::chrono::steady_clock::now();
  auto guard = acquire_sync_lock(repo, kShortWait);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), timeout_text());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(SyncLock, AWorktreeLocksTheRepositorysFile) {
  auto info = create_worktree(repo, "task-1", "main");
  ASSERT_TRUE(info) << info.error();
  auto held = acquire_sync_lock(repo);
  ASSERT_TRUE(held) << held.error();
  auto through_worktree = acquire_sync_lock(info->path, kShortWait);
  ASSERT_FALSE(through_worktree);
  EXPECT_EQ(through_worktree.error(), timeout_text());
}

TEST_F(SyncLock, ReleasedOnDropAndNotReentrant) {
  {
    auto first = acquire_sync_lock(repo);
    ASSERT_TRUE(first);
    auto again = acquire_sync_lock(repo, kShortWait);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with(kSyncLockTimeoutPrefix));
  }
  // With a wait of zero this succeeds only if the end of the block has already released the lock.
  auto after = acquire_sync_lock(repo, {0ms, 1ms});
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(fs::is_regular_file(repo / ".quorvel/.sync.lock"));
  // The file stays behind, empty, after release: its presence does not mean that the lock is held.
  EXPECT_EQ(fs::file_size(repo / ".quorvel/.sync.lock"), 0u);
}

TEST_F(SyncLock, MissingStateDirectoryCannotBeOpened) {
  fs::remove_all(repo / ".quorvel");
  auto guard = acquire_sync_lock(repo);
  ASSERT_FALSE(guard);
  EXPECT_TRUE(guard.error().starts_with("Failed to open sync lock at " + (repo / ".quorvel/.sync.lock").string() +
                                        ": No such file or directory"))
      << guard.error();
}

}  // namespace
}  // namespace quorvel::worktree
