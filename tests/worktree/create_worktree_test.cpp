#include <gtest/gtest.h>

#include <unistd.h>

#include "config/config.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/paths.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

class CreateWorktree : public quorvel::testing::GitRepoTest {
 protected:
  void set_assets(const std::vector<std::string>& assets) {
    nlohmann::json defaults = {{"worktreeAssets", assets}};
    auto input = config::QuorvelConfigInput::from_json_arg({{"version", "1.0"}, {"defaults", defaults}});
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE(config::write_raw_config_to_path(repo / ".quorvel", input->config));
  }
  // Captures what the creation writes to standard error (its warnings). The configured assets are
  // passed as the program's callers pass them.
  Result<WorktreeInfo> create_capturing(std::string_view id, std::string_view base, std::string& warnings) {
    ::testing::internal::CaptureStderr();
    auto info = create_worktree(repo, id, base,
                                config::effective_worktree_assets(repo / ".quorvel").value_or(std::vector<std::string>{}));
    warnings = ::testing::internal::GetCapturedStderr();
    return info;
  }
};

TEST_F(CreateWorktree, LinksTheStateDirectoryAndKeepsItOutOfGit) {
  auto info = create_worktree(repo, "task-1", "main");
  ASSERT_TRUE(info) << info.error();
  const fs::path wt = repo / ".quorvel-worktrees/task-1";
  EXPECT_EQ(info->path, wt);
  EXPECT_EQ(info->branch, "feature/task-1");
  EXPECT_EQ(info->base_branch, "main");
  EXPECT_EQ(git_ok(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/task-1");

  ASSERT_TRUE(fs::is_symlink(wt / ".quorvel"));
  EXPECT_EQ(fs::read_symlink(wt / ".quorvel"), repo / ".quorvel");
  EXPECT_EQ(read_file(repo / ".gitignore"), ".quorvel-worktrees\n");

  // Every tracked entry under .quorvel is skip-worktree ("S"), so the link shows no change.
  const std::string flags = git_ok(wt, {"ls-files", "-v", "--", ".quorvel"});
  EXPECT_NE(flags.find("S .quorvel/tasks/keep.md"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("H "), std::string::npos) << flags;
  EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "");
  EXPECT_TRUE(worktree_has_quorvel_excludes(wt));
  EXPECT_FALSE(worktree_has_quorvel_excludes(repo));
  const fs::path excludes = git_ok(wt, {"config", "--worktree", "core.excludesFile"});
  EXPECT_EQ(excludes.filename(), "quorvel-excludes");
  EXPECT_EQ(read_file(excludes), ".quorvel\n");

  // Files written through the link land in the repository's own state directory.
  write_file(wt / ".quorvel/tasks/new.md", "x");
  EXPECT_TRUE(fs::exists(repo / ".quorvel/tasks/new.md"));
  EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "");
}

TEST_F(CreateWorktree, AddsTheIgnoreLineOnlyWhenMissing) {
  const std::pair<std::string, std::string> cases[] = {
      {"node_modules", "node_modules\n.quorvel-worktrees\n"},
      {"a\n", "a\n.quorvel-worktrees\n"},
      {"/.quorvel-worktrees/\n", "/.quorvel-worktrees/\n"},
      {"  .quorvel-worktrees  \r\n", "  .quorvel-worktrees  \r\n"},
      {"# .quorvel-worktrees\n", "# .quorvel-worktrees\n.quorvel-worktrees\n"},
  };
  int n = 0;
  for (const auto& [before, after] : cases) {
    write_file(repo / ".gitignore", before);
    ASSERT_TRUE(create_worktree(repo, "t" + std::to_string(n++), "main"));
    EXPECT_EQ(read_file(repo / ".gitignore"), after) << before;
  }
  ASSERT_TRUE(create_worktree(repo, "again", "main"));
  EXPECT_EQ(read_file(repo / ".gitignore"), cases[4].second);
}

TEST_F(CreateWorktree, AttachesToAnExistingBranchWithItsHistory) {
  git_ok(repo, {"branch", "feature/task-2"});
  git_ok(repo, {"checkout", "-q", "feature/task-2"});
  commit_file(repo, "old-work.txt", "kept\n", "earlier work");
  git_ok(repo, {"checkout", "-q", "main"});
  auto info = create_worktree(repo, "task-2", "main");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(read_file(info->path / "old-work.txt"), "kept\n");
}

TEST_F(CreateWorktree, RefusesHostileNamesWithoutRunningGit) {
  const std::pair<std::string, std::string> cases[] = {
      {"--upload-pack=touch pwned", "Invalid branch name: --upload-pack=touch pwned"},
      {"-b", "Invalid branch name: -b"},
      {"main..x", "Invalid branch name: main..x"},
  };
  for (const auto& [base, error] : cases) {
    auto info = create_worktree(repo, "task-3", base);
    ASSERT_FALSE(info) << base;
    EXPECT_EQ(info.error(), error);
  }
  for (const char* id : {"../escape", "", "a/b", ".."}) {
    auto info = create_worktree(repo, id, "main");
    ASSERT_FALSE(info) << id;
    EXPECT_EQ(info.error(), "Invalid worktree id: " + std::string(id));
  }
  EXPECT_FALSE(fs::exists(repo / ".quorvel-worktrees"));
  EXPECT_FALSE(fs::exists(repo / ".gitignore"));
}

TEST_F(CreateWorktree, GitRefusalsAreReportedAfterTheIgnoreChange) {
  auto unknown = create_worktree(repo, "task-4", "no-such-branch");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("git worktree add failed: ")) << unknown.error();
  EXPECT_EQ(read_file(repo / ".gitignore"), ".quorvel-worktrees\n");

  write_file(repo / ".quorvel-worktrees/task-5/stray.txt", "x");
  auto occupied = create_worktree(repo, "task-5", "main");
  ASSERT_FALSE(occupied);
  EXPECT_TRUE(occupied.error().starts_with("git worktree add failed (attach to existing branch): "))
      << occupied.error();
}

TEST_F(CreateWorktree, RepositoryWithoutStateDirectoryGetsAPlainWorktree) {
  git_ok(repo, {"rm", "-q", "-r", "--", ".quorvel"});
  git_ok(repo, {"commit", "-q", "-m", "no state"});
  auto info = create_worktree(repo, "task-6", "main");
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(info->path / ".quorvel")));
  EXPECT_FALSE(worktree_has_quorvel_excludes(info->path));
}

TEST_F(CreateWorktree, CopiesOnlyIgnoredAssets) {
  commit_file(repo, ".gitignore", ".env\nconf/\n", "ignore secrets");
  write_file(repo / ".env", "SECRET=1\n");
  ::chmod((repo / ".env").c_str(), 0600);
  write_file(repo / "conf/a.txt", "a");
  fs::create_symlink("a.txt", repo / "conf/link");
  write_file(repo / "untracked.txt", "u");
  set_assets({".env", "conf", "untracked.txt", "../outside", "/etc/passwd"});

  std::string warnings;
  auto info = create_capturing("task-7", "main", warnings);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(read_file(info->path / ".env"), "SECRET=1\n");
  EXPECT_EQ(fs::status(info->path / ".env").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(info->path / "conf/a.txt"), "a");
  ASSERT_TRUE(fs::is_symlink(info->path / "conf/link"));
  EXPECT_EQ(fs::read_symlink(info->path / "conf/link"), "a.txt");
  EXPECT_FALSE(fs::exists(info->path / "untracked.txt"));
  EXPECT_NE(warnings.find("Warning: skipping invalid worktree asset entry \"../outside\" (must be a repo-relative "
                          "path without `..`)."),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("entry \"/etc/passwd\""), std::string::npos);
}

TEST_F(CreateWorktree, DefaultAssetIsDotEnvAndTrackedFilesAreNotCopied) {
  commit_file(repo, ".env", "COMMITTED\n", "tracked env");
  write_file(repo / ".env", "LOCAL EDIT\n");
  auto info = create_worktree(repo, "task-8", "main");
  ASSERT_TRUE(info);
  EXPECT_EQ(read_file(info->path / ".env"), "COMMITTED\n");
}

TEST_F(CreateWorktree, SymlinkGuardPutsTheLinkBackOverWhatGitWrote) {
  auto info = create_worktree(repo, "task-9", "main");
  ASSERT_TRUE(info);
  {
    auto guard = QuorvelSymlinkGuard::stash(info->path);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(info->path / ".quorvel")));
    write_file(info->path / ".quorvel/tasks/keep.md", "as git would check it out\n");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(info->path / ".quorvel")));
  }
  ASSERT_TRUE(fs::is_symlink(info->path / ".quorvel"));
  EXPECT_EQ(fs::read_symlink(info->path / ".quorvel"), repo / ".quorvel");
  EXPECT_EQ(read_file(repo / ".quorvel/tasks/keep.md"), "keep\n");

  // A real directory is left alone.
  auto plain = QuorvelSymlinkGuard::stash(repo);
  ASSERT_TRUE(plain);
}

TEST_F(CreateWorktree, RemarkingWithoutTrackedStateFilesSucceeds) {
  git_ok(repo, {"rm", "-q", "-r", "--cached", "--", ".quorvel"});
  git_ok(repo, {"commit", "-q", "-m", "untrack"});
  EXPECT_TRUE(reapply_skip_worktree_to_quorvel_index(repo));
}

}  // namespace
}  // namespace quorvel::worktree
