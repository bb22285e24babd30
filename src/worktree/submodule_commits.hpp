#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

// A submodule that a task's worktree checks out keeps its repository inside the worktree's git
// directory, so removing the worktree deletes every commit made there. Succeeds when each
// submodule commit that `feature/<id>` records (against `base`) outlives the worktree: it is in
// the project's own checkout of that submodule, on one of the submodule's remote-tracking refs, or
// not in a repository of the worktree's at all. Errors: "Invalid worktree id: {}",
// "Invalid branch name: {}", "git diff failed: {}" (and the invoke text), and for the first
// commit that would be lost "Commit {sha} of the submodule {path} exists only in the task's
// worktree, which completing the task removes: push it to the submodule's remote, or fetch it into
// {repo}/{path}, then complete the task again".
Status check_submodule_commits_outlive_worktree(const std::filesystem::path& repo, std::string_view id,
                                                std::string_view base);

}  // namespace quorvel::worktree
