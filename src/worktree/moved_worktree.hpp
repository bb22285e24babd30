#pragma once

// A task's worktree that came along when its project folder was moved, renamed or copied whole:
// git's links between the worktree and the repository, and the worktree's `.quorvel` link, still
// name the old place (gone after a move; the original project after a copy).

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

// Makes the worktree `<repo>/.quorvel-worktrees/<id>` this repository's own again when its links
// name another place: its `.git` file names this repository's record of it (the record with the
// name the file gives, which must be a record of a worktree of the same id) and that record names
// the worktree back; its private excludes setting names its own excludes file; a `.quorvel` that
// is a link leads to `<repo>/.quorvel`. Nothing is deleted, and the other place is never written
// (a copy's original keeps its own records). Without a directory there, or a `.git` file naming a
// record this repository has, nothing is changed. True when something was repaired.
Result<bool> repair_moved_worktree(const std::filesystem::path& repo, std::string_view id);

// Whether the worktree's `.git` names this repository's record of it and that record names it.
bool worktree_links_here(const std::filesystem::path& repo, std::string_view id);

}  // namespace quorvel::worktree
