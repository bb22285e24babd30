#pragma once

// The small path commands around opening a project: the folder given at start-up, checking and
// scanning a folder, opening one in a new window.

#include <filesystem>
#include <optional>
#include <string>

#include "scanner/scanner.hpp"
#include "state/app_state_fwd.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::project {

// True for an existing folder; false for anything else, or when it cannot be looked at.
bool is_dir(const std::filesystem::path& p);
// Starts another instance of this program on `path`: "Directory does not exist: {}",
// "Failed to get current executable: {}", "Failed to spawn new window: {}".
Status open_in_new_window(const std::string& path);
// The "--path" folder of this run, as text, or none.
Result<std::optional<std::string>> get_initial_path(state::AppState& state);
// A folder whose `.quorvel` is the per-user one (the home folder, even a home folder that is a git
// repository, or a folder whose `.quorvel` links there) is no project: opening it would write a
// project's files among the builder's own settings. Errors:
// "Cannot open your home folder ({path}) as a project: ..." and "Cannot open {path} as a project: ...".
Status refuse_per_user_folder(const std::filesystem::path& path);
// git will not work in a repository another user owns until the builder trusts it: that refusal,
// read from git itself, in the builder's words; `git init` there would be the wrong advice. Nothing
// for a folder git works in or finds no repository in. Error: "Git refuses to work in {path}: ...".
Status refuse_repository_git_distrusts(const std::filesystem::path& repo, const std::string& path);
// A project is a checkout git works in: the folder's git state when it is not one, each with what
// to do about it ("Git refuses to work in {path}: ...", "Not a checkout: ...", "Not a git
// repository: ...").
Status require_git_checkout(const std::filesystem::path& repo, const std::string& path);
// True for a folder that holds `.quorvel/`.
bool validate_repo_path(const std::string& path);
// Stores `path` as the open project and describes it: "Path is not a directory: {}".
Result<scanner::RepoInfo> scan_repo(const std::string& path, state::AppState& state);


}  // namespace quorvel::project
