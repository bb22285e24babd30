/*
 * Tests the merge steps that work on git objects instead of the checkout: merging two commits into
 * a tree, describing conflicts, restoring .quorvel in a tree from a given head, and making a
 * commit from a tree. Results are tree or commit hashes that the tests inspect with git, and
 * failures come back as values carrying git's own text.
 */
#include <gtest/gtest.h>

#include "worktree/git_repo_fixture.hpp"
#include "worktree/plumbing_merge.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::write_file;

class PlumbingMerge : public quorvel::testing::GitRepoTest {
 protected:
  std::string head() { return git_ok(repo, {"rev-parse", "HEAD"}); }
  // The ^{tree} suffix resolves a commit to its tree, so equal results mean identical content
  // whatever the commits' messages or parents.
  std::string tree_of(const std::string& rev) { return git_ok(repo, {"rev-parse", rev + "^{tree}"}); }
};

TEST_F(PlumbingMerge, CleanMergeGivesTheTree) {
  const std::string base = head();
  commit_file(repo, "x.txt", "x\n", "x");
  const std::string ours = head();
  // Branching from base, not from the current tip, gives each side one commit the other lacks, so
  // the result must contain both x.txt and y.txt.
  git_ok(repo, {"checkout", "-q", "-b", "side", base});
  commit_file(repo, "y.txt", "y\n", "y");
  auto outcome = run_merge_tree(repo, ours, head());
  ASSERT_EQ(outcome.kind, MergeTreeOutcome::Kind::Clean) << outcome.message;
  EXPECT_EQ(git_ok(repo, {"ls-tree", "--name-only", *outcome.tree}), ".quorvel\nREADME\nx.txt\ny.txt");
}

TEST_F(PlumbingMerge, ConflictMessagesAndTheStateDirectoryRule) {
  EXPECT_EQ(format_merge_tree_conflict_message("  git said\n", {"a b.txt", "c"}),
            "git said\nConflicted paths:\n  a b.txt\n  c");
  EXPECT_EQ(format_merge_tree_conflict_message("", {"a"}), "Conflicted paths:\n  a");
  EXPECT_EQ(format_merge_tree_conflict_message(" only stderr \n", {}), "only stderr");
  EXPECT_TRUE(conflicts_confined_to_quorvel({".quorvel/tasks/a", ".quorvel/x"}));
  // An empty list must not count as confined: a failure that names no paths would otherwise pass
  // for a harmless state conflict.
  EXPECT_FALSE(conflicts_confined_to_quorvel({}));
  EXPECT_FALSE(conflicts_confined_to_quorvel({".quorvel/a", "src/b"}));
  // The prefix includes the slash, so neither .quorvel itself nor a sibling such as .quorvelx/a
  // qualifies.
  EXPECT_FALSE(conflicts_confined_to_quorvel({".quorvel"}));
  EXPECT_FALSE(conflicts_confined_to_quorvel({".quorvelx/a"}));
}

TEST_F(PlumbingMerge, AFailureWithoutPathsIsARealConflictCarryingGitsMessage) {
  auto outcome = run_merge_tree(repo, "no-such", head());
  ASSERT_EQ(outcome.kind, MergeTreeOutcome::Kind::Conflicted);
  EXPECT_TRUE(outcome.paths.empty());
  EXPECT_FALSE(outcome.tree);
  EXPECT_EQ(format_merge_tree_conflict_message(outcome.stderr_text, outcome.paths),
            "merge-tree: no-such - not something we can merge");
  EXPECT_FALSE(conflicts_confined_to_quorvel(outcome.paths));
}

TEST_F(PlumbingMerge, PatchesTheStateSubtreeFromHead) {
  const std::string with_state = head();
  // A merged tree whose .quorvel differs from head's gets head's back.
  commit_file(repo, ".quorvel/tasks/keep.md", "changed\n", "change record");
  // A newline in a path would split one entry into two if tree listings were read line by line.
  commit_file(repo, "weird name\nwith newline.txt", "x", "odd path");
  const std::string changed = head();
  // The tree comes from changed and the state from with_state, so .quorvel must revert while the
  // odd path stays.
  auto patched = patch_quorvel_subtree_to_head(repo, tree_of(changed), with_state);
  ASSERT_TRUE(patched) << patched.error();
  EXPECT_EQ(git_ok(repo, {"rev-parse", *patched + ":.quorvel"}), git_ok(repo, {"rev-parse", with_state + ":.quorvel"}));
  EXPECT_EQ(git_ok(repo, {"rev-parse", *patched + ":weird name\nwith newline.txt"}),
            git_ok(repo, {"rev-parse", changed + ":weird name\nwith newline.txt"}));

  // A head without .quorvel leaves none at all.
  git_ok(repo, {"rm", "-q", "-r", "--", ".quorvel"});
  // HEAD now lacks .quorvel although the tree of changed still has it, so patching has to remove
  // the directory.
  git_ok(repo, {"commit", "-q", "-m", "drop state"});
  auto without = patch_quorvel_subtree_to_head(repo, tree_of(changed), head());
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(git_ok(repo, {"ls-tree", "--name-only", *without}).find(".quorvel"), std::string::npos);
}

TEST_F(PlumbingMerge, AStaleTemporaryIndexIsReplaced) {
  // Leftover bytes that are no valid index would make git fail if the file were reused.
  write_file(repo / ".git" / std::string(kSyncMergeIndex), "garbage from an interrupted run");
  auto patched = patch_quorvel_subtree_to_head(repo, tree_of("HEAD"), head());
  ASSERT_TRUE(patched) << patched.error();
  // Tree and head agree on .quorvel here, so patching must give back the same hash.
  EXPECT_EQ(*patched, tree_of("HEAD"));
  EXPECT_FALSE(fs::exists(repo / ".git" / std::string(kSyncMergeIndex)));
  // The real index was never touched.
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain"}), "");
}

TEST_F(PlumbingMerge, CommitTreeTakesTheMessageVerbatim) {
  const std::string message = "Line one — ünïcode\n\nbody line\n  indented";
  auto commit = git_commit_tree(repo, tree_of("HEAD"), {head()}, message);
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%B", *commit}), message);
  // The new commit's parent still equals HEAD, which shows that making the commit moved no branch.
  EXPECT_EQ(git_ok(repo, {"rev-parse", *commit + "^"}), head());
  // The tree id names no object in the repository, so git fails and its text follows the fixed
  // prefix.
  auto bad = git_commit_tree(repo, "0000000000000000000000000000000000000000", {}, "x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("git commit-tree failed: ")) << bad.error();
}

}  // namespace
}  // namespace quorvel::worktree
