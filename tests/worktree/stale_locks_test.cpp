#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "platform/process_scan.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/stale_locks.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::write_file;

TEST(GitLockRefusal, NamesTheLockFile) {
  struct Case {
    const char* stderr_text;
    std::optional<fs::path> lock;
  };
  for (const Case& c : {
           Case{"fatal: Unable to create '/r/.git/index.lock': File exists.\n\nAnother git process seems to be "
                "running in this repository, e.g.\nan editor opened by 'git commit'.",
                fs::path("/r/.git/index.lock")},
           Case{"fatal: cannot lock ref 'refs/heads/feature/t1': Unable to create "
                "'/r/.git/refs/heads/feature/t1.lock': File exists.",
                fs::path("/r/.git/refs/heads/feature/t1.lock")},
           Case{"fatal: Unable to create 'index.lock': File exists.", std::nullopt},  // not absolute
           Case{"fatal: Unable to create '/r/.git/index': File exists.", std::nullopt},
           Case{"error: pathspec 'x' did not match any file(s) known to git", std::nullopt},
       }) {
    SCOPED_TRACE(c.stderr_text);
    EXPECT_EQ(lock_in_git_refusal(c.stderr_text), c.lock);
  }
}

class StaleLocks : public quorvel::testing::GitRepoTest {};

TEST_F(StaleLocks, ALockNoGitHoldsIsRemovedAndTheCommandRunsAgain) {
  const fs::path lock = repo / ".git/index.lock";
  write_file(lock, "");
  write_file(repo / "new.txt", "new\n");
  auto added = git(repo, {"add", "new.txt"});
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->success()) << added->err;
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(git_ok(repo, {"diff", "--cached", "--name-only"}), "new.txt");
}

TEST_F(StaleLocks, ALockWhileAGitWorksInTheRepositoryIsLeft) {
  // Something the kernel calls "git" at work in one of the repository's worktrees.
  const fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/bin/sleep", bin / "git");
  const fs::path wt = repo / ".quorvel-worktrees/t1";
  fs::create_directories(wt);
  platform::ProcessSpec spec{.program = (bin / "git").string(), .args = {"60"}, .cwd = wt};
  auto pid = platform::spawn_detached(spec);
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(quorvel::testing::eventually([&] { return !platform::processes_working_in("git", repo).empty(); }));

  const fs::path lock = repo / ".git/index.lock";
  write_file(lock, "");
  auto cleared = clear_stale_git_lock(repo, lock);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(*cleared);
  EXPECT_TRUE(fs::exists(lock));
  auto added = git(repo, {"add", "README"});
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->success());
  EXPECT_NE(git_failure(*added).find("index.lock': File exists"), std::string::npos) << git_failure(*added);
  platform::terminate_process_group(*pid, std::chrono::milliseconds(100));
}

TEST_F(StaleLocks, OnlyLocksInTheRepositorysGitDirectoryAreTouched) {
  const fs::path elsewhere = root.path() / "elsewhere.lock";
  write_file(elsewhere, "");
  auto cleared = clear_stale_git_lock(repo, elsewhere);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Not removing " + elsewhere.string() + ": it is not in the repository's git directory");
  EXPECT_TRUE(fs::exists(elsewhere));
}

}  // namespace
}  // namespace quorvel::worktree
