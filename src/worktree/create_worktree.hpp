#pragma once

// Task and build worktrees: `<repo>/.quorvel-worktrees/<id>` on the branch `feature/<id>`, with
// the project's `.quorvel/` shared into it as a link that git never commits (skip-worktree
// flags on the tracked entries and a private excludes file), and the configured git-ignored
// files (".env" by default) copied over from the main checkout.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::worktree {

struct WorktreeInfo {
  std::filesystem::path path;  // <repo>/.quorvel-worktrees/<id>
  std::string branch;          // feature/<id>
  std::string base_branch;     // as the caller passed it
};

// Creates the worktree from `base` (attaching to `feature/<id>` when that branch exists already)
// and isolates `.quorvel` in it. Adds ".quorvel-worktrees" to the repository's `.gitignore`; a
// `.gitignore` that is a link (which git does not follow) is left alone and never read, and the
// line goes to the clone's own `info/exclude` instead (with a warning when the link leads out of
// the repository).
// Errors: "Invalid worktree id: {}", "Invalid branch name: {}", checked_worktree_path's refusal of
// a worktree path that leads out of `.quorvel-worktrees` (before anything is written),
// "Failed to read .gitignore: {}",
// "Failed to write .gitignore: {}", "Failed to create .quorvel-worktrees: {}", "Worktree path is
// not valid UTF-8", "Failed to invoke git worktree add: {}", "git worktree add failed: {}",
// "Failed to invoke git worktree add (attach): {}", "git worktree add failed (attach to existing
// branch): {}". Problems of the isolation and the asset copy are warnings only. `asset_entries`
// are the project's configured worktree assets (config::effective_worktree_assets); none means
// ".env".
Result<WorktreeInfo> create_worktree(const std::filesystem::path& repo, std::string_view id, std::string_view base,
                                     const std::vector<std::string>& asset_entries = {});

// Makes `link` a symbolic link to `target` unless a link is there already.
Status replace_quorvel_with_symlink(const std::filesystem::path& link, const std::filesystem::path& target);

// Marks the tracked `.quorvel` entries of the worktree's index skip-worktree and installs the
// worktree's excludes file (`<git-dir>/quorvel-excludes`) and its `core.excludesFile` setting.
// Where that first switches on per-worktree configuration, a true `core.bare` and a
// `core.worktree` of the shared configuration move to the main checkout's own first, so that they
// keep applying to it alone.
Status apply_skip_worktree_to_quorvel(const std::filesystem::path& worktree);

// Only the skip-worktree marks, after something rebuilt the worktree's index.
Status reapply_skip_worktree_to_quorvel_index(const std::filesystem::path& worktree);

// Rewrites the worktree's excludes file, when it has one, from the builder's own ignore file as
// it is now (it stands in for that file there): for a worktree made before the builder changed
// it. Called before the worktree's work is committed.
Status refresh_quorvel_excludes(const std::filesystem::path& worktree);

// Whether the checkout's git directory holds "quorvel-excludes".
bool worktree_has_quorvel_excludes(const std::filesystem::path& dir);

// Takes the worktree's `.quorvel` link out of the way while git rewrites the worktree's files;
// dropping the guard removes whatever git put there and puts the link back.
class QuorvelSymlinkGuard {
 public:
  static Result<QuorvelSymlinkGuard> stash(const std::filesystem::path& worktree);

  QuorvelSymlinkGuard(QuorvelSymlinkGuard&& other) noexcept;
  QuorvelSymlinkGuard& operator=(QuorvelSymlinkGuard&&) = delete;
  QuorvelSymlinkGuard(const QuorvelSymlinkGuard&) = delete;
  QuorvelSymlinkGuard& operator=(const QuorvelSymlinkGuard&) = delete;
  ~QuorvelSymlinkGuard();

 private:
  QuorvelSymlinkGuard(std::filesystem::path link, std::optional<std::filesystem::path> target)
      : link_(std::move(link)), target_(std::move(target)) {}
  std::filesystem::path link_;
  std::optional<std::filesystem::path> target_;
};

// Copies a file (content and permission bits), a symbolic link (as a link with the same target
// text) or a directory tree.
Status copy_path_recursive(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace quorvel::worktree
