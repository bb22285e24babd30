#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "worktree/paths.hpp"
#include "worktree/remove_worktree.hpp"

namespace quorvel::worktree {
namespace {

using quorvel::testing::quote;
using quorvel::testing::sh;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
namespace fs = std::filesystem;

class RemoveWorktree : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::testing::init_git_repo(repo_); }
  std::string git() { return "git -C " + quote(repo_) + " "; }
  bool branch(const std::string& name) { return sh(git() + "show-ref --verify --quiet refs/heads/" + name) == 0; }
  bool registered(const fs::path& wt) {
    return sh(git() + "worktree list --porcelain | grep -q " + quote("worktree " + wt.string())) == 0;
  }
  TempDir root_;
  fs::path repo_ = root_.path() / "repo";
};

TEST_F(RemoveWorktree, RemovesTheWorktreeAndItsBranch) {
  const fs::path wt = worktree_path_for(repo_, "task-a");
  ASSERT_EQ(sh(git() + "worktree add -q -b feature/task-a " + quote(wt) + " 2>/dev/null"), 0);
  write_file(wt / "dirty.txt", "uncommitted");
  ASSERT_TRUE(remove_worktree(repo_, "task-a", DeleteBranch::Yes));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(registered(wt));
  EXPECT_FALSE(branch("feature/task-a"));
}

TEST_F(RemoveWorktree, AnUnregisteredDirectoryIsDeletedDirectlyWithoutFollowingLinks) {
  const fs::path wt = worktree_path_for(repo_, "task-b");
  const fs::path outside = root_.path() / "outside";
  write_file(outside / "keep.txt", "precious");
  fs::create_directories(wt);
  fs::create_directory_symlink(outside, wt / ".quorvel");
  ASSERT_EQ(sh(git() + "branch feature/task-b"), 0);
  ASSERT_TRUE(remove_worktree(repo_, "task-b", DeleteBranch::No));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(branch("feature/task-b"));  // not asked to delete it
}

TEST_F(RemoveWorktree, IdsThatWouldLeaveTheWorktreesDirectoryAreRefused) {
  write_file(repo_ / "victim" / "file", "x");
  for (const char* id : {"", ".", "..", "../victim", "a/b"}) {
    auto removed = remove_worktree(repo_, id, DeleteBranch::Yes);
    ASSERT_FALSE(removed) << id;
    EXPECT_EQ(removed.error(), "Invalid worktree id: " + std::string(id));
  }
  EXPECT_TRUE(fs::exists(repo_ / "victim" / "file"));
  EXPECT_FALSE(remove_worktree(repo_, "bad\xff", DeleteBranch::Yes));
}

TEST_F(RemoveWorktree, ABranchNameGitRejectsIsNeverPassedToIt) {
  EXPECT_TRUE(is_safe_branch_name(repo_, "feature/task-a"));
  for (const char* name : {"-D", "feature/a..b", "feature/x.lock", "", "a b"})
    EXPECT_FALSE(is_safe_branch_name(repo_, name)) << name;
  // Nothing to remove and no branch: still a success.
  EXPECT_TRUE(remove_worktree(repo_, "task-none", DeleteBranch::Yes));
  EXPECT_TRUE(remove_worktree(repo_, "x..y", DeleteBranch::Yes));
}

}  // namespace
}  // namespace quorvel::worktree
