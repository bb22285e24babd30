#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

// Whether the work left in a task's worktree may be committed there now: on_task_branch (see
// current_branch.hpp), worded for the approval that commits it ("... not the task branch {branch}
// that approval commits the work to: check out {branch} there, with any work to keep, then approve
// again"). Staging everything in a stopped merge marks its conflicts resolved with the markers as
// the files' text and the commit concludes it; in a stopped rebase or on another branch the commit
// lands where the task's merge never takes it.
Status ready_for_sweep(const std::filesystem::path& worktree, std::string_view task_id);

// Commits whatever is left uncommitted in a task's worktree, `.quorvel` excluded, as
// "chore({task}): sweep pending work on {stage} approval". Returns the new commit's short id, none
// when nothing was staged or the worktree directory is missing. Refuses with ready_for_sweep's
// error, changing nothing, when the worktree is not ready for it. Errors: "Failed to invoke git
// add -A: {}", "git add -A failed in worktree {}: {}", "Failed to invoke git diff --cached: {}",
// "Failed to invoke git commit: {}", "git commit failed in worktree {}: {}", "Failed to invoke git
// rev-parse: {}", "git rev-parse --short HEAD failed: {}".
Result<std::optional<std::string>> commit_worktree_sweep(const std::filesystem::path& worktree,
                                                         std::string_view task_id, std::string_view stage);

// The sweep commit's message.
std::string sweep_commit_message(std::string_view task_id, std::string_view stage);

}  // namespace quorvel::worktree
