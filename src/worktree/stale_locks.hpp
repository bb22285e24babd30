#pragma once

// Lock files that a git killed half-way leaves behind ("index.lock", a ref's ".lock", the lock of
// one of our temporary indexes). Git refuses to run while such a file exists, so one kill would
// block every later operation on that checkout. A lock counts as stale only when no git process
// works anywhere in the repository: then nobody can be about to finish with it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

// The lock file named in git's refusal "Unable to create '<path>': File exists.", when git's
// standard error holds one.
std::optional<std::filesystem::path> lock_in_git_refusal(std::string_view stderr_text);

// Removes `lock` when it lies in the git directory of the repository that `checkout` belongs to
// and no git process has its working directory in any checkout of that repository (wherever its
// linked worktrees, or a submodule's checkout, lie). True when it was removed (and
// reported in the log, naming the file); false when a git is at work there or the file is gone.
// Error: "Failed to remove stale git lock {path}: {}", or a lock outside the repository's git
// directory: "Not removing {path}: it is not in the repository's git directory".
Result<bool> clear_stale_git_lock(const std::filesystem::path& checkout, const std::filesystem::path& lock);

// Everything gits killed half-way left in the repository's git directory, for a run taking up an
// operation an earlier one was stopped in: the ".lock" files at its top ("config.lock" too, which
// git's refusal does not name as a path), under "refs/" and in its worktrees' directories, and
// the temporary indexes of `git stash` ("index.stash.<pid>"). Removed only while no git process
// works in the repository; how many went.
std::size_t clear_stale_git_leftovers(const std::filesystem::path& checkout);

}  // namespace quorvel::worktree
