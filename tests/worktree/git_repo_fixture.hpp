#pragma once

// A real repository for worktree tests: `repo` on branch main with a tracked `.quorvel/`, and
// on request a bare `origin` and a second clone standing for another builder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "worktree/git.hpp"

namespace quorvel::testing {

class GitRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_git_repo(repo);
    write_file(repo / ".quorvel/config.yaml", "quorvel:\n  version: 1\n");
    write_file(repo / ".quorvel/.gitignore", ".sync.lock\n.mcp-port\n");
    write_file(repo / ".quorvel/tasks/keep.md", "keep\n");
    git_ok(repo, {"add", "-A"});
    git_ok(repo, {"commit", "-q", "-m", "state dir"});
  }

  // Runs git and returns its trimmed standard output; fails the test when git fails.
  std::string git_ok(const std::filesystem::path& dir, std::vector<std::string> args) {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    auto out = worktree::git(dir, std::move(args));
    EXPECT_TRUE(out && out->success()) << "git" << shown << " in " << dir << ": "
                                       << (out ? out->err : out.error());
    return out ? worktree::git_text(out->out) : std::string();
  }

  // Exit status of git, for checks that expect failures.
  int git_status(const std::filesystem::path& dir, std::vector<std::string> args) {
    auto out = worktree::git(dir, std::move(args));
    return out ? out->exit_code : -1;
  }

  void commit_file(const std::filesystem::path& dir, const std::string& rel, const std::string& text,
                   const std::string& message) {
    write_file(dir / rel, text);
    git_ok(dir, {"add", "--", rel});
    git_ok(dir, {"commit", "-q", "-m", message});
  }

  // A bare origin with main pushed, and `repo` tracking it.
  void add_origin() {
    git_ok(root.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    git_ok(repo, {"remote", "add", "origin", origin.string()});
    git_ok(repo, {"push", "-q", "-u", "origin", "main"});
  }

  // A second clone of origin: someone else pushing.
  std::filesystem::path other_clone() {
    const auto other = root.path() / "other";
    git_ok(root.path(), {"clone", "-q", origin.string(), other.string()});
    git_ok(other, {"config", "user.email", "o@example.com"});
    git_ok(other, {"config", "user.name", "O"});
    git_ok(other, {"config", "commit.gpgsign", "false"});
    return other;
  }

  TempDir root;
  std::filesystem::path repo = root.path() / "repo";
  std::filesystem::path origin = root.path() / "origin.git";
};

}  // namespace quorvel::testing
