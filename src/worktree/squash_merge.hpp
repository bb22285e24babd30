#pragma once

// Squash merge of a finished task: `feature/<id>` becomes one new commit on the base branch
// (parent: the base's tip; tree: the three-way merge with the base's `.quorvel/` kept), computed
// with plumbing first; the base branch then moves by compare-and-swap under the sync lock, and a
// main checkout on the base branch is brought forward with its own changes set aside meanwhile.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

class OperationJournal;

struct SquashMergeOutcome {
  enum class Kind { Merged, Conflict, NothingToMerge };
  Kind kind = Kind::NothingToMerge;
  std::string message;  // Conflict: the conflict text or the tooling message
  std::string commit;   // Merged: the squash commit
  bool already_landed = false;  // Merged: an earlier, interrupted completion had made it
};

// An earlier completion's squash commit of this task is recognised as the merge instead of
// squashing again: the base's history holds it and merging again would change nothing, or the
// task branch is gone (deleted by that completion's clean-up). A task branch deleted while its
// worktree remains is made again from the worktree's history first.
// With `journal`, the base commit, the squash commit and the base branch are written to it before
// the stash or the base change (an interrupted run is settled by settle_interrupted_squash_merge).
// Errors: "Invalid worktree id: {}", "Invalid branch name: {}", "The base branch {} no longer
// exists: choose the task's base branch again", "The task branch {} no longer exists and {} holds
// no squash merge of it: loop the task back to implementation to redo its work", "The base branch
// {} is checked out in another worktree, {path}: switch that worktree to another branch, or check
// out {} in the project, then complete the task again" (the project's checkout is not on the base
// and another checkout of the repository is: nothing is changed), and the git
// failures of each step ("git update-ref refs/heads/{} failed: {}", "merge applied but ...").
Result<SquashMergeOutcome> merge_worktree(const std::filesystem::path& repo, std::string_view task_id,
                                          std::string_view base_branch, OperationJournal* journal = nullptr);

// A checkout of the repository that has `branch` out: a linked worktree, wherever it lies (the
// project may itself be one, beside the repository's main checkout), or the main checkout. A
// worktree whose folder is gone ("prunable") has no files to leave behind and does not count.
std::optional<std::filesystem::path> other_checkout_on(const std::filesystem::path& repo, const std::string& branch);

// The newest commit on `base_branch` whose message says it is the squash merge of this task.
std::optional<std::string> landed_squash(const std::filesystem::path& repo, std::string_view task_id,
                                         std::string_view base_branch);

// The first "# " heading of `.quorvel/tasks/<id>/task.md`, trimmed; none when absent or blank.
std::optional<std::string> read_task_title(const std::filesystem::path& repo, std::string_view task_id);

std::string build_squash_commit_message(std::string_view task_id, const std::optional<std::string>& title,
                                        std::string_view base_branch);

// Moves the base branch back to `base_commit` if it still points at `new_commit`.
Status rollback_base_ref(const std::filesystem::path& repo, std::string_view base_branch,
                         std::string_view base_commit, std::string_view new_commit);

// After the checkout was moved: its index and files must match HEAD outside `.quorvel/`; rolls
// the branch back itself when they do not.
Status verify_post_merge_invariant(const std::filesystem::path& repo, std::string_view base_branch,
                                   std::string_view base_commit, std::string_view new_commit);

}  // namespace quorvel::worktree
