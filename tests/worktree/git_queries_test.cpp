#include <gtest/gtest.h>

#include <fstream>

#include "workflow/rev_counts.hpp"
#include "worktree/current_branch.hpp"
#include "worktree/git.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/paths.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;

class GitQueries : public quorvel::testing::GitRepoTest {};

TEST_F(GitQueries, CaptureTrimsOutputAndReportsErrors) {
  auto branch = run_git_capture(repo, {"rev-parse", "--abbrev-ref", "HEAD"}, "git rev-parse");
  ASSERT_TRUE(branch);
  EXPECT_EQ(*branch, "main");
  auto failed = run_git_capture(repo, {"rev-parse", "--verify", "no-such-ref"}, "git rev-parse");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "git rev-parse failed: fatal: Needed a single revision");
  auto outside = run_git_capture(root.path(), {"status"}, "git status");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("git status failed: fatal: not a git repository")) << outside.error();
}

TEST_F(GitQueries, CurrentBranchAndWorkingDirectory) {
  git_ok(repo, {"checkout", "-q", "--detach"});
  auto detached = get_current_branch(repo);
  ASSERT_TRUE(detached);
  EXPECT_EQ(*detached, "HEAD");
  EXPECT_EQ(resolve_working_dir(repo, std::string((root.path() / "gone").string())), repo);
  EXPECT_EQ(resolve_working_dir(repo, std::nullopt), repo);
  EXPECT_EQ(resolve_working_dir(repo, root.path().string()), root.path());
}

// A task's worktree lives inside the repository: when its folder stands there without its `.git`,
// git must not take the main checkout for it, at the folder or below it.
TEST_F(GitQueries, AWorktreeFolderWithoutItsGitIsNoCheckoutOfTheRepositoryAroundIt) {
  const fs::path wt = worktree_path_for(repo, "task-1");
  git_ok(repo, {"worktree", "add", "-q", wt.string(), "-b", "feature/task-1"});
  auto own = run_git_capture(wt, {"rev-parse", "--show-toplevel"}, "git rev-parse");
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(fs::path(*own), fs::canonical(wt));

  fs::remove_all(wt);
  fs::create_directories(wt / "sub");
  for (const fs::path& dir : {wt, wt / "sub"}) {
    auto top = run_git_capture(dir, {"rev-parse", "--show-toplevel"}, "git rev-parse");
    ASSERT_FALSE(top) << dir << " answered for " << *top;
    EXPECT_NE(top.error().find("not a git repository"), std::string::npos) << top.error();
  }
  // The repository itself, and the worktrees folder, are found as before.
  auto main_top = run_git_capture(repo / ".quorvel-worktrees", {"rev-parse", "--show-toplevel"}, "git rev-parse");
  ASSERT_TRUE(main_top) << main_top.error();
  EXPECT_EQ(fs::path(*main_top), fs::canonical(repo));
}

// Read without git in a repository's own checkout; asked of git everywhere else. Both answers
// must be what git itself says.
TEST_F(GitQueries, CommonDirectoryIsWhatGitSaysInEveryKindOfCheckout) {
  const fs::path linked = root.path() / "linked";
  git_ok(repo, {"worktree", "add", "-q", linked.string(), "-b", "side"});
  fs::create_directories(repo / "sub");
  const fs::path expected = (repo / ".git").lexically_normal();
  for (const fs::path& checkout : {repo, linked, repo / "sub"}) {
    auto common = git_common_dir(checkout);
    ASSERT_TRUE(common) << checkout << ": " << common.error();
    EXPECT_EQ(fs::weakly_canonical(*common), fs::weakly_canonical(expected)) << checkout;
  }
  // A git directory that names another common directory is not taken for its own.
  const fs::path nested = root.path() / "nested";
  fs::create_directories(nested);
  git_ok(nested, {"init", "-q"});
  std::ofstream(nested / ".git" / "commondir") << (repo / ".git").string() << "\n";
  auto named = git_common_dir(nested);
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(fs::weakly_canonical(*named), fs::weakly_canonical(expected));
  EXPECT_FALSE(git_common_dir(root.path() / "not-a-repo-at-all"));
  // A linked worktree whose git directory was pruned is not a checkout any more.
  fs::remove_all(repo / ".git" / "worktrees" / "linked");
  EXPECT_FALSE(git_common_dir(linked));
}

TEST_F(GitQueries, CountsAndAncestry) {
  const std::string first = git_ok(repo, {"rev-parse", "HEAD"});
  commit_file(repo, "a.txt", "a", "a");
  commit_file(repo, "b.txt", "b", "b");
  const std::string last = git_ok(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(workflow::count_rev_list(repo, first + "..HEAD"), 2u);
  EXPECT_EQ(workflow::count_rev_list(repo, "HEAD..unknown-ref"), 0u);
  EXPECT_EQ(workflow::count_rev_list(repo, "--all"), 0u);  // never an option
  EXPECT_TRUE(workflow::is_fast_forward_ancestor(repo, first, last));
  EXPECT_TRUE(workflow::is_fast_forward_ancestor(repo, last, last));
  EXPECT_FALSE(workflow::is_fast_forward_ancestor(repo, last, first));
  EXPECT_FALSE(workflow::is_fast_forward_ancestor(repo, "nope", last));
}

TEST_F(GitQueries, ParsesCountsStrictly) {
  EXPECT_EQ(parse_u32("12"), 12u);
  EXPECT_EQ(parse_u32("+7"), 7u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "4294967296", "1 2", "-1", "x"}) EXPECT_FALSE(parse_u32(bad)) << bad;
}

TEST_F(GitQueries, RemoteBranchChecksUseTheLocalRefFirst) {
  EXPECT_FALSE(origin_remote_configured(repo));
  EXPECT_FALSE(remote_branch_exists(repo, "main"));
  add_origin();
  EXPECT_TRUE(origin_remote_configured(repo));
  git_ok(repo, {"push", "-q", "origin", "main:refs/heads/feature/x"});
  git_ok(repo, {"fetch", "-q", "origin"});
  EXPECT_TRUE(remote_branch_exists(repo, "feature/x"));
  // Deleted on the remote behind our back: the tracking ref still answers yes.
  git_ok(origin, {"branch", "-D", "feature/x"});
  EXPECT_TRUE(remote_branch_exists(repo, "feature/x"));
  // Only on the remote: ls-remote finds it.
  git_ok(origin, {"branch", "only-remote", "main"});
  EXPECT_TRUE(remote_branch_exists(repo, "only-remote"));
  EXPECT_FALSE(remote_branch_exists(repo, "absent"));
  EXPECT_FALSE(remote_branch_exists(repo, "--upload-pack=touch x"));
}

TEST_F(GitQueries, RecordedWorktreePathsMustLieInTheWorktreesDirectory) {
  fs::create_directories(repo / ".quorvel-worktrees/task-1");
  fs::create_directories(root.path() / "elsewhere/.quorvel-worktrees/x");
  fs::create_symlink(root.path() / "elsewhere", repo / ".quorvel-worktrees/sneaky");
  const auto inside = (repo / ".quorvel-worktrees/task-1").string();
  EXPECT_EQ(recorded_worktree_path(repo, inside), fs::canonical(inside));
  EXPECT_EQ(recorded_worktree_path(repo, (repo / ".quorvel-worktrees/gone").string()),
            fs::weakly_canonical(repo / ".quorvel-worktrees/gone"));
  const std::string refused[] = {
      repo.string(),
      (repo / ".quorvel-worktrees").string(),
      (repo / ".quorvel-worktrees/task-1/sub").string(),
      (repo / ".quorvel-worktrees/../src").string(),
      (repo / ".quorvel-worktrees/sneaky").string(),  // a link out of the directory
      (root.path() / "elsewhere/.quorvel-worktrees/x").string(),
      "relative/path",
      "",
  };
  for (const auto& path : refused) EXPECT_FALSE(recorded_worktree_path(repo, path)) << path;
  EXPECT_FALSE(recorded_worktree_path(repo, std::nullopt));
  // Without the repository only the shape can be checked.
  EXPECT_TRUE(recorded_worktree_path(inside));
  EXPECT_FALSE(recorded_worktree_path(repo.string()));
}

// A setting handed to a child's git comes after those our own environment hands it already.
TEST(GitConfigEnv, AddsAfterThePairsTheEnvironmentHasAlready) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::optional<std::string>, Env>> cases = {
      {std::nullopt, {{"GIT_CONFIG_KEY_0", "a.b"}, {"GIT_CONFIG_VALUE_0", "v"}, {"GIT_CONFIG_COUNT", "1"}}},
      {"2", {{"GIT_CONFIG_KEY_2", "a.b"}, {"GIT_CONFIG_VALUE_2", "v"}, {"GIT_CONFIG_COUNT", "3"}}},
  };
  for (const auto& [count, expected] : cases) {
    quorvel::testing::ScopedEnv env("GIT_CONFIG_COUNT", count);
    EXPECT_EQ(git_config_env("a.b", "v"), expected) << count.value_or("unset");
  }
}

TEST_F(GitQueries, BranchNameChecks) {
  EXPECT_TRUE(check_branch_name(repo, "feature/task-1"));
  for (const char* bad : {"-x", "a..b", "a b", "", "HEAD", "refs/../x", "a\x01"}) {
    auto checked = check_branch_name(repo, bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error(), "Invalid branch name: " + std::string(bad));
  }
}

}  // namespace
}  // namespace quorvel::worktree
