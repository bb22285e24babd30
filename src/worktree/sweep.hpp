#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

// Commits whatever is left uncommitted in a task's worktree, `.quorvel` excluded, as
// "chore({task}): sweep pending work on {stage} approval". Returns the new commit's short id, none
// when nothing was staged or the worktree directory is missing. Errors: "Failed to invoke git
// add -A: {}", "git add -A failed in worktree {}: {}", "Failed to invoke git diff --cached: {}",
// "Failed to invoke git commit: {}", "git commit failed in worktree {}: {}", "Failed to invoke git
// rev-parse: {}", "git rev-parse --short HEAD failed: {}".
Result<std::optional<std::string>> commit_worktree_sweep(const std::filesystem::path& worktree,
                                                         std::string_view task_id, std::string_view stage);

// The sweep commit's message.
std::string sweep_commit_message(std::string_view task_id, std::string_view stage);

}  // namespace quorvel::worktree
