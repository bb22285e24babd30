// What the next run does about a worktree operation a kill left half-done. Each test puts the
// repository in the state a kill at one point leaves (the steps done, the journal written), then
// runs what comes next.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "worktree/autostash.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/interrupted.hpp"
#include "worktree/journal.hpp"
#include "worktree/plumbing_merge.hpp"
#include "worktree/squash_merge.hpp"
#include "worktree/sync_from_base.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

class Interrupted : public quorvel::testing::GitRepoTest {
 protected:
  fs::path wt() const { return repo / ".quorvel-worktrees/t1"; }

  // A journal as a killed run leaves it: written, its guard released.
  void leave_journal(JournalRecord record) {
    auto journal = OperationJournal::begin(repo, std::move(record));
    ASSERT_TRUE(journal) << journal.error();
  }
  OperationJournal adopted(JournalOperation operation) {
    auto journal = OperationJournal::adopt(repo, "t1", operation);
    EXPECT_TRUE(journal && *journal) << (journal ? "no journal" : journal.error());
    return std::move(**journal);
  }
  bool no_journals() {
    auto listed = list_journals(repo);
    return listed && listed->empty();
  }
  void expect_worktree_sound() {
    EXPECT_EQ(git_ok(wt(), {"status", "--porcelain"}), "");
    EXPECT_TRUE(fs::is_symlink(wt() / ".quorvel"));
    EXPECT_EQ(git_ok(wt(), {"ls-files", "-v", "--", ".quorvel/config.yaml"}), "S .quorvel/config.yaml");
  }
  std::string rev(const fs::path& dir, const std::string& r) { return git_ok(dir, {"rev-parse", r}); }
};

TEST_F(Interrupted, AHalfMadeWorktreeIsNeverAdoptedButMadeAgain) {
  leave_journal({.operation = JournalOperation::CreateWorktree, .id = "t1", .step = "add"});
  // Killed inside `git worktree add`: no files, no index, git's record still locked.
  git_ok(repo, {"worktree", "add", "-q", "--no-checkout", wt().string(), "-b", "feature/t1", "main"});
  write_file(repo / ".git/worktrees/t1/locked", "initializing");
  EXPECT_FALSE(worktree_fill_finished(repo, wt()));

  auto made = create_worktree(repo, "t1", "main");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(worktree_fill_finished(repo, wt()));
  EXPECT_EQ(read_file(wt() / "README"), "seed\n");
  expect_worktree_sound();
  EXPECT_EQ(git_ok(repo, {"worktree", "list", "--porcelain"}).find("locked"), std::string::npos);
  EXPECT_TRUE(no_journals());
}

TEST_F(Interrupted, ACreationThatGitRefusedLeavesNoJournal) {
  write_file(wt() / "somebody-else.txt", "not a worktree\n");
  auto made = create_worktree(repo, "t1", "main");
  ASSERT_FALSE(made);
  EXPECT_TRUE(no_journals());
  // The next attempt does not take the directory for one of its own.
  EXPECT_FALSE(create_worktree(repo, "t1", "main"));
  EXPECT_EQ(read_file(wt() / "somebody-else.txt"), "not a worktree\n");
}

class InterruptedSync : public Interrupted {
 protected:
  void SetUp() override {
    Interrupted::SetUp();
    ASSERT_TRUE(create_worktree(repo, "t1", "main"));
    commit_file(wt(), "task.txt", "task\n", "task work");
    commit_file(repo, "base.txt", "base\n", "base work");
    head = rev(wt(), "HEAD");
    const std::string base = rev(repo, "main");
    auto merged = run_merge_tree(wt(), head, base);
    ASSERT_TRUE(merged.tree);
    auto patched = patch_quorvel_subtree_to_head(wt(), *merged.tree, head);
    ASSERT_TRUE(patched) << patched.error();
    auto commit = git_commit_tree(wt(), *patched, {head, base}, "sync(t1): pull in main");
    ASSERT_TRUE(commit) << commit.error();
    merge = *commit;
  }
  // HEAD moved and the link set aside, the files still those of the old HEAD.
  void stop_after_moving_head() {
    git_ok(wt(), {"update-ref", "HEAD", merge, head});
    fs::remove(wt() / ".quorvel");
  }
  std::string head, merge;
};

TEST_F(InterruptedSync, IsFinishedBeforeTheNextSync) {
  JournalRecord r{.operation = JournalOperation::SyncFromBase, .id = "t1", .step = "move-head"};
  r.old_head = head;
  r.new_head = merge;
  r.notes["link"] = (repo / ".quorvel").string();
  leave_journal(r);
  stop_after_moving_head();

  auto synced = sync_worktree_from_base("t1", "main", wt());
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->kind, WorktreeSyncOutcome::Kind::AlreadyUpToDate);
  EXPECT_EQ(rev(wt(), "HEAD"), merge);
  EXPECT_EQ(read_file(wt() / "base.txt"), "base\n");
  expect_worktree_sound();
  EXPECT_TRUE(no_journals());
}

TEST_F(InterruptedSync, StoppedBeforeHeadMovedOnlyLosesItsJournal) {
  JournalRecord r{.operation = JournalOperation::SyncFromBase, .id = "t1", .step = "move-head"};
  r.old_head = head;
  r.new_head = merge;
  leave_journal(r);
  ASSERT_TRUE(finish_interrupted_sync(wt(), "t1"));
  EXPECT_EQ(rev(wt(), "HEAD"), head);
  expect_worktree_sound();
  EXPECT_TRUE(no_journals());
}

TEST_F(InterruptedSync, WithoutAJournalAMergeTheIndexNeverFollowedIsFinished) {
  git_ok(wt(), {"update-ref", "HEAD", merge, head});
  ASSERT_TRUE(finish_interrupted_sync(wt(), "t1"));
  EXPECT_EQ(read_file(wt() / "base.txt"), "base\n");
  expect_worktree_sound();
}

class InterruptedCompletion : public Interrupted {
 protected:
  void SetUp() override {
    Interrupted::SetUp();
    git_ok(repo, {"checkout", "-q", "-b", "feature/t1"});
    commit_file(repo, "task.txt", "task\n", "task work");
    git_ok(repo, {"checkout", "-q", "main"});
    base = rev(repo, "main");
    squash = git_ok(repo, {"commit-tree", "feature/t1^{tree}", "-p", base, "-m",
                           build_squash_commit_message("t1", std::nullopt, "main")});
    write_file(repo / "README", "seed\nthe builder's edit\n");
    JournalRecord r{.operation = JournalOperation::CompleteTask, .id = "t1", .step = "squash-merge"};
    r.base_branch = "main";
    r.old_head = base;
    r.new_head = squash;
    leave_journal(r);
    auto stashed = autostash_non_quorvel(repo, "t1");
    ASSERT_TRUE(stashed && stashed->stashed);
  }
  std::string base, squash;
};

TEST_F(InterruptedCompletion, ABaseThatMovedIsFollowedByTheCheckoutAndTheEditGivenBack) {
  git_ok(repo, {"update-ref", "refs/heads/main", squash, base});  // killed before the checkout followed
  auto landed = settle_interrupted_squash_merge(repo, adopted(JournalOperation::CompleteTask));
  ASSERT_TRUE(landed) << landed.error();
  EXPECT_TRUE(*landed);
  EXPECT_EQ(read_file(repo / "task.txt"), "task\n");
  EXPECT_EQ(read_file(repo / "README"), "seed\nthe builder's edit\n");
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--untracked-files=no"}), "M README");
  EXPECT_EQ(git_ok(repo, {"stash", "list"}), "");

  // The completion that follows takes that squash as its merge instead of squashing again.
  auto merged = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->kind, SquashMergeOutcome::Kind::Merged);
  EXPECT_TRUE(merged->already_landed);
  EXPECT_EQ(merged->commit, squash);
  EXPECT_EQ(rev(repo, "main"), squash);
  git_ok(repo, {"branch", "-D", "feature/t1"});
  merged = merge_worktree(repo, "t1", "main");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->commit, squash);
}

TEST_F(InterruptedCompletion, ABaseThatDidNotMoveOnlyGetsTheEditBack) {
  auto landed = settle_interrupted_squash_merge(repo, adopted(JournalOperation::CompleteTask));
  ASSERT_TRUE(landed) << landed.error();
  EXPECT_FALSE(*landed);
  EXPECT_EQ(rev(repo, "main"), base);
  EXPECT_EQ(read_file(repo / "README"), "seed\nthe builder's edit\n");
  EXPECT_EQ(git_ok(repo, {"stash", "list"}), "");
}

// A stash push stores its entry, stages the edit, then writes the file back and the index last:
// killed between the two, the edit is only in the index and in the entry. A pop would either
// refuse ("would be overwritten") or keep the index's copy and leave the file without the edit.
TEST_F(InterruptedCompletion, AStashPushKilledHalfWayStillGivesTheEditBack) {
  const std::string head_readme = git_ok(repo, {"show", "HEAD:README"}) + "\n";
  write_file(repo / "README", "seed\nthe builder's edit\n");
  git_ok(repo, {"add", "README"});
  write_file(repo / "README", head_readme);
  // What the killed stash left in the git directory: its temporary index and that index's lock.
  write_file(repo / ".git/index.stash.4242", "");
  write_file(repo / ".git/index.stash.4242.lock", "");
  auto landed = settle_interrupted_squash_merge(repo, adopted(JournalOperation::CompleteTask));
  ASSERT_TRUE(landed) << landed.error();
  EXPECT_EQ(read_file(repo / "README"), "seed\nthe builder's edit\n");
  EXPECT_EQ(git_ok(repo, {"stash", "list"}), "");
  EXPECT_FALSE(fs::exists(repo / ".git/index.stash.4242"));
  EXPECT_FALSE(fs::exists(repo / ".git/index.stash.4242.lock"));
}

// The same half-way push, and the builder wrote the file again since: that content is no stash's
// and no commit's, so nothing is put back over it; the set-aside edit stays staged beside it.
TEST_F(InterruptedCompletion, AHalfWayStashIsNotPutBackOverWhatTheBuilderWroteSince) {
  write_file(repo / "README", "seed\nthe builder's edit\n");
  git_ok(repo, {"add", "README"});
  write_file(repo / "README", "written after the kill\n");
  (void)settle_interrupted_squash_merge(repo, adopted(JournalOperation::CompleteTask));
  EXPECT_EQ(read_file(repo / "README"), "written after the kill\n");
  const std::string stash = git_ok(repo, {"stash", "list"});
  EXPECT_TRUE(!stash.empty() || git_ok(repo, {"show", ":README"}) == "seed\nthe builder's edit")
      << "the set-aside edit is neither in the stash nor staged";
}

TEST_F(InterruptedCompletion, AnEntryAlreadyAppliedIsOnlyDropped) {
  git_ok(repo, {"stash", "apply", "--quiet"});  // a pop killed between its apply and its drop
  ASSERT_TRUE(settle_interrupted_squash_merge(repo, adopted(JournalOperation::CompleteTask)));
  EXPECT_EQ(read_file(repo / "README"), "seed\nthe builder's edit\n");
  EXPECT_EQ(git_ok(repo, {"stash", "list"}), "");
}

}  // namespace
}  // namespace quorvel::worktree
