#pragma once

// Where task worktrees live and which names may reach git. Every worktree path and branch name
// that comes from a shared file (state.json, config.yaml), the page or an agent passes these
// checks before git sees it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

inline constexpr std::string_view kWorktreesDirName = ".quorvel-worktrees";

// `<repo>/.quorvel-worktrees`.
std::filesystem::path worktrees_dir(const std::filesystem::path& repo);

// The worktree directory of a task or build: `<repo>/.quorvel-worktrees/<id>`.
std::filesystem::path worktree_path_for(const std::filesystem::path& repo, std::string_view id);

// The branch of a task or build worktree: "feature/<id>".
std::string feature_branch_for(std::string_view id);

// One plain path component (not empty, ".", ".." and without "/" or NUL), so that the worktree
// path built from it cannot leave `.quorvel-worktrees/`.
bool is_valid_worktree_id(std::string_view id);

// True when `name` is a branch name git accepts (`git check-ref-format --branch`, run in `repo`)
// and does not start with "-", so it cannot be taken for an option.
bool is_safe_branch_name(const std::filesystem::path& repo, std::string_view name);

// The same check as an error: "Invalid branch name: {name}".
Status check_branch_name(const std::filesystem::path& repo, std::string_view name);

// A worktree path read from a task record, made canonical, when it lies under the canonical
// `<repo>/.quorvel-worktrees/`; none (and a warning in the log) otherwise, or when it is absent.
// A path that no longer exists is compared lexically after making it absolute.
std::optional<std::filesystem::path> recorded_worktree_path(const std::filesystem::path& repo,
                                                            const std::optional<std::string>& recorded);

// The same check where the repository is not at hand: the path's canonical parent directory must
// be named ".quorvel-worktrees". None when it is not, or when the path is absent.
std::optional<std::filesystem::path> recorded_worktree_path(const std::optional<std::string>& recorded);

}  // namespace quorvel::worktree
