#pragma once

// Turning base-branch sync outcomes into task history and page events, the on-demand sync and
// the staleness report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"
#include "worktree/sync_from_base.hpp"

namespace quorvel::workflow {

// Appends "worktree_synced", "worktree_sync_skipped" or "worktree_sync_conflict", stamps
// `updatedAt` (and `worktreeLastSyncedAt` unless a conflict) and emits
// "quorvel:worktree-sync-completed" or "quorvel:worktree-sync-conflict" when `app` is given.
// Changes the record in memory only.
void record_sync_result(tasks::StateJson& state, std::string_view task_id, std::string_view base_branch,
                        const worktree::WorktreeSyncOutcome& outcome, platform::shell::AppHandle* app);

// The same for a sync that could not run: "worktree_sync_invocation_failed" and the conflict event.
void record_sync_invocation_failure(tasks::StateJson& state, std::string_view task_id, std::string_view base_branch,
                                    std::string_view error, platform::shell::AppHandle* app);

// Whether a conflict message marks a transient failure (one of the five prefixes).
bool is_transient_sync_message(std::string_view message);

struct SyncWorktreeNowOutcome {
  enum class Kind { Synced, AlreadyUpToDate, SoftFailure, Conflict };
  Kind kind = Kind::AlreadyUpToDate;
  std::uint32_t merged_commits = 0;  // Synced
  std::string message;               // SoftFailure, Conflict
  std::string base_branch;
};
// Tagged by "kind": "synced", "alreadyUpToDate", "softFailure", "conflict".
nlohmann::ordered_json to_json(const SyncWorktreeNowOutcome& outcome);

// Syncs, records and writes state.json in `task_dir`. A closed task's worktree is left as it was
// closed (refuse_closed_task's error). Errors: "Task does not use a worktree",
// "Worktree path missing on disk: {}", the state write's.
Result<SyncWorktreeNowOutcome> sync_worktree_now_core(const std::filesystem::path& repo, std::string_view task_id,
                                                      const std::filesystem::path& task_dir, tasks::StateJson& state,
                                                      platform::shell::AppHandle* app);

// The command body: validates the id, finds the task, takes the task's lock around its read,
// sync and write. Error: "Task directory not found: {}" among the usual.
Result<SyncWorktreeNowOutcome> sync_worktree_now(const std::string& id, platform::shell::AppHandle& app);

struct WorktreeStaleness {
  std::uint32_t commits_behind = 0;
  std::uint32_t commits_ahead = 0;
  std::optional<std::string> last_synced_at;
  std::string base_branch;
};
nlohmann::ordered_json to_json(const WorktreeStaleness& staleness);

Result<WorktreeStaleness> get_worktree_staleness(const std::string& id, state::AppState& state);

}  // namespace quorvel::workflow
