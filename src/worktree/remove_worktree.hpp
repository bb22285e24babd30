#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

enum class DeleteBranch : bool { No, Yes };

// Removes `<repo>/.quorvel-worktrees/<id>` from git and from disk (`git worktree remove --force`,
// falling back to deleting the directory without following links, then `git worktree prune`) and,
// when asked, the local branch `feature/<id>` with `git branch -D`. A failed branch deletion is
// only noted on standard error, and a branch name that git would not accept as one is never
// passed to it. Errors: "Invalid worktree id: {}" (an id that is not one plain path component),
// "Worktree path is not valid UTF-8", "Failed to invoke git worktree remove: {}", and
// checked_worktree_path's refusal of a path that leads out of `.quorvel-worktrees` (then nothing is
// removed, the branch neither).
Status remove_worktree(const std::filesystem::path& repo, std::string_view id, DeleteBranch delete_branch);

}  // namespace quorvel::worktree
