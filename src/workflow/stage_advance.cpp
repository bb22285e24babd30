/*
 * Moves a task on from a stage that is approved or skipped. update_stage takes the task lock,
 * reads the record and passes it to update_stage_internal, which checks permission, runs the drift
 * check and calls advance_stage. That one checks permission again, works out where the request
 * lands, changes the record and writes it. The application is told only after the write has
 * succeeded. Permission rests on the stored status of the current stage, so an approval has to be
 * recorded before the advance is asked for.
 */
#include "workflow/stage_advance.hpp"

#include <algorithm>
#include <mutex>

#include "observability/sentry.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "workflow/drift.hpp"
#include "workflow/task_md_stage.hpp"
#include "workflow/workflow_common.hpp"
#include "worktree/paths.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoArchitectureReason = "needs_architecture is false — skipping to implementation";

// `skipped` and `reason` are set together or not at all; both empty means that no stage was passed
// over.
struct Destination {
  std::string to;
  std::optional<std::string> skipped;
  std::optional<std::string> reason;
};

// Where a requested advance lands, appending the "stage_skipped" event when a stage is passed over.
Destination resolve_destination(tasks::StateJson& state, std::string_view requested, const std::string& now) {
  const std::string wanted(requested);
  if (state.workflow) {
    const auto& stages = state.workflow->stages;
    // A task with a workflow template is settled entirely in this block, so the needs_architecture
    // rule further down does not apply to it.
    if (std::find(stages.begin(), stages.end(), wanted) != stages.end()) return {wanted, {}, {}};
    std::string resolved = wanted;
    auto current = std::find(stages.begin(), stages.end(), state.stage);
    // The replacement is the stage after the current one in the template, not the one after the
    // requested stage. With scope, implementation, release and a task in scope, a request for
    // architecture lands on implementation.
    if (current != stages.end() && std::next(current) != stages.end()) resolved = *std::next(current);
    std::string reason = "Workflow template '" + state.workflow->template_name + "' does not include '" + wanted +
                         "' — advancing to '" + resolved + "'";
    state.events.push_back({{"type", "stage_skipped"},
                            {"skipped_stage", wanted},
                            {"resolved_stage", resolved},
                            {"reason", reason},
                            {"timestamp", now},
                            {"actor", nullptr}});
    return {resolved, wanted, std::move(reason)};
  }
  // All three conditions must hold: a request for architecture from another stage than scope is
  // taken as asked.
  if (state.stage == "scope" && requested == "architecture" && state.needs_architecture == false) {
    // Unlike the template case, this event has no resolved_stage; the landing stage appears in the
    // "stage_advanced" event that advance_stage appends next.
    state.events.push_back({{"type", "stage_skipped"},
                            {"skipped_stage", "architecture"},
                            {"reason", kNoArchitectureReason},
                            {"timestamp", now},
                            {"actor", nullptr}});
    return {"implementation", std::string("architecture"), std::string(kNoArchitectureReason)};
  }
  return {wanted, {}, {}};
}

}  // namespace

// Follows the fixed sequence and knows nothing of templates. The test on index + 1 keeps the
// lookup inside the array: of six stages the last has index 5, and 5 + 1 equals the size, so it is
// refused.
Result<std::string> next_stage(std::string_view stage) {
  auto index = tasks::stage_index(stage);
  if (!index) return fail("Unknown stage: " + std::string(stage));
  if (*index + 1 == tasks::kStages.size()) return fail("Already at final stage: " + std::string(stage));
  return std::string(tasks::kStages[*index + 1]);
}

// The first check that fails supplies the message. Cancelled is tested ahead of refuse_closed_task
// so that it gets its own wording.
Status check_advance_allowed(const tasks::StateJson& state, std::string_view requested) {
  if (state.status == tasks::TaskStatus::Cancelled) return fail("Cannot advance a cancelled task");
  QV_TRY(tasks::refuse_closed_task(state.id, state, "advance the stage"));
  // A stage outside the sequence would leave the task where no agent, approval or page panel
  // can reach it.
  if (!tasks::stage_index(requested)) return fail("Unknown stage: " + std::string(requested));
  // Starts as false, so a record without stage entries, or without one for the current stage, is
  // refused as not approved.
  bool approved = false;
  if (state.stages) {
    auto it = state.stages->find(state.stage);
    approved = it != state.stages->end() &&
               (it->second.status == tasks::StageStatus::Approved || it->second.status == tasks::StageStatus::Skipped);
  }
  if (!approved) return fail("Stage '" + state.stage + "' must be approved before advancing");
  return ok();
}

Result<StageTransitionResult> advance_stage(const fs::path& task_dir, tasks::StateJson& state, std::string_view requested) {
  if (Status allowed = check_advance_allowed(state, requested); !allowed) return fail(allowed.error());
  const std::string now = tasks::now_timestamp();
  const std::string from = state.stage;
  // May append "stage_skipped", so it runs after the permission check and before "stage_advanced"
  // is pushed: the history shows the skip first, then the move.
  Destination dest = resolve_destination(state, requested, now);

  state.stage = dest.to;
  state.updated_at = now;
  if (dest.skipped) tasks::get_stage_mut(state, *dest.skipped).status = tasks::StageStatus::Skipped;
  // The destination starts over. An approval left from an earlier pass is replaced, so the task
  // cannot leave this stage until it is approved or skipped again.
  tasks::get_stage_mut(state, dest.to).status = tasks::StageStatus::NotStarted;
  state.events.push_back({{"type", "stage_advanced"}, {"from", from}, {"to", dest.to}, {"timestamp", now}});

  if (Status written = write_state_and_task_md_stage(task_dir, state, WhenTaskMdMissing::Fail); !written)
    return fail(written.error());
  return StageTransitionResult{from, dest.to, std::move(dest.skipped), std::move(dest.reason)};
}

Result<StageTransitionResult> update_stage_internal(const fs::path& task_dir, tasks::StateJson& state,
                                                    const std::string& task_id, std::string_view requested,
                                                    platform::shell::AppHandle* app) {
  // A refused advance runs no git and writes nothing.
  if (Status allowed = check_advance_allowed(state, requested); !allowed) return fail(allowed.error());
  // Without a "stage_work_complete" event for this stage there is no snapshot to compare with, and
  // the advance goes ahead with no drift check.
  if (const nlohmann::json* armed = newest_stage_event(state, "stage_work_complete", state.stage)) {
    // The event and the stage name are copied because the call below receives `state` itself, and
    // a change to its events or stage must not alter the arguments.
    const nlohmann::json arming = *armed;
    const std::string stage = state.stage;
    const auto worktree_dir = worktree::recorded_worktree_path(repo_of_task_dir(task_dir), state.worktree_path);
    (void)recover_or_proceed_against_snapshot(state, arming, path_text(worktree_dir), stage, std::nullopt,
                                              tasks::now_timestamp());
  }
  auto result = advance_stage(task_dir, state, requested);
  if (!result) return result;
  if (app) (void)app->emit("quorvel:stage-advanced", {{"taskId", task_id}, {"from", result->from}, {"to", result->to}});
  return result;
}

Result<tasks::TaskFull> update_stage(const std::string& id, const std::string& stage, platform::shell::AppHandle& app,
                                     const std::optional<std::string>& from) {
  // The id is validated before it enters the breadcrumb or the folder lookup.
  if (Status valid = tasks::validate_task_id(id); !valid) return fail(valid.error());
  observability::sentry::record_breadcrumb("stage", "update_stage: " + id + " -> " + stage);
  state::AppState& state = app.state();
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  StageTransitionResult moved;
  {
    std::unique_lock lock(*state.task_lock(id));
    auto record = tasks::read_state_json(*dir);
    if (!record) return fail(record.error());
    // Compared under the lock with the record just read, so no other holder of the lock can move
    // the task between this test and the advance. With `from` "scope" and a task already in
    // architecture, nothing is written.
    if (from && record->stage != *from)
      return fail("Cannot advance from " + *from + ": task is in '" + record->stage + "' stage");
    auto result = update_stage_internal(*dir, *record, id, stage, &app);
    if (!result) return fail(result.error());
    moved = std::move(*result);
  }
  // Runs after the lock is released and gets the stage the task landed on, which may differ from
  // the requested one.
  state::try_emit_plg_activated(state, moved.from, moved.to, id);
  return tasks::read_task_from_dir(*dir);
}

}  // namespace quorvel::workflow
