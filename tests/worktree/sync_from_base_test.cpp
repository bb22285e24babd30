/*
 * Runs sync_worktree_from_base against real git repositories and checks the reported outcome as
 * well as the files and history left behind. A typical test makes a worktree for task-1, commits
 * to main in the repository, syncs, then inspects the worktree; main has to move after the branch
 * splits off, or there is nothing to merge. Conflicts, blocked merges, lock timeouts and an
 * unusable git come back as a Conflict outcome told apart by message, while an invalid branch name
 * is an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "worktree/create_worktree.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/old_git.hpp"
#include "worktree/plumbing_merge.hpp"
#include "worktree/sync_from_base.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
using SyncKind = WorktreeSyncOutcome::Kind;

class SyncFromBase : public quorvel::testing::GitRepoTest {
 protected:
  // The base class sets up first because commit_file needs its repo. Both files land on main
  // before a task branch exists, so they belong to the common ancestor, and editing a.txt on both
  // sides later gives a true content conflict.
  void SetUp() override {
    GitRepoTest::SetUp();
    commit_file(repo, "a.txt", "a\n", "a");
    commit_file(repo, "b.txt", "b\n", "b");
  }
  // The task's worktree, optionally with commits made on its branch first.
  fs::path make_worktree(const std::vector<std::pair<std::string, std::string>>& task_files = {}) {
    if (!task_files.empty()) {
      // The branch is built in the main checkout, which then returns to main for two reasons: git
      // refuses to check out one branch in two worktrees, and later commit_file(repo, ...) calls
      // must land on main.
      git_ok(repo, {"checkout", "-q", "-b", "feature/task-1"});
      for (const auto& [rel, text] : task_files) commit_file(repo, rel, text, "task work on " + rel);
      git_ok(repo, {"checkout", "-q", "main"});
    }
    auto info = create_worktree(repo, "task-1", "main");
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
    // and the caller gets an empty path.
    EXPECT_TRUE(info) << info.error();
    return info ? info->path : fs::path();
  }
  Result<WorktreeSyncOutcome> sync(const fs::path& wt) { return sync_worktree_from_base("task-1", "main", wt); }
};

TEST_F(SyncFromBase, UpToDateWhenTheBaseHasNothingNew) {
  const fs::path wt = make_worktree();
  auto outcome = sync(wt);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, SyncKind::AlreadyUpToDate);
}

TEST_F(SyncFromBase, MergesNewBaseCommitsKeepingTheBranchsStateDirectory) {
  const fs::path wt = make_worktree({{"task.txt", "task\n"}});
  const std::string old_head = git_ok(wt, {"rev-parse", "HEAD"});
  commit_file(repo, "a.txt", "a changed on main\n", "main moves");
  commit_file(repo, "c.txt", "c\n", "main adds c");
  // The base also changes the state directory; the task branch keeps its own.
  commit_file(repo, ".quorvel/tasks/keep.md", "main's record\n", "main record");
  const std::string base = git_ok(repo, {"rev-parse", "main"});

  auto outcome = sync(wt);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, SyncKind::Merged) << outcome->message;
  // The commits for a.txt, c.txt and the record make three; the one that touches only .quorvel
  // counts too, although its content is not taken into the branch.
  EXPECT_EQ(outcome->merged_commits, 3u);
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD^1"}), old_head);
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD^2"}), base);
  EXPECT_EQ(git_ok(wt, {"log", "-1", "--format=%s"}), "sync(task-1): pull in main");
  // Equal tree ids mean the whole directory is identical before and after the merge, not just
  // keep.md.
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD:.quorvel"}), git_ok(wt, {"rev-parse", old_head + ":.quorvel"}));
  EXPECT_EQ(read_file(wt / "a.txt"), "a changed on main\n");
  EXPECT_EQ(read_file(wt / "c.txt"), "c\n");
  EXPECT_EQ(read_file(wt / "task.txt"), "task\n");
  ASSERT_TRUE(fs::is_symlink(wt / ".quorvel"));
  EXPECT_EQ(read_file(repo / ".quorvel/tasks/keep.md"), "main's record\n");
  // S marks the skip-worktree bit. With it git does not compare the committed keep.md with what
  // lies behind the .quorvel link, which here is main's version and differs from the branch's, so
  // the status check below can come out empty.
  EXPECT_NE(git_ok(wt, {"ls-files", "-v", "--", ".quorvel"}).find("S .quorvel/tasks/keep.md"), std::string::npos);
  EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "");
}

TEST_F(SyncFromBase, ConflictsOnlyInTheStateDirectoryDoNotCount) {
  const fs::path wt = make_worktree({{".quorvel/tasks/keep.md", "task's record\n"}});
  const std::string old_head = git_ok(wt, {"rev-parse", "HEAD"});
  commit_file(repo, ".quorvel/tasks/keep.md", "main's record\n", "main record");
  auto outcome = sync(wt);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, SyncKind::Merged) << outcome->message;
  EXPECT_EQ(git_ok(wt, {"show", "HEAD:.quorvel/tasks/keep.md"}), "task's record");
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD^1"}), old_head);
}

TEST_F(SyncFromBase, RealConflictLeavesTheWorktreeAlone) {
  const fs::path wt = make_worktree({{"a.txt", "task version\n"}});
  const std::string old_head = git_ok(wt, {"rev-parse", "HEAD"});
  commit_file(repo, "a.txt", "main version\n", "main edits a");
  auto outcome = sync(wt);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, SyncKind::Conflict);
  // git writes its informational messages to standard output with -z; they are not read.
  EXPECT_EQ(outcome->message, "Conflicted paths:\n  a.txt");
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD"}), old_head);
  EXPECT_EQ(read_file(wt / "a.txt"), "task version\n");
}

// A conflict on a file whose name is not UTF-8 (Latin-1 bytes) is a real conflict, named in the
// message with a replacement character: alongside a conflict in the state directory (the
// parameter) it must not pass for one confined there, or the merge would commit git's conflict
// markers into that file.
class SyncFromBaseNotUtf8 : public SyncFromBase, public ::testing::WithParamInterface<bool> {};

TEST_P(SyncFromBaseNotUtf8, AConflictOnANameThatIsNotUtf8IsARealConflict) {
  // In UTF-8 the byte E9 opens a three-byte sequence, which the dot after it cannot continue, so
  // the name is invalid. The dot also ends the hex escape, as it is not a hex digit.
  const std::string name = "caf\xe9.txt";
  std::vector<std::pair<std::string, std::string>> task_files = {{name, "task version\n"}};
  if (GetParam()) task_files.emplace_back(".quorvel/tasks/keep.md", "task's record\n");
  const fs::path wt = make_worktree(task_files);
  const std::string old_head = git_ok(wt, {"rev-parse", "HEAD"});
  commit_file(repo, name, "main version\n", "main adds the same name");
  if (GetParam()) commit_file(repo, ".quorvel/tasks/keep.md", "main's record\n", "main record");
  auto outcome = sync(wt);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, SyncKind::Conflict);
  EXPECT_NE(outcome->message.find("\n  caf\uFFFD.txt"), std::string::npos) << outcome->message;
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD"}), old_head);
  EXPECT_EQ(read_file(wt / name), "task version\n");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAStateConflict, SyncFromBaseNotUtf8, ::testing::Bool());

// Three syncs run in one worktree, each starting from the state the last one left. The commit of
// c.txt stays unmerged through the two blocked attempts, so the third still has something to
// merge.
TEST_F(SyncFromBase, LocalTrackedChangesBlockButUntrackedAndStateFilesDoNot) {
  const fs::path wt = make_worktree();
  commit_file(repo, "c.txt", "c\n", "main adds c");
  write_file(wt / "a.txt", "edited\n");
  // main's new commit touches only c.txt, yet edits to a.txt and b.txt block: a tracked change
  // counts even where the merge would not overwrite it.
  write_file(wt / "b.txt", "edited\n");
  auto blocked = sync(wt);
  ASSERT_TRUE(blocked);
  ASSERT_EQ(blocked->kind, SyncKind::Conflict);
  EXPECT_EQ(blocked->message,
            "merge failed: Your local changes to the following files would be overwritten by merge:\n  a.txt b.txt");

  git_ok(wt, {"checkout", "--", "a.txt", "b.txt"});
  // Named as they are, not as git quotes them: "caf\303\251.txt", "quo\"te.txt".
  commit_file(wt, "caf\xC3\xA9.txt", "v1\n", "task adds caf\xC3\xA9.txt");
  commit_file(wt, "quo\"te.txt", "v1\n", "task adds quo\"te.txt");
  write_file(wt / "caf\xC3\xA9.txt", "edited\n");
  write_file(wt / "quo\"te.txt", "edited\n");
  auto named = sync(wt);
  ASSERT_TRUE(named);
  ASSERT_EQ(named->kind, SyncKind::Conflict);
  EXPECT_EQ(named->message,
            "merge failed: Your local changes to the following files would be overwritten by merge:\n  "
            "caf\xC3\xA9.txt quo\"te.txt");

  git_ok(wt, {"checkout", "--", "caf\xC3\xA9.txt", "quo\"te.txt"});
  write_file(wt / "notes.txt", "untracked\n");
  write_file(wt / ".quorvel/tasks/keep.md", "edited through the link\n");
  auto merged = sync(wt);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->kind, SyncKind::Merged) << merged->message;
  EXPECT_EQ(read_file(wt / "notes.txt"), "untracked\n");
  EXPECT_EQ(read_file(repo / ".quorvel/tasks/keep.md"), "edited through the link\n");
}

TEST_F(SyncFromBase, NeverOverwritesAnUntrackedFileTheMergeWouldAdd) {
  const fs::path wt = make_worktree();
  const std::string old_head = git_ok(wt, {"rev-parse", "HEAD"});
  commit_file(repo, "new.txt", "from main\n", "main adds new.txt");
  commit_file(repo, "dir/inner.txt", "from main\n", "main adds dir/inner.txt");
  write_file(wt / "new.txt", "the builder's own\n");
  // Here the obstacle is dir itself, but the message names dir/inner.txt, the path main adds. The
  // list follows path order, not commit order: dir/inner.txt precedes new.txt although it was
  // committed second.
  write_file(wt / "dir", "a file where main has a directory\n");
  auto outcome = sync(wt);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, SyncKind::Conflict);
  EXPECT_EQ(outcome->message,
            "merge failed: The following untracked working tree files would be overwritten by merge:\n  "
            "dir/inner.txt new.txt");
  EXPECT_EQ(read_file(wt / "new.txt"), "the builder's own\n");
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD"}), old_head);
}

TEST_F(SyncFromBase, ALockHeldPastItsWaitIsATransientConflict) {
  const fs::path wt = make_worktree();
  commit_file(repo, "c.txt", "c\n", "main adds c");
  // Locking the repository also blocks a sync of its worktree. The guard has to live until the
  // sync has returned, or the lock would be free and the merge could go through.
  auto held = acquire_sync_lock(repo);
  ASSERT_TRUE(held);
  auto outcome = sync_worktree_from_base("task-1", "main", wt, {200ms, 20ms});
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->kind, SyncKind::Conflict);
  EXPECT_TRUE(outcome->message.starts_with("sync lock timeout:")) << outcome->message;
  EXPECT_FALSE(fs::exists(wt / "c.txt"));
}

TEST_F(SyncFromBase, HostileBaseNeverReachesGit) {
  const fs::path wt = make_worktree();
  // git would read a name with leading dashes as an option. It is refused as an error, not as a
  // Conflict outcome.
  auto outcome = sync_worktree_from_base("task-1", "--upload-pack=touch pwned", wt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Invalid branch name: --upload-pack=touch pwned");
}

TEST_F(SyncFromBase, AGitTooOldForMergeTreeIsAToolingError) {
  const fs::path wt = make_worktree();
  commit_file(repo, "c.txt", "c\n", "main adds c");
  // Declared outside the block so that the checks run after old_git is gone. The setup above also
  // runs without it, so only the sync meets the old git.
  Result<WorktreeSyncOutcome> outcome = fail("not run");
  {
    quorvel::testing::ScopedGitWithoutMergeTree old_git(root.path() / "bin");
    outcome = sync(wt);
  }
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, SyncKind::Conflict);
  EXPECT_EQ(outcome->message, "git tooling error: " + merge_tree_tooling_message());
  EXPECT_FALSE(fs::exists(wt / "c.txt"));
}

}  // namespace
}  // namespace quorvel::worktree
