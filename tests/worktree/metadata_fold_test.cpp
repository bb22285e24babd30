/*
 * Checks two steps that turn a task's leftover changes into commits. Folding rewrites the squash
 * commit at a base branch's tip so that it also carries the task's directory under .quorvel/tasks,
 * with the event history deciding which branch and commit qualify. Sweeping commits pending work
 * on the task branch while leaving .quorvel out. Each test builds real repository state, runs one
 * of these steps and then asks git what moved, what stayed staged and what was left untouched.
 */
#include <gtest/gtest.h>

#include "util/utf8.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/metadata_fold.hpp"
#include "worktree/sweep.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::write_file;

class MetadataFold : public quorvel::testing::GitRepoTest {
 protected:
  // The base fixture must run first, since it provides the repository. old.md is committed before
  // the squash commit so that its later deletion is a tracked change to fold. The squash commit
  // comes last because folding requires it to be the tip of main.
  void SetUp() override {
    GitRepoTest::SetUp();
    commit_file(repo, ".quorvel/tasks/t1/state.json", "{\"status\":\"active\"}\n", "task record");
    commit_file(repo, ".quorvel/tasks/t1/old.md", "old\n", "old note");
    commit_file(repo, "code.txt", "code\n", "Squash subject (t1)");
    squash = rev("main");
  }
  // git_ok drops the final newline, so results compare directly as hashes.
  std::string rev(const std::string& r) { return git_ok(repo, {"rev-parse", r}); }
  std::string squash;
};

// Covers a modified, a deleted and an added file of the task at once, next to two changes that
// must stay out: an untracked file of another task and a change already in the index.
TEST_F(MetadataFold, RewritesTheSquashCommitWithTheTaskDirectory) {
  const std::string parent = rev("main^");
  write_file(repo / ".quorvel/tasks/other/x.md", "not this task\n");
  write_file(repo / "staged.txt", "the builder's staged change\n");
  git_ok(repo, {"add", "staged.txt"});
  write_file(repo / ".quorvel/tasks/t1/state.json", "{\"status\":\"completed\"}\n");
  fs::remove(repo / ".quorvel/tasks/t1/old.md");
  write_file(repo / ".quorvel/tasks/t1/new.md", "new\n");

  ASSERT_TRUE(fold_task_metadata_into_commit(repo, "t1", "main", squash));
  EXPECT_NE(rev("main"), squash);
  // An unchanged parent shows that the commit was replaced, not followed by a second one.
  EXPECT_EQ(rev("main^"), parent);
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%s"}), "Squash subject (t1)");
  EXPECT_EQ(git_ok(repo, {"show", "main:.quorvel/tasks/t1/state.json"}), "{\"status\":\"completed\"}");
  EXPECT_EQ(git_ok(repo, {"show", "main:.quorvel/tasks/t1/new.md"}), "new");
  // cat-file -e exits non-zero when the path is absent from the commit, so this proves the
  // deletion was folded in.
  EXPECT_NE(git_status(repo, {"cat-file", "-e", "main:.quorvel/tasks/t1/old.md"}), 0);
  EXPECT_NE(git_status(repo, {"cat-file", "-e", "main:.quorvel/tasks/other/x.md"}), 0);
  // The task's files show as committed; the builder's staged change is still staged.
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--", ".quorvel/tasks/t1"}), "");
  EXPECT_EQ(git_ok(repo, {"diff", "--cached", "--name-only"}), "staged.txt");
}

TEST_F(MetadataFold, KeepsAMessageBeyondAsciiWhateverEncodingTheBuilderReadsTheLogIn) {
  const std::string message = "Squash café, naïve (t1)\n\nRésumé of the work.\n";
  commit_file(repo, "more.txt", "more\n", message);
  // The fixture's squash is no longer the tip after the extra commit, and folding refuses anything
  // but the tip.
  squash = rev("main");
  // A builder whose terminal is not UTF-8 has git re-encode the messages it shows.
  git_ok(repo, {"config", "i18n.logOutputEncoding", "ISO-8859-1"});
  write_file(repo / ".quorvel/tasks/t1/state.json", "{\"status\":\"completed\"}\n");

  ASSERT_TRUE(fold_task_metadata_into_commit(repo, "t1", "main", squash));
  // Without this check an untouched commit would pass the message comparison below for the wrong
  // reason.
  ASSERT_NE(rev("main"), squash);
  // cat-file prints the stored object, whereas git log would apply the configured re-encoding. The
  // message starts after the first blank line, hence the +2 for the two newlines; it is trimmed on
  // the expected side because git_ok drops the trailing newline.
  const std::string raw = git_ok(repo, {"cat-file", "commit", "main"});
  EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), util::trim_copy(message)) << raw;
}

// With the task directory already as committed, the call succeeds and the commit keeps its hash.
TEST_F(MetadataFold, NothingToFoldChangesNothing) {
  ASSERT_TRUE(fold_task_metadata_into_commit(repo, "t1", "main", squash));
  EXPECT_EQ(rev("main"), squash);
}

TEST_F(MetadataFold, ACheckoutElsewhereOnlyMovesTheRef) {
  write_file(repo / ".quorvel/tasks/t1/state.json", "{\"status\":\"completed\"}\n");
  // Detaching keeps HEAD on the squash commit while main is no longer checked out, so moving the
  // branch must not move HEAD along.
  git_ok(repo, {"checkout", "-q", "--detach"});
  ASSERT_TRUE(fold_task_metadata_into_commit(repo, "t1", "main", squash));
  EXPECT_NE(rev("main"), squash);
  EXPECT_EQ(rev("HEAD"), squash);
}

// The two refusals are checked in turn: first main's tip is a later commit than the one passed in,
// then the tip itself is passed but has been pushed. Rewriting in either case would drop someone's
// commit or diverge from the remote.
TEST_F(MetadataFold, RefusesCommitsItDidNotMakeOrThatArePublished) {
  write_file(repo / ".quorvel/tasks/t1/state.json", "{\"status\":\"completed\"}\n");
  commit_file(repo, "later.txt", "later\n", "someone else's commit");
  auto newer = fold_task_metadata_into_commit(repo, "t1", "main", squash);
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().find("not the squash commit"), std::string::npos) << newer.error();

  add_origin();  // pushes main, so origin/main holds the tip
  const std::string tip = rev("main");
  // Passing the current tip gets past the first refusal, so the error must come from the published
  // check.
  auto pushed = fold_task_metadata_into_commit(repo, "t1", "main", tip);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), "the squash commit " + tip + " is already on origin/main");
  EXPECT_EQ(rev("main"), tip);
}

TEST(FoldTarget, NewestMergeEventDecides) {
  using nlohmann::json;
  const json merged = {{"type", "worktree_merged"}, {"base_branch", "main"}, {"commit", "abc"}};
  // Events run from oldest to newest. A later task_completed does not hide the merge, so main is
  // still found.
  EXPECT_EQ(squash_base_branch_for_fold({merged, {{"type", "task_completed"}}}), "main");
  EXPECT_EQ(squash_commit_for_fold({merged}), "abc");
  // A pull request opened after the merge takes its place as the deciding event, leaving no squash
  // commit to fold into.
  EXPECT_FALSE(squash_base_branch_for_fold({merged, {{"type", "pull_request_opened"}}}));
  // A merge that had nothing to merge made no commit, so its base_branch is ignored.
  EXPECT_FALSE(squash_base_branch_for_fold({{{"type", "worktree_merged"}, {"note", "nothing_to_merge"},
                                              {"base_branch", "main"}}}));
  EXPECT_FALSE(squash_base_branch_for_fold({}));
  // An event without a commit field yields no value instead of an error.
  EXPECT_FALSE(squash_commit_for_fold({{{"type", "worktree_merged"}, {"base_branch", "main"}}}));
}

// The repository stands for a task's worktree: the task branch is checked out.
class Sweep : public quorvel::testing::GitRepoTest {
 protected:
  // Sweeping refuses to run on any branch but the task's, so feature/t1 has to be checked out
  // first.
  void SetUp() override {
    GitRepoTest::SetUp();
    git_ok(repo, {"checkout", "-q", "-b", "feature/t1"});
  }
};

// The result has two layers: the outer one says whether the sweep failed, the inner one holds the
// short hash of the commit, or nothing when there was nothing to commit.
TEST_F(Sweep, CommitsPendingWorkButNeverTheStateDirectory) {
  auto nothing = commit_worktree_sweep(repo, "t1", "implementation");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  write_file(repo / ".quorvel/tasks/keep.md", "state change\n");
  write_file(repo / ".quorvel/tasks/new.md", "new state file\n");
  auto state_only = commit_worktree_sweep(repo, "t1", "implementation");
  ASSERT_TRUE(state_only) << state_only.error();
  EXPECT_FALSE(*state_only);

  write_file(repo / "work.txt", "left by the agent\n");
  // The state files written above are still pending here, so the commit's file list below proves
  // they are left out even when a commit is made.
  auto swept = commit_worktree_sweep(repo, "t1", "implementation");
  ASSERT_TRUE(swept) << swept.error();
  ASSERT_TRUE(*swept);
  EXPECT_EQ(**swept, git_ok(repo, {"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%s"}), "chore(t1): sweep pending work on implementation approval");
  EXPECT_EQ(git_ok(repo, {"show", "--name-only", "--format=", "HEAD"}), "work.txt");
  // A worktree directory that does not exist counts as nothing to sweep, not as a failure.
  EXPECT_FALSE(*commit_worktree_sweep(root.path() / "missing", "t1", "review"));
}


// A merge stopped on its conflicts: staging everything would mark them resolved with git's
// markers as the files' text, and the commit would conclude the merge. Nothing is staged or made.
TEST_F(Sweep, RefusesWhileAMergeIsStoppedOnItsConflicts) {
  git_ok(repo, {"branch", "other", "main"});
  commit_file(repo, "a.txt", "task's a\n", "task edits a");
  git_ok(repo, {"checkout", "-q", "other"});
  commit_file(repo, "a.txt", "other's a\n", "other edits a");
  git_ok(repo, {"checkout", "-q", "feature/t1"});
  // Both branches add a.txt with different text, so the merge must stop; the assertion makes sure
  // the conflict is really there before the sweep runs.
  ASSERT_NE(git_status(repo, {"merge", "-q", "other"}), 0);
  write_file(repo / "work.txt", "left by the agent\n");
  const std::string head = git_ok(repo, {"rev-parse", "HEAD"});

  auto swept = commit_worktree_sweep(repo, "t1", "implementation");
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error(), "a merge is in progress in " + repo.string() +
                               ": finish it with git commit or abandon it with git merge --abort");
  EXPECT_EQ(git_ok(repo, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain"}), "AA a.txt\n?? work.txt");
}

// Off the task branch the commit would land where the task's merge never looks.
TEST_F(Sweep, RefusesOffTheTaskBranch) {
  git_ok(repo, {"checkout", "-q", "main"});
  write_file(repo / "work.txt", "left by the agent\n");
  auto swept = commit_worktree_sweep(repo, "t1", "implementation");
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error(), "The task's worktree " + repo.string() +
                               " has main checked out, not the task branch feature/t1 that approval commits the work "
                               "to: check out feature/t1 there, with any work to keep, then approve again");
  // The file is still untracked, so the refusal came before any staging.
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain"}), "?? work.txt");
}

}  // namespace
}  // namespace quorvel::worktree
