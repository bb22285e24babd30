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
  void SetUp() override {
    GitRepoTest::SetUp();
    commit_file(repo, ".quorvel/tasks/t1/state.json", "{\"status\":\"active\"}\n", "task record");
    commit_file(repo, ".quorvel/tasks/t1/old.md", "old\n", "old note");
    commit_file(repo, "code.txt", "code\n", "Squash subject (t1)");
    squash = rev("main");
  }
  std::string rev(const std::string& r) { return git_ok(repo, {"rev-parse", r}); }
  std::string squash;
};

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
  EXPECT_EQ(rev("main^"), parent);
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%s"}), "Squash subject (t1)");
  EXPECT_EQ(git_ok(repo, {"show", "main:.quorvel/tasks/t1/state.json"}), "{\"status\":\"completed\"}");
  EXPECT_EQ(git_ok(repo, {"show", "main:.quorvel/tasks/t1/new.md"}), "new");
  EXPECT_NE(git_status(repo, {"cat-file", "-e", "main:.quorvel/tasks/t1/old.md"}), 0);
  EXPECT_NE(git_status(repo, {"cat-file", "-e", "main:.quorvel/tasks/other/x.md"}), 0);
  // The task's files show as committed; the builder's staged change is still staged.
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--", ".quorvel/tasks/t1"}), "");
  EXPECT_EQ(git_ok(repo, {"diff", "--cached", "--name-only"}), "staged.txt");
}

TEST_F(MetadataFold, KeepsAMessageBeyondAsciiWhateverEncodingTheBuilderReadsTheLogIn) {
  const std::string message = "Squash café, naïve (t1)\n\nRésumé of the work.\n";
  commit_file(repo, "more.txt", "more\n", message);
  squash = rev("main");
  // A builder whose terminal is not UTF-8 has git re-encode the messages it shows.
  git_ok(repo, {"config", "i18n.logOutputEncoding", "ISO-8859-1"});
  write_file(repo / ".quorvel/tasks/t1/state.json", "{\"status\":\"completed\"}\n");

  ASSERT_TRUE(fold_task_metadata_into_commit(repo, "t1", "main", squash));
  ASSERT_NE(rev("main"), squash);
  const std::string raw = git_ok(repo, {"cat-file", "commit", "main"});
  EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), util::trim_copy(message)) << raw;
}

TEST_F(MetadataFold, NothingToFoldChangesNothing) {
  ASSERT_TRUE(fold_task_metadata_into_commit(repo, "t1", "main", squash));
  EXPECT_EQ(rev("main"), squash);
}

TEST_F(MetadataFold, ACheckoutElsewhereOnlyMovesTheRef) {
  write_file(repo / ".quorvel/tasks/t1/state.json", "{\"status\":\"completed\"}\n");
  git_ok(repo, {"checkout", "-q", "--detach"});
  ASSERT_TRUE(fold_task_metadata_into_commit(repo, "t1", "main", squash));
  EXPECT_NE(rev("main"), squash);
  EXPECT_EQ(rev("HEAD"), squash);
}

TEST_F(MetadataFold, RefusesCommitsItDidNotMakeOrThatArePublished) {
  write_file(repo / ".quorvel/tasks/t1/state.json", "{\"status\":\"completed\"}\n");
  commit_file(repo, "later.txt", "later\n", "someone else's commit");
  auto newer = fold_task_metadata_into_commit(repo, "t1", "main", squash);
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().find("not the squash commit"), std::string::npos) << newer.error();

  add_origin();  // pushes main, so origin/main holds the tip
  const std::string tip = rev("main");
  auto pushed = fold_task_metadata_into_commit(repo, "t1", "main", tip);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), "the squash commit " + tip + " is already on origin/main");
  EXPECT_EQ(rev("main"), tip);
}

TEST(FoldTarget, NewestMergeEventDecides) {
  using nlohmann::json;
  const json merged = {{"type", "worktree_merged"}, {"base_branch", "main"}, {"commit", "abc"}};
  EXPECT_EQ(squash_base_branch_for_fold({merged, {{"type", "task_completed"}}}), "main");
  EXPECT_EQ(squash_commit_for_fold({merged}), "abc");
  EXPECT_FALSE(squash_base_branch_for_fold({merged, {{"type", "pull_request_opened"}}}));
  EXPECT_FALSE(squash_base_branch_for_fold({{{"type", "worktree_merged"}, {"note", "nothing_to_merge"},
                                              {"base_branch", "main"}}}));
  EXPECT_FALSE(squash_base_branch_for_fold({}));
  EXPECT_FALSE(squash_commit_for_fold({{{"type", "worktree_merged"}, {"base_branch", "main"}}}));
}

class Sweep : public quorvel::testing::GitRepoTest {};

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
  auto swept = commit_worktree_sweep(repo, "t1", "implementation");
  ASSERT_TRUE(swept) << swept.error();
  ASSERT_TRUE(*swept);
  EXPECT_EQ(**swept, git_ok(repo, {"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%s"}), "chore(t1): sweep pending work on implementation approval");
  EXPECT_EQ(git_ok(repo, {"show", "--name-only", "--format=", "HEAD"}), "work.txt");
  EXPECT_FALSE(*commit_worktree_sweep(root.path() / "missing", "t1", "review"));
}

}  // namespace
}  // namespace quorvel::worktree
