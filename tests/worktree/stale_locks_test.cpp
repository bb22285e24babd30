#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  // Nor does taking up an interrupted operation sweep the git directory while that git works.
  const fs::path config_lock = repo / ".git/config.lock";
  write_file(config_lock, "");
  EXPECT_EQ(clear_stale_git_leftovers(repo), 0u);
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_TRUE(fs::exists(config_lock));
  auto added = git(repo, {"add", "README"});
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->success());
  EXPECT_NE(git_failure(*added).find("index.lock': File exists"), std::string::npos) << git_failure(*added);
  platform::terminate_process_group(*pid, std::chrono::milliseconds(100));
}

// The repository's checkouts need not lie around its git directory: a linked worktree elsewhere on
// the disk (the project itself may be one), or a submodule's checkout, which its git directory
// (inside the superproject's) names in `core.worktree`. A git at work there holds its locks too.
TEST_F(StaleLocks, ALockWhileAGitWorksInACheckoutElsewhereIsLeft) {
  struct Layout {
    std::string name;
    std::function<std::pair<fs::path, fs::path>()> make;  // where we run git, where the other one works
  };
  const Layout layouts[] = {
      {"linked worktree elsewhere",
       [&] {
         const fs::path elsewhere = root.path() / "elsewhere";
         git_ok(repo, {"worktree", "add", "-q", "-b", "side", elsewhere.string()});
         return std::make_pair(repo, elsewhere);
       }},
      {"submodule",
       [&] {
         const fs::path super = root.path() / "super";
         quorvel::testing::init_git_repo(super);
         git_ok(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", repo.string(), "sub"});
         const fs::path task = super / "sub/.quorvel-worktrees/t1";
         git_ok(super / "sub", {"worktree", "add", "-q", "-b", "feature/t1", task.string()});
         return std::make_pair(task, super / "sub");
       }},
  };
  const fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/bin/sleep", bin / "git");
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto [ours, theirs] = layout.make();
    // Something the kernel calls "git" at work in the other checkout.
    auto pid = platform::spawn_detached({.program = (bin / "git").string(), .args = {"60"}, .cwd = theirs});
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(quorvel::testing::eventually([&] { return !platform::processes_working_in("git", theirs).empty(); }));

    const fs::path lock = fs::path(git_ok(ours, {"rev-parse", "--path-format=absolute", "--git-common-dir"})) / "index.lock";
    write_file(lock, "");
    auto cleared = clear_stale_git_lock(ours, lock);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_FALSE(*cleared);
    EXPECT_EQ(clear_stale_git_leftovers(ours), 0u);
    EXPECT_TRUE(fs::exists(lock));
    platform::terminate_process_group(*pid, std::chrono::milliseconds(100));
    ASSERT_TRUE(quorvel::testing::eventually([&] { return platform::processes_working_in("git", theirs).empty(); }));
    // With that git gone the lock is stale.
    EXPECT_EQ(clear_stale_git_leftovers(ours), 1u);
  }
}

// A run taking up an interrupted operation clears what the gits killed with the earlier one left:
// locks that git's refusals do not name ("config.lock") or that no later command asks for again
// (a ref's lock, the lock of a killed stash's temporary index), and those temporary indexes.
TEST_F(StaleLocks, ATakenUpOperationClearsEveryLeftoverOfItsKilledGits) {
  git_ok(repo, {"worktree", "add", "-q", "-b", "feature/t1", (root.path() / "wt").string()});
  const std::vector<fs::path> leftovers = {
      repo / ".git/config.lock",           repo / ".git/HEAD.lock",
      repo / ".git/index.stash.77",        repo / ".git/index.stash.77.lock",
      repo / ".git/refs/heads/feature/t1.lock", repo / ".git/worktrees/wt/index.lock",
  };
  for (const fs::path& f : leftovers) write_file(f, "");
  auto refused = git(repo, {"config", "quorvel.probe", "1"});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success());  // git's refusal names no path the command could clear

  EXPECT_EQ(clear_stale_git_leftovers(root.path() / "wt"), leftovers.size());
  for (const fs::path& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(git_ok(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  EXPECT_FALSE(git_ok(repo, {"rev-parse", "--verify", "feature/t1"}).empty());  // the ref itself stays
  git_ok(repo, {"config", "quorvel.probe", "1"});
  EXPECT_EQ(clear_stale_git_leftovers(repo), 0u);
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
