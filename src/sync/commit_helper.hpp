#pragma once

// One artifact commit: stage exactly the given `.quorvel/` paths and commit only them, leaving
// whatever else the builder has staged alone.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::sync::commit_helper {

// Whether a repository-relative path may be committed by the sync: ".quorvel" itself or a path
// below it, relative, without "." or ".." components.
bool is_artifact_path(std::string_view path);

// The pathspecs for `paths` (each taken literally) followed by the exclusions that keep the port
// file, locks, the sync log, presence files and temporary files out of every commit, whatever the
// project's ignore file says.
std::vector<std::string> artifact_pathspecs(const std::vector<std::string>& paths);

// The project's own `.git` (a folder, or the file of a linked checkout) is there. Error: "The
// project's git repository {repo}/.git is missing".
Status own_repository(const std::filesystem::path& repo);

// own_repository, and the project's `.quorvel/` is there too. Error: own_repository's, or "The
// project's .quorvel folder {repo}/.quorvel is missing".
Status project_in_place(const std::filesystem::path& repo);

// Stages the paths (`git add -A`), checks that something is staged under them
// (`git diff --cached --quiet`) and commits only them (`git commit --only`, quiet: the summary
// git would print costs as much as the commit itself and nobody reads it). Returns whether a
// commit was made. Paths that exist neither on disk nor in git are left out, so a directory
// created and removed again does not fail the others. Errors: "failed to spawn git add: {}",
// "git add failed: {}", "failed to spawn git diff --cached: {}", "failed to spawn git commit: {}",
// "git commit failed: {}" (git's error output, trimmed, credentials removed), or
// project_in_place's or worktree::repository_settled's (nothing is staged then).
Result<bool> commit_pathspecs(const std::filesystem::path& repo, const std::vector<std::string>& paths,
                              std::string_view message);

}  // namespace quorvel::sync::commit_helper
