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

// The worktree directory of a task or build: `<repo>/.quorvel-worktrees/<id>`, as written.
std::filesystem::path worktree_path_for(const std::filesystem::path& repo, std::string_view id);

// worktree_path_for, for code that is about to create, remove, enter or run git in it. A clone can
// commit `.quorvel-worktrees`, or `.quorvel-worktrees/<id>`, as a link to anywhere on the builder's
// disk: the path passes only when `.quorvel-worktrees` resolves inside `repo` and the path resolves
// inside `.quorvel-worktrees` (links that stay there are fine; a link whose target is missing is
// not, since whatever later appears at its target would be taken for the worktree). Errors:
// "Invalid worktree id: {id}", "Refusing to write {path}: it leads outside the project ({resolved})".
Result<std::filesystem::path> checked_worktree_path(const std::filesystem::path& repo, std::string_view id);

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

// A worktree path read from a task record, made canonical, when it lies directly under the
// canonical `<repo>/.quorvel-worktrees/` and that folder resolves inside `repo`; none (and a
// warning in the log) otherwise, or when it is absent. A path that no longer exists is compared
// lexically after making it absolute.
std::optional<std::filesystem::path> recorded_worktree_path(const std::filesystem::path& repo,
                                                            const std::optional<std::string>& recorded);

// The same check where the repository is not at hand: the path's canonical parent directory must
// be named ".quorvel-worktrees", and the path as written must pass checked_worktree_path for the
// repository it names (so no link under it leads elsewhere). None when it does not, or when the
// path is absent.
std::optional<std::filesystem::path> recorded_worktree_path(const std::optional<std::string>& recorded);

}  // namespace quorvel::worktree
