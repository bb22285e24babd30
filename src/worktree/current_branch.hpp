#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

// The repository's checked-out branch ("HEAD" in a detached checkout), from
// `git rev-parse --abbrev-ref HEAD` run in the repository.
Result<std::string> get_current_branch(const std::filesystem::path& repo);

// The repository is between operations: no merge, rebase, cherry-pick, revert or bisect stopped
// half-way, no path git still counts as conflicted, and a branch checked out (not a detached
// HEAD). A commit made now would land inside the builder's operation (a rebase takes it into the
// history it rewrites) or on no branch, and staging a conflicted file marks it resolved with git's
// conflict markers as its text. Errors name what is in progress and how to end it, e.g. "a merge
// is in progress in {repo}: finish it with git commit or abandon it with git merge --abort";
// "{repo} has unresolved conflicts: resolve them and mark them with git add, or undo them";
// "HEAD is detached in {repo}: check out a branch to have the records committed on it";
// "failed to spawn git rev-parse: {}", "git rev-parse failed: {}", "failed to spawn git ls-files:
// {}", "git ls-files failed: {}" (credentials removed).
Status repository_settled(const std::filesystem::path& repo);

// `branch` is not being rebased in the repository: a push of it now would publish the commits the
// rebase is rewriting, and the rebased branch would then have diverged from what was pushed.
// Error: "a rebase of {branch} is in progress in {repo}: finish it with git rebase --continue or
// abandon it with git rebase --abort", or git's failures as repository_settled's.
Status branch_not_rebasing(const std::filesystem::path& repo, const std::string& branch);

// The full name of the branch checked out in `checkout` ("refs/heads/<name>"), or empty when its
// HEAD is detached, from `git symbolic-ref -q HEAD`. Errors: "Failed to invoke git symbolic-ref:
// {}", "git symbolic-ref HEAD failed: {}".
Result<std::string> checked_out_ref(const std::filesystem::path& checkout);

// A task's worktree holds the task branch and no operation is stopped in it: the task's own
// commits go there and nowhere else, and its merge takes that branch. Error: repository_settled's
// for an operation or conflicts,
// "The task's worktree {worktree} has {a detached HEAD | {other} checked out}, not the task
// branch {branch} {purpose}: check out {branch} there, with any work to keep, then {retry}",
// "Failed to invoke git symbolic-ref: {}", "git symbolic-ref HEAD failed: {}".
Status on_task_branch(const std::filesystem::path& worktree, std::string_view task_id, std::string_view purpose,
                      std::string_view retry);

}  // namespace quorvel::worktree
