/*
 * Approves the stage a task is in, or sends the task back when its branch cannot take the base.
 * approve_stage_core works on a record already read: it checks for drift, commits leftover work,
 * syncs from the base branch, asks the sync gate for two of the stages and then writes the
 * approval. approve_stage holds the task's lock around that read and change, and stops sessions
 * and starts the implementer after releasing it. The error's prefix and the report together tell
 * it a fresh loop-back from other failures.
 */
#include "workflow/approve_stage.hpp"

#include <mutex>

#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "workflow/drift.hpp"
#include "workflow/implementer.hpp"
#include "workflow/loop_back.hpp"
#include "workflow/sync_gate.hpp"
#include "workflow/sync_outcomes.hpp"
#include "workflow/workflow_common.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"
#include "worktree/sweep.hpp"
#include "worktree/sync_from_base.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

// The caller holds the task's lock and passes a freshly read state, since the whole record is
// written back. report may be null, which only loses the looped_back answer.
Status approve_stage_core(const fs::path& repo, const fs::path& task_dir, tasks::StateJson& state, std::string_view stage,
                          platform::shell::AppHandle* app, ApproveStageReport* report) {
  QV_TRY(tasks::refuse_closed_task(task_id_of_dir(task_dir), state, "approve the " + std::string(stage) + " stage"));
  if (stage != state.stage)
    return fail("Cannot approve " + std::string(stage) + ": task is in '" + state.stage + "' stage");
  const std::string task_id = task_id_of_dir(task_dir);
  const std::string stage_name(stage);
  const std::optional<fs::path> worktree_dir = worktree::recorded_worktree_path(repo, state.worktree_path);
  // Approval commits the work left in the worktree: with git stopped half-way there, or another
  // branch out, it is refused before anything is recorded, so the builder ends that first.
  if (auto live = worktree::live_worktree(repo, state.worktree_path)) QV_TRY(worktree::ready_for_sweep(*live, task_id));

  if (const nlohmann::json* armed = newest_stage_event(state, "stage_work_complete", stage)) {
    // Copied because armed points into the record, and an event appended while drift is handled
    // could move what it points to.
    const nlohmann::json arming = *armed;
    const std::string drift_at = tasks::now_timestamp();
    if (recover_or_proceed_against_snapshot(state, arming, path_text(worktree_dir), stage, std::nullopt, drift_at,
                                            worktree::sweep_commit_message(task_id, stage)) ==
        DriftAnswer::AgentReconciles) {
      // The drift is saved before the error is returned, so its record outlasts the refusal. The
      // phase approval reports success in the same case; this one fails.
      state.updated_at = drift_at;
      if (Status written = tasks::write_state_json(task_dir, state); !written) return written;
      if (app)
        (void)app->emit("quorvel:worktree-drift-recovered",
                        {{"taskId", task_id}, {"stage", stage_name}, {"occurredAt", drift_at}});
      return fail("ERR_WORKTREE_DRIFT_RECOVERED: stage `" + stage_name +
                  "` worktree changed since stage_work_complete was armed — agent is reconciling.");
    }
  }

  const std::string now = tasks::now_timestamp();
  if (worktree_dir) {
    auto swept = worktree::commit_worktree_sweep(*worktree_dir, task_id, stage);
    // A failed sweep is only logged and the approval goes on; an empty result adds no event.
    if (!swept)
      observability::log::warn(tasks::kTasksLogTarget, "[approve_stage] worktree sweep failed", {{"error", swept.error()}});
    else if (*swept)
      state.events.push_back(
          {{"type", "worktree_swept"}, {"stage", stage_name}, {"commit", **swept}, {"timestamp", now}});
    // The sync follows the sweep so that leftover work is committed, if it could be, before the
    // base comes in. Its outcome is recorded either way and does not itself stop the approval.
    if (state.worktree_base_branch) {
      const std::string base = *state.worktree_base_branch;
      // The name comes from the task's record, so it is checked before the sync uses it; a bad one
      // skips the sync, not the approval.
      if (worktree::is_safe_branch_name(repo, base)) {
        auto synced = worktree::sync_worktree_from_base(task_id, base, *worktree_dir);
        if (synced)
          record_sync_result(state, task_id, base, *synced, app);
        else
          record_sync_invocation_failure(state, task_id, base, synced.error(), app);
      } else {
        observability::log::warn(tasks::kTasksLogTarget, "[approve_stage] recorded base branch is not a valid branch name; not synced",
                  {{"task_id", task_id}});
      }
    }
  }

  // Other stages are approved even after an unsuccessful sync; these two must also pass the gate.
  if (stage == "review" || stage == "release") {
    if (auto gate = sync_gate(repo, task_id, task_dir, state, app); !gate) {
      const SyncGateError& refused = gate.error();
      auto looped = loop_back_core(task_dir, state, tasks::LoopBackActor::user(), refused.loop_back_reason(), refused.message);
      if (!looped) return fail(looped.error());
      if (report) report->looped_back = *looped == LoopBackOutcome::Applied;
      // approve_stage matches this prefix to recognise the case, so both must use the same
      // constant.
      return fail(std::string(kSyncConflictPrefix) + " feature branch cannot auto-merge with " + refused.base_branch +
                  " — task routed back to implementer.");
    }
  }

  // The map is created on the first approval. It shares one timestamp with the stage record and
  // the event, so the three agree.
  if (!state.stage_approvals) state.stage_approvals.emplace();
  (*state.stage_approvals)[stage_name] = now;
  state.updated_at = now;
  tasks::StageState& record = tasks::get_stage_mut(state, stage);
  record.status = tasks::StageStatus::Approved;
  record.approved_at = now;
  state.events.push_back({{"type", "stage_approved"}, {"stage", stage_name}, {"timestamp", now}, {"actor", nullptr}});
  // Saves the sweep and sync events gathered above together with the approval.
  return tasks::write_state_json(task_dir, state);
}

Result<tasks::TaskFull> approve_stage(const std::string& id, const std::string& stage,
                               std::shared_ptr<platform::shell::AppHandle> app) {
  state::AppState& state = app->state();
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());

  std::string from_stage;
  ApproveStageReport report;
  Status approved;
  {
    std::unique_lock lock(*state.task_lock(id));
    auto record = tasks::read_state_json(*dir);
    if (!record) return fail(record.error());
    // Taken before the core runs, because a loop-back may change the stage in the record.
    from_stage = record->stage;
    approved = approve_stage_core(*repo, *dir, *record, stage, app.get(), &report);
  }
  if (approved) {
    state::track_from_state(state, "review.approved", {{"task_id", id}, {"stage", stage}});
    return tasks::read_task_from_dir(*dir);
  }
  const std::string& error = approved.error();
  // Only a loop-back that was written moves the agents: when it had already been applied there is
  // nothing new to stop, announce or start.
  if (error.starts_with(kSyncConflictPrefix) && report.looped_back) {
    // A failed stop returns its own error, and then nothing is announced or started.
    if (auto killed = state.kill_sessions_for_task(id); !killed) return fail(killed.error());
    (void)app->emit("quorvel:looped-back",
                    looped_back_payload(id, from_stage, tasks::LoopBackActor::user(), error, tasks::now_timestamp()));
    // A failed start is only logged, so the caller still receives the conflict error below.
    if (Status started = start_implementer(app, id); !started)
      observability::log::warn(tasks::kTasksLogTarget, "[approve_stage] failed to auto-start implementer after sync-conflict loop-back",
                {{"error", started.error()}});
  }
  return fail(error);
}

}  // namespace quorvel::workflow
