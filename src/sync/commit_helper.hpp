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

// The repository is between operations: no merge, rebase, cherry-pick, revert or bisect stopped
// half-way, a branch checked out (not a detached HEAD), and no path git still counts as
// conflicted. A commit made now would land inside the builder's operation (a rebase takes it into
// the history it rewrites) or on no branch, and staging a conflicted record marks it resolved with
// git's conflict markers as its text. Errors
// name what is in progress and how to end it, e.g. "a merge is in progress in {repo}: finish it
// with git commit or abandon it with git merge --abort".
Status repository_settled(const std::filesystem::path& repo);

// `branch` is not being rebased in the repository: a push of it now would publish the commits the
// rebase is rewriting, and the rebased branch would then have diverged from what was pushed.
// Error: "a rebase of {branch} is in progress in {repo}: finish it with git rebase --continue or
// abandon it with git rebase --abort".
Status branch_not_rebasing(const std::filesystem::path& repo, const std::string& branch);

// Stages the paths (`git add -A`), checks that something is staged under them
// (`git diff --cached --quiet`) and commits only them (`git commit --only`, quiet: the summary
// git would print costs as much as the commit itself and nobody reads it). Returns whether a
// commit was made. Paths that exist neither on disk nor in git are left out, so a directory
// created and removed again does not fail the others. Errors: "failed to spawn git add: {}",
// "git add failed: {}", "failed to spawn git diff --cached: {}", "failed to spawn git commit: {}",
// "git commit failed: {}" (git's error output, trimmed, credentials removed), or
// project_in_place's or repository_settled's (nothing is staged then).
Result<bool> commit_pathspecs(const std::filesystem::path& repo, const std::vector<std::string>& paths,
                              std::string_view message);

}  // namespace quorvel::sync::commit_helper
