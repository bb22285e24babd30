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

struct SquashMergeOutcome {
  enum class Kind { Merged, Conflict, NothingToMerge };
  Kind kind = Kind::NothingToMerge;
  std::string message;  // Conflict: the conflict text or the tooling message
  std::string commit;   // Merged: the new squash commit
};

// Errors: "Invalid worktree id: {}", "Invalid branch name: {}", and the git failures of each step
// ("git update-ref refs/heads/{} failed: {}", "merge applied but a transient local change ...").
Result<SquashMergeOutcome> merge_worktree(const std::filesystem::path& repo, std::string_view task_id,
                                          std::string_view base_branch);

// The first "# " heading of `.quorvel/tasks/<id>/task.md`, trimmed; none when absent or blank.
std::optional<std::string> read_task_title(const std::filesystem::path& repo, std::string_view task_id);

std::string build_squash_commit_message(std::string_view task_id, const std::optional<std::string>& title,
                                        std::string_view base_branch);

// Whether this merge put local changes of the main checkout into the stash.
struct AutostashState {
  bool stashed = false;
  // Pops exactly this merge's entry. Error when the pop conflicts (the entry is kept).
  Status restore(const std::filesystem::path& repo) const;
  // restore, with a failure only written to standard error.
  void restore_best_effort(const std::filesystem::path& repo) const;
};

// Stashes the checkout's tracked changes outside `.quorvel/` (untracked files stay in place);
// with no such change git is not asked to stash at all.
Result<AutostashState> autostash_non_quorvel(const std::filesystem::path& repo);

std::optional<std::string> current_stash_sha(const std::filesystem::path& repo);

// Moves the base branch back to `base_commit` if it still points at `new_commit`.
Status rollback_base_ref(const std::filesystem::path& repo, std::string_view base_branch,
                         std::string_view base_commit, std::string_view new_commit);

// After the checkout was moved: its index and files must match HEAD outside `.quorvel/`; rolls
// the branch back itself when they do not.
Status verify_post_merge_invariant(const std::filesystem::path& repo, std::string_view base_branch,
                                   std::string_view base_commit, std::string_view new_commit);

}  // namespace quorvel::worktree
