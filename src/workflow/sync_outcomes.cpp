/*
 * Merges the base branch into a task's worktree on request, keeps the outcome on the task's record
 * and tells the application about it. sync_worktree_now takes the task lock and reads the record;
 * sync_worktree_now_core runs the merge, has one of the two record functions add an event, and
 * then writes state.json. The record functions change only the record in memory, so whoever calls
 * them must write it. The staleness query is separate: it takes no task lock here and compares
 * commit counts without changing the record.
 */
#include "workflow/sync_outcomes.hpp"

#include <mutex>
#include <system_error>

#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "workflow/rev_counts.hpp"
#include "workflow/task_diff.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;
using worktree::WorktreeSyncOutcome;

namespace {

// Shared by merge conflicts and by syncs that could not be run, so the page receives both under
// one event name.
void emit_conflict(platform::shell::AppHandle* app, std::string_view task_id, std::string_view base,
                   std::string_view message) {
  platform::shell::emit_to(app, "quorvel:worktree-sync-conflict",
       {{"taskId", task_id}, {"baseBranch", base}, {"conflictMessage", message}});
}

}  // namespace

// Only the start of the message counts. A match makes sync_worktree_now_core answer with a soft
// failure and lets sync_gate pass.
bool is_transient_sync_message(std::string_view message) {
  for (std::string_view prefix : worktree::kTransientSyncPrefixes)
    if (message.starts_with(prefix)) return true;
  return false;
}

// updated_at moves with each outcome, but worktree_last_synced_at only with a merge or an
// up-to-date result, so a conflict leaves the time of the last good sync in place.
void record_sync_result(tasks::StateJson& state, std::string_view task_id, std::string_view base_branch,
                        const WorktreeSyncOutcome& outcome, platform::shell::AppHandle* app) {
  const std::string now = tasks::now_timestamp();
  state.updated_at = now;
  nlohmann::json event = {{"timestamp", now}, {"base_branch", base_branch}};
  switch (outcome.kind) {
    case WorktreeSyncOutcome::Kind::Merged:
      event["type"] = "worktree_synced";
      event["merged_commits"] = outcome.merged_commits;
      break;
    case WorktreeSyncOutcome::Kind::AlreadyUpToDate:
      // An up-to-date worktree is stored as a skipped sync, which sync_gate counts as in step,
      // just like a merge.
      event["type"] = "worktree_sync_skipped";
      event["reason"] = "already_up_to_date";
      break;
    case WorktreeSyncOutcome::Kind::Conflict:
      event["type"] = "worktree_sync_conflict";
      event["conflict_message"] = outcome.message;
      break;
  }
  state.events.push_back(std::move(event));
  if (outcome.kind == WorktreeSyncOutcome::Kind::Conflict) {
    emit_conflict(app, task_id, base_branch, outcome.message);
    return;
  }
  state.worktree_last_synced_at = now;
  // The count is taken from the outcome only after a merge; an up-to-date result is announced with
  // 0.
  const std::uint32_t merged = outcome.kind == WorktreeSyncOutcome::Kind::Merged ? outcome.merged_commits : 0u;
  platform::shell::emit_to(app, "quorvel:worktree-sync-completed",
       {{"taskId", task_id}, {"baseBranch", base_branch}, {"mergedCommits", merged}});
}

// For a sync that gave no outcome at all. The time of the last good sync stays as it was, and
// while this event is the newest sync event, sync_gate counts the worktree as out of step.
void record_sync_invocation_failure(tasks::StateJson& state, std::string_view task_id, std::string_view base_branch,
                                    std::string_view error, platform::shell::AppHandle* app) {
  const std::string now = tasks::now_timestamp();
  state.updated_at = now;
  state.events.push_back({{"type", "worktree_sync_invocation_failed"},
                          {"timestamp", now},
                          {"base_branch", base_branch},
                          {"error_message", error}});
  emit_conflict(app, task_id, base_branch, error);
}

// The keys depend on the kind: mergedCommits comes only with "synced", and message only with the
// two failure kinds. baseBranch is present in each case.
nlohmann::ordered_json to_json(const SyncWorktreeNowOutcome& outcome) {
  nlohmann::ordered_json out;
  switch (outcome.kind) {
    case SyncWorktreeNowOutcome::Kind::Synced:
      out["kind"] = "synced";
      out["mergedCommits"] = outcome.merged_commits;
      break;
    case SyncWorktreeNowOutcome::Kind::AlreadyUpToDate:
      out["kind"] = "alreadyUpToDate";
      break;
    case SyncWorktreeNowOutcome::Kind::SoftFailure:
      out["kind"] = "softFailure";
      out["message"] = outcome.message;
      break;
    case SyncWorktreeNowOutcome::Kind::Conflict:
      out["kind"] = "conflict";
      out["message"] = outcome.message;
      break;
  }
  out["baseBranch"] = outcome.base_branch;
  return out;
}

// An error result means the sync was refused, the worktree is missing or the record could not be
// written. A merge that conflicted or could not be run is a normal result whose kind says so. The
// caller holds the task lock, as sync_worktree_now does.
Result<SyncWorktreeNowOutcome> sync_worktree_now_core(const fs::path& repo, std::string_view task_id,
                                                      const fs::path& task_dir, tasks::StateJson& state,
                                                      platform::shell::AppHandle* app) {
  // Pulling the base branch in is work on the task's branch, and its outcome lands in the record:
  // neither may change once the task is closed, whether the page or an agent asks.
  QV_TRY(tasks::refuse_closed_task(task_id, state, "sync the worktree"));
  if (!state.worktree_path || !state.worktree_base_branch) return fail("Task does not use a worktree");
  // A folder without its `.git` is no worktree either (git there would work on the main checkout).
  auto worktree_dir = worktree::live_worktree(repo, state.worktree_path);
  if (!worktree_dir) return fail("Worktree path missing on disk: " + *state.worktree_path);
  const std::string base = *state.worktree_base_branch;

  SyncWorktreeNowOutcome result;
  result.base_branch = base;
  auto synced = worktree::sync_worktree_from_base(task_id, base, *worktree_dir);
  if (!synced) {
    // The failure is put on the record and written before the answer goes back, so a later
    // sync_gate call can see it and retry.
    record_sync_invocation_failure(state, task_id, base, synced.error(), app);
    if (Status written = tasks::write_state_json(task_dir, state); !written) return fail(written.error());
    result.kind = SyncWorktreeNowOutcome::Kind::SoftFailure;
    result.message = synced.error();
    return result;
  }
  record_sync_result(state, task_id, base, *synced, app);
  if (Status written = tasks::write_state_json(task_dir, state); !written) return fail(written.error());
  switch (synced->kind) {
    case WorktreeSyncOutcome::Kind::Merged:
      result.kind = SyncWorktreeNowOutcome::Kind::Synced;
      result.merged_commits = synced->merged_commits;
      break;
    case WorktreeSyncOutcome::Kind::AlreadyUpToDate:
      result.kind = SyncWorktreeNowOutcome::Kind::AlreadyUpToDate;
      break;
    case WorktreeSyncOutcome::Kind::Conflict:
      // The record holds "worktree_sync_conflict" either way. Only this answer separates a passing
      // problem from a conflict that somebody has to resolve.
      result.kind = is_transient_sync_message(synced->message) ? SyncWorktreeNowOutcome::Kind::SoftFailure
                                                               : SyncWorktreeNowOutcome::Kind::Conflict;
      result.message = synced->message;
      break;
  }
  return result;
}

Result<SyncWorktreeNowOutcome> sync_worktree_now(const std::string& id, platform::shell::AppHandle& app) {
  state::AppState& state = app.state();
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  // The sync can take a while; holding the task's lock keeps an agent's concurrent record
  // change from being overwritten by this write.
  auto lock = state.task_lock(id);
  std::lock_guard guard(*lock);
  // Read after the lock is taken; a record read earlier could miss another holder's change and
  // then overwrite it.
  auto record = tasks::read_state_json(*dir);
  if (!record) return fail(record.error());
  return sync_worktree_now_core(*repo, id, *dir, *record, &app);
}

nlohmann::ordered_json to_json(const WorktreeStaleness& staleness) {
  nlohmann::ordered_json out;
  out["commitsBehind"] = staleness.commits_behind;
  out["commitsAhead"] = staleness.commits_ahead;
  out["lastSyncedAt"] = staleness.last_synced_at ? nlohmann::ordered_json(*staleness.last_synced_at) : nullptr;
  out["baseBranch"] = staleness.base_branch;
  return out;
}

// Only a task or record that cannot be read is an error. Without a repository path, a base branch,
// a source for the task's change or a valid base name, the caller gets what is known so far, with
// the counts left at their defaults.
Result<WorktreeStaleness> get_worktree_staleness(const std::string& id, state::AppState& state) {
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  auto record = tasks::read_state_json(*dir);
  if (!record) return fail(record.error());
  WorktreeStaleness out;
  out.base_branch = record->worktree_base_branch.value_or("");
  out.last_synced_at = record->worktree_last_synced_at;
  auto repo = state.get_repo_path();
  if (!repo || out.base_branch.empty()) return out;
  // Measured on the commit the task's change is read from: with the worktree's folder gone or
  // off the task branch, that is the branch the next agent's worktree and completion take.
  auto source = task_change_source(*repo, *record);
  if (!source || !worktree::is_safe_branch_name(source->dir, out.base_branch)) return out;
  // In git, A..B means the commits reachable from B but not from A, so swapping the ends turns
  // behind into ahead. If the base gained 3 commits since the task branched off and the task made
  // 2, this gives 3 behind and 2 ahead. A count that git cannot deliver shows as 0.
  out.commits_behind = count_rev_list(source->dir, source->head + ".." + out.base_branch);
  out.commits_ahead = count_rev_list(source->dir, out.base_branch + ".." + source->head);
  return out;
}

}  // namespace quorvel::workflow
