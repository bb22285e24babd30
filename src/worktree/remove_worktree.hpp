#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

// The worktree directory of a task or build: `<repo>/.quorvel-worktrees/<id>`.
std::filesystem::path worktree_path_for(const std::filesystem::path& repo, std::string_view id);

// Removes `<repo>/.quorvel-worktrees/<id>` from git and from disk (`git worktree remove --force`,
// falling back to deleting the directory without following links, then `git worktree prune`) and,
// when asked, the local branch `feature/<id>` with `git branch -D`. A failed branch deletion is
// only noted on standard error, and a branch name that git would not accept as one is never
// passed to it. Errors: "Invalid worktree id: {}" (an id that is not one plain path component),
// "Worktree path is not valid UTF-8", "Failed to invoke git worktree remove: {}".
Status remove_worktree(const std::filesystem::path& repo, std::string_view id, bool delete_branch);

// True when `name` is a branch name git accepts (`git check-ref-format --branch`, run in `repo`)
// and does not start with "-", so it cannot be taken for an option.
bool is_safe_branch_name(const std::filesystem::path& repo, std::string_view name);

}  // namespace quorvel::worktree
