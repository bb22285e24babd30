#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace quorvel::worktree {

// The repository's checked-out branch ("HEAD" in a detached checkout), from
// `git rev-parse --abbrev-ref HEAD` run in the repository.
Result<std::string> get_current_branch(const std::filesystem::path& repo);

}  // namespace quorvel::worktree
