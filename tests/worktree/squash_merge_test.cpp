#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "worktree/git_repo_fixture.hpp"
#include "worktree/squash_merge.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
using MergeKind = SquashMergeOutcome::Kind;

class SquashMerge : public quorvel::testing::GitRepoTest {
 protected:
  void SetUp() override {
    GitRepoTest::SetUp();
    commit_file(repo, "a.txt", "a\n", "a");
    commit_file(repo, "b.txt", "b\n", "b");
    write_file(repo / ".quorvel/tasks/t1/task.md", "---\nquorvel:\n  id: t1\n---\n\n#  Add the widget  \n");
  }
  // Commits on feature/t1 (made from main), then back on main.
  void task_commits(const std::vector<std::pair<std::string, std::string>>& files) {
    git_ok(repo, {"checkout", "-q", "-B", "feature/t1", "main"});
    for (const auto& [rel, text] : files) commit_file(repo, rel, text, "work on " + rel);
    git_ok(repo, {"checkout", "-q", "main"});
  }
  std::string rev(const std::string& r) { return git_ok(repo, {"rev-parse", r}); }
  std::string stash_list() { return git_ok(repo, {"stash", "list"}); }
};

TEST_F(SquashMerge, NothingToMergeChangesNothing) {
  const std::string before = rev("main");
  git_ok(repo, {"branch", "feature/t1"});
  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, MergeKind::NothingToMerge);
  EXPECT_EQ(rev("main"), before);
}

// The background sync commits on the base while holding the sync lock; a merge that read the base
// before that commit could not move it afterwards.
TEST_F(SquashMerge, ACommitMadeUnderTheSyncLockDuringTheMergeIsKept) {
  task_commits({{"c.txt", "c\n"}});
  OptionalSyncLock held;
  {
    auto taken = acquire_sync_lock(repo);
    ASSERT_TRUE(taken) << taken.error();
    held.emplace(std::move(*taken));
  }
  auto merging = std::async(std::launch::async, [&] { return merge_worktree(repo, "t1", "main"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the merge reach the lock
  commit_file(repo, "synced.md", "artifact\n", "sync: artifacts");
  const std::string synced = rev("main");
  held.reset();
  auto outcome = merging.get();
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, MergeKind::Merged) << outcome->message;
  EXPECT_EQ(rev("main^"), synced);
  EXPECT_EQ(read_file(repo / "c.txt"), "c\n");
  EXPECT_EQ(read_file(repo / "synced.md"), "artifact\n");
}

TEST_F(SquashMerge, SquashesIntoTheCheckedOutBaseAroundLocalChanges) {
  task_commits({{"a.txt", "a from task\n"}, {"c.txt", "c\n"}});
  const std::string old_base = rev("main");
  write_file(repo / "b.txt", "builder's uncommitted edit\n");
  write_file(repo / ".quorvel/tasks/keep.md", "record edit\n");
  write_file(repo / "scratch.txt", "untracked\n");

  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, MergeKind::Merged) << outcome->message;
  EXPECT_EQ(rev("main"), outcome->commit);
  EXPECT_EQ(rev("main^"), old_base);
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%B", "main"}),
            "Add the widget (t1)\n\nSquashed merge of feature/t1 into main. All intermediate commits made on the "
            "feature branch are collapsed into this single commit.");
  EXPECT_EQ(read_file(repo / "a.txt"), "a from task\n");
  EXPECT_EQ(read_file(repo / "c.txt"), "c\n");
  EXPECT_EQ(read_file(repo / "b.txt"), "builder's uncommitted edit\n");
  EXPECT_EQ(read_file(repo / ".quorvel/tasks/keep.md"), "record edit\n");
  EXPECT_EQ(read_file(repo / "scratch.txt"), "untracked\n");
  EXPECT_EQ(stash_list(), "");
  EXPECT_EQ(git_ok(repo, {"diff", "--cached", "--name-only"}), "");
}

// What the builder staged and then edited further (a `git add -p` of part of the work) is in the
// index only: the set-aside changes come back with it staged, beside the edits in the files.
TEST_F(SquashMerge, StagedContentComesBackStaged) {
  task_commits({{"c.txt", "c\n"}});
  write_file(repo / "b.txt", "b staged\n");
  write_file(repo / "n.txt", "new file staged\n");
  git_ok(repo, {"add", "b.txt", "n.txt"});
  write_file(repo / "b.txt", "b staged, then edited\n");
  write_file(repo / "n.txt", "new file staged, then edited\n");

  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, MergeKind::Merged) << outcome->message;
  EXPECT_EQ(read_file(repo / "c.txt"), "c\n");
  EXPECT_EQ(git_ok(repo, {"show", ":b.txt"}), "b staged");
  EXPECT_EQ(git_ok(repo, {"show", ":n.txt"}), "new file staged");
  EXPECT_EQ(read_file(repo / "b.txt"), "b staged, then edited\n");
  EXPECT_EQ(read_file(repo / "n.txt"), "new file staged, then edited\n");
  EXPECT_EQ(stash_list(), "");
}

TEST_F(SquashMerge, StateDirectoryChangesOfTheTaskAreNotMerged) {
  task_commits({{".quorvel/tasks/keep.md", "task's record\n"}, {"d.txt", "d\n"}});
  commit_file(repo, ".quorvel/tasks/keep.md", "main's record\n", "main record");
  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, MergeKind::Merged) << outcome->message;
  EXPECT_EQ(git_ok(repo, {"show", "main:.quorvel/tasks/keep.md"}), "main's record");
  EXPECT_EQ(git_ok(repo, {"show", "main:d.txt"}), "d");
}

TEST_F(SquashMerge, ARealConflictTouchesNothing) {
  task_commits({{"a.txt", "task\n"}});
  commit_file(repo, "a.txt", "main\n", "main edits a");
  const std::string before = rev("main");
  write_file(repo / "b.txt", "local\n");
  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, MergeKind::Conflict);
  EXPECT_EQ(outcome->message, "Conflicted paths:\n  a.txt");
  EXPECT_EQ(rev("main"), before);
  EXPECT_EQ(read_file(repo / "b.txt"), "local\n");
  EXPECT_EQ(stash_list(), "");
}

// A conflict on a file whose name is not UTF-8 (Latin-1 bytes) alongside one in the state
// directory is a real conflict: the base is left as it was, not given git's conflict markers.
TEST_F(SquashMerge, AConflictOnANameThatIsNotUtf8TouchesNothing) {
  const std::string name = "caf\xe9.txt";
  task_commits({{".quorvel/tasks/keep.md", "task's record\n"}, {name, "task\n"}});
  commit_file(repo, ".quorvel/tasks/keep.md", "main's record\n", "main record");
  commit_file(repo, name, "main\n", "main adds the same name");
  const std::string before = rev("main");
  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, MergeKind::Conflict) << outcome->message;
  EXPECT_EQ(outcome->message, "Conflicted paths:\n  .quorvel/tasks/keep.md\n  caf\uFFFD.txt");
  EXPECT_EQ(rev("main"), before);
  EXPECT_EQ(read_file(repo / name), "main\n");
}

TEST_F(SquashMerge, ACheckoutElsewhereOnlyMovesTheRef) {
  task_commits({{"c.txt", "c\n"}});
  git_ok(repo, {"checkout", "-q", "--detach"});
  write_file(repo / "a.txt", "local\n");
  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->kind, MergeKind::Merged);
  EXPECT_EQ(rev("main"), outcome->commit);
  EXPECT_FALSE(fs::exists(repo / "c.txt"));
  EXPECT_EQ(read_file(repo / "a.txt"), "local\n");
  EXPECT_EQ(stash_list(), "");
}

// The project may be one checkout of a repository with several: a base branch that another
// worktree has out is not moved under it, whose index and files would then undo the task.
TEST_F(SquashMerge, ABaseCheckedOutInAnotherWorktreeIsLeftAlone) {
  task_commits({{"c.txt", "c\n"}});
  const std::string before = rev("main");
  git_ok(repo, {"checkout", "-q", "-b", "dev"});
  const fs::path other = root.path() / "other";
  git_ok(repo, {"worktree", "add", "-q", other.string(), "main"});
  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The base branch main is checked out in another worktree, " + fs::canonical(other).string() +
                                 ": switch that worktree to another branch, or check out main in the project, then "
                                 "complete the task again");
  EXPECT_EQ(rev("main"), before);
  EXPECT_EQ(git_ok(other, {"status", "--porcelain"}), "");
  EXPECT_EQ(stash_list(), "");

  // Once that worktree has moved to another branch, the branch moves.
  git_ok(other, {"checkout", "-q", "-b", "elsewhere"});
  outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, MergeKind::Merged);
  EXPECT_EQ(rev("main"), outcome->commit);
}

TEST_F(SquashMerge, AnUntrackedFileInTheWayRollsTheBranchBack) {
  task_commits({{"c.txt", "task's c\n"}});
  const std::string before = rev("main");
  write_file(repo / "c.txt", "the builder's own c\n");
  write_file(repo / "a.txt", "local edit\n");
  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("git read-tree -m -u " + before + " ")) << outcome.error();
  EXPECT_EQ(rev("main"), before);
  EXPECT_EQ(read_file(repo / "c.txt"), "the builder's own c\n");
  EXPECT_EQ(read_file(repo / "a.txt"), "local edit\n");
  EXPECT_EQ(stash_list(), "");
}

TEST_F(SquashMerge, AConflictingLocalChangeStaysInTheStash) {
  task_commits({{"a.txt", "task\n"}});
  write_file(repo / "a.txt", "local edit of the same file\n");
  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("merge applied but a transient local change to the main checkout could "
                                          "not be re-applied cleanly; it is preserved in `git stash` (stash@{0}) "
                                          "for manual recovery: "))
      << outcome.error();
  EXPECT_EQ(git_ok(repo, {"show", "main:a.txt"}), "task");
  EXPECT_EQ(read_file(repo / "a.txt"), "task\n");
  EXPECT_NE(stash_list(), "");
}

// Branches changed by hand between the task's work and its completion.
TEST_F(SquashMerge, HandMadeDamageIsRepairedOrNamed) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string error;  // empty: the merge goes through
  };
  const Case cases[] = {
      {"base renamed", [this] { git_ok(repo, {"branch", "-m", "main", "trunk"}); },
       "The base branch main no longer exists: choose the task's base branch again"},
      {"task branch deleted, worktree left",
       [this] {
         git_ok(repo, {"worktree", "add", "-q", (repo / ".quorvel-worktrees/t1").string(), "feature/t1"});
         git_ok(repo, {"update-ref", "-d", "refs/heads/feature/t1"});
       },
       ""},
      {"task branch and worktree deleted", [this] { git_ok(repo, {"branch", "-D", "feature/t1"}); },
       "The task branch feature/t1 no longer exists and main holds no squash merge of it: loop the task back to "
       "implementation to redo its work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(repo);
    SetUp();
    task_commits({{"c.txt", "c\n"}});
    c.damage();
    auto outcome = merge_worktree(repo, "t1", "main");
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->kind, MergeKind::Merged);
      EXPECT_EQ(git_ok(repo, {"show", "main:c.txt"}), "c");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), c.error);
    }
  }
}

// The state of a freshly initialised project: the checkout's index holds nothing outside
// `.quorvel/` (or nothing at all), so a stash limited to those paths has nothing to match.
class SquashMergeSparseIndex : public SquashMerge {
 protected:
  void merge_after_untracking(const std::vector<std::string>& paths) {
    std::vector<std::string> rm = {"rm", "-r", "-q", "--cached", "--"};
    rm.insert(rm.end(), paths.begin(), paths.end());
    git_ok(repo, rm);
    git_ok(repo, {"commit", "-q", "-m", "untrack"});
    task_commits({{"c.txt", "c\n"}});
    write_file(repo / ".quorvel/tasks/keep.md", "record edit\n");
    const std::string old_base = rev("main");

    auto outcome = merge_worktree(repo, "t1", "main");
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->kind, MergeKind::Merged) << outcome->message;
    EXPECT_EQ(rev("main^"), old_base);
    EXPECT_EQ(read_file(repo / "c.txt"), "c\n");
    EXPECT_EQ(read_file(repo / "a.txt"), "a\n");
    EXPECT_EQ(read_file(repo / ".quorvel/tasks/keep.md"), "record edit\n");
    EXPECT_EQ(stash_list(), "");
  }
};

TEST_F(SquashMergeSparseIndex, NothingTrackedAtAllMergesWithoutAStash) { merge_after_untracking({"."}); }

TEST_F(SquashMergeSparseIndex, OnlyTheStateDirTrackedMergesWithoutAStash) {
  merge_after_untracking({"README", "a.txt", "b.txt"});
}

TEST(SquashMessage, TitleFromTheFirstHeading) {
  EXPECT_EQ(build_squash_commit_message("t9", std::string("  Fix it "), "dev"),
            "Fix it (t9)\n\nSquashed merge of feature/t9 into dev. All intermediate commits made on the feature "
            "branch are collapsed into this single commit.");
  EXPECT_TRUE(build_squash_commit_message("t9", std::string("   "), "dev").starts_with("Complete task t9\n\n"));
  EXPECT_TRUE(build_squash_commit_message("t9", std::nullopt, "dev").starts_with("Complete task t9\n\n"));
}

// A project with a submodule. git moves a submodule's checkout only when asked to: a squash into
// the checked-out base leaves it where the builder had it, whether the builder moved it on or the
// task moved the recorded commit, and that is no reason to undo the merge.
class SquashMergeSubmodule : public SquashMerge {
 protected:
  void SetUp() override {
    SquashMerge::SetUp();
    quorvel::testing::init_git_repo(lib);
    commit_file(lib, "lib.txt", "v2\n", "lib v2");
    commit_file(lib, "lib.txt", "v3\n", "lib v3");
    git_ok(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
    git_ok(repo, {"commit", "-q", "-m", "add lib"});
  }
  std::string lib_rev(const std::string& r) { return git_ok(lib, {"rev-parse", r}); }
  // The commit the tree of `rev` records for the submodule.
  std::string recorded(const std::string& rev) { return git_ok(repo, {"rev-parse", rev + ":lib"}); }
  fs::path lib = root.path() / "lib";
};

TEST_F(SquashMergeSubmodule, TheBuildersOwnSubmoduleCheckoutStaysAsItWas) {
  const std::string older = lib_rev("HEAD~1");
  git_ok(repo / "lib", {"checkout", "-q", older});  // "modified: lib (new commits)" for the builder
  task_commits({{"c.txt", "c\n"}});
  const std::string old_base = rev("main");

  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, MergeKind::Merged) << outcome->message;
  EXPECT_EQ(rev("main"), outcome->commit);
  EXPECT_EQ(rev("main^"), old_base);
  EXPECT_EQ(read_file(repo / "c.txt"), "c\n");
  EXPECT_EQ(git_ok(repo / "lib", {"rev-parse", "HEAD"}), older);
  EXPECT_EQ(recorded("main"), lib_rev("HEAD"));
}

TEST_F(SquashMergeSubmodule, ATaskThatMovesTheSubmoduleIsMerged) {
  const std::string older = lib_rev("HEAD~1");
  git_ok(repo, {"checkout", "-q", "-B", "feature/t1", "main"});
  git_ok(repo, {"update-index", "--cacheinfo", "160000," + older + ",lib"});
  git_ok(repo, {"commit", "-q", "-m", "pin lib to the older commit"});
  git_ok(repo, {"checkout", "-q", "main"});
  git_ok(repo, {"submodule", "update", "-q"});
  const std::string old_base = rev("main");

  auto outcome = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, MergeKind::Merged) << outcome->message;
  EXPECT_EQ(rev("main^"), old_base);
  EXPECT_EQ(recorded("main"), older);
  EXPECT_EQ(git_ok(repo, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(stash_list(), "");
}

TEST_F(SquashMerge, TitleReading) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"#NoSpace\n# Real  \r\nmore", std::string("Real")},
      {"---\n---\n#   \n", std::nullopt},
      {"no heading", std::nullopt},
  };
  for (const auto& [text, title] : cases) {
    write_file(repo / ".quorvel/tasks/t2/task.md", text);
    EXPECT_EQ(read_task_title(repo, "t2"), title) << text;
  }
  EXPECT_EQ(read_task_title(repo, "missing"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::worktree
