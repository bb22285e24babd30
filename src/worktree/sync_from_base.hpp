#pragma once

// Brings new commits of a task's base branch into its worktree: under the sync lock, count them,
// fetch, refuse over local tracked changes, and write a two-parent merge commit with git plumbing
// (the branch's own `.quorvel` content kept), then move HEAD and refresh the worktree. Records
// nothing: the caller turns the outcome into task events.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::worktree {

struct WorktreeSyncOutcome {
  enum class Kind { AlreadyUpToDate, Merged, Conflict };
  Kind kind = Kind::AlreadyUpToDate;
  std::uint32_t merged_commits = 0;  // Merged
  std::string message;               // Conflict

  static WorktreeSyncOutcome already_up_to_date() { return {}; }
  static WorktreeSyncOutcome merged(std::uint32_t count) { return {Kind::Merged, count, {}}; }
  static WorktreeSyncOutcome conflict(std::string text) { return {Kind::Conflict, 0, std::move(text)}; }
};

// The five prefixes of conflict messages that mark a transient failure rather than a conflict.
inline constexpr std::string_view kTransientSyncPrefixes[] = {
    "fetch failed:", "pre-sync index replay failed:", "post-sync index cleanup failed:", "merge failed:",
    "sync lock timeout:"};
inline constexpr std::string_view kGitToolingPrefix = "git tooling error:";

// The outcome, or the invocation failure text when a git command it needs cannot be started.
// Conflict messages begin with "merge failed:", "post-sync index cleanup failed:",
// "git tooling error:", "sync lock timeout:", or are a merge conflict's text.
Result<WorktreeSyncOutcome> sync_worktree_from_base(std::string_view task_id, std::string_view base_branch,
                                                    const std::filesystem::path& worktree,
                                                    const SyncLockTiming& lock_timing = {});

}  // namespace quorvel::worktree
