#pragma once

// Puts a git on PATH that answers merge-tree like a version before 2.38 (usage text, exit 129)
// and is the real git for everything else; PATH is restored on destruction.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fixtures.hpp"
#include "worktree/git.hpp"

namespace quorvel::testing {

class ScopedGitWithoutMergeTree {
 public:
  explicit ScopedGitWithoutMergeTree(const std::filesystem::path& bin) {
    auto exec_path = worktree::git(bin.parent_path(), {"--exec-path"});
    const std::string real_git = worktree::git_text(exec_path ? exec_path->out : "") + "/git";
    write_file(bin / "git", "#!/bin/sh\nif [ \"$1\" = merge-tree ]; then\n"
                            "  echo 'usage: git merge-tree <base-tree> <branch1> <branch2>' >&2\n"
                            "  exit 129\nfi\nexec '" + real_git + "' \"$@\"\n");
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  ~ScopedGitWithoutMergeTree() { ::setenv("PATH", old_path_.c_str(), 1); }

 private:
  std::string old_path_;
};

}  // namespace quorvel::testing
