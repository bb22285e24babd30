/*
 * Puts a task back into implementation in two layers. loop_back_core checks and changes a record
 * the caller has already read and locked, while run_loop_back wraps it with locking, stopping
 * sessions, announcing and starting the implementer. run_loop_back takes the lock twice, with the
 * sessions stopped in between, so the record is read and checked again the second time.
 * loop_back_to_implementation adds input checks and returns the task reread from disk. The event
 * log itself tells whether a failed merge was already answered by a loop-back.
 */
#include "workflow/loop_back.hpp"

#include <mutex>

#include <fmt/format.h>

#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/derive.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"
#include "workflow/implementer.hpp"
#include "workflow/task_md_stage.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

// Gives null for a non-object, a missing key or a non-string value, so malformed events are
// skipped instead of throwing. The pointer refers into the event and must not outlive it.
const std::string* string_member(const nlohmann::json& event, const char* key) {
  if (!event.is_object()) return nullptr;
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool is_advance_to_release(const nlohmann::json& event) {
  const std::string* to = string_member(event, "to");
  return tasks::event_has_type(event, "stage_advanced") && to && *to == "release";
}

}  // namespace

// Three passes over the log: back to the newest advance to release, back to the newest merge
// failure after it, then forward for a loop-back at or after that failure. With advance, conflict
// 10:00, loop-back 10:05, advance, failure 11:00, the visit starts at index 4, the failure is
// 11:00 and no later loop-back exists, so the result is false.
bool release_loop_back_already_applied(const tasks::StateJson& state) {
  const auto& events = state.events;
  std::size_t visit_start = 0;
  // The index is unsigned, so it is tested before being decremented and the loop ends after index
  // 0. With no advance found, visit_start stays 0 and the whole log counts.
  for (std::size_t i = events.size(); i-- > 0;) {
    if (is_advance_to_release(events[i])) {
      visit_start = i + 1;
      break;
    }
  }
  const std::string* merge_failed_at = nullptr;
  for (std::size_t i = events.size(); i-- > visit_start;) {
    const nlohmann::json& e = events[i];
    if (!tasks::event_has_type(e, "worktree_merge_conflict") && !tasks::event_has_type(e, "worktree_merge_failed")) continue;
    if (const std::string* ts = string_member(e, "timestamp")) {
      merge_failed_at = ts;
      break;
    }
  }
  // Without a recorded merge failure, a loop-back from release is treated as a new one.
  if (!merge_failed_at) return false;
  for (std::size_t i = visit_start; i < events.size(); ++i) {
    if (!tasks::event_has_type(events[i], "stage_looped_back")) continue;
    const std::string* ts = string_member(events[i], "timestamp");
    // Compared as text, which matches time order only while both timestamps share one fixed-width
    // format. Equal times count as answered.
    if (ts && *ts >= *merge_failed_at) return true;
  }
  return false;
}

Status check_loop_back_allowed(const tasks::StateJson& state) {
  if (state.status == tasks::TaskStatus::Cancelled) return fail("Cannot loop back a cancelled task");
  // Only a completed task is taken up again here. An archived one comes back by re-opening, which
  // makes its worktree anew: looped back it would stay archived on implementation, its approvals
  // gone and no implementer able to start.
  if (state.status == tasks::TaskStatus::Archived)
    return tasks::refuse_closed_task(state.id, state, "loop back to implementation");
  if (state.stage == "review" || state.stage == "release") return ok();
  if (state.stage == "implementation")
    return fail("Task is already on the implementation stage — loop-back is a no-op");
  return fail("loop_back_to_implementation can only be called from the review or release stage (task is in '" +
              state.stage + "')");
}

Result<LoopBackOutcome> loop_back_core(const fs::path& task_dir, tasks::StateJson& state, tasks::LoopBackActor actor,
                                       const std::string& reason, const std::optional<std::string>& detail) {
  if (Status allowed = check_loop_back_allowed(state); !allowed) return fail(allowed.error());
  if (state.stage == "release" && release_loop_back_already_applied(state)) return LoopBackOutcome::AlreadyApplied;
  // check_loop_back_allowed lets a completed task through, so it is made active again here, before
  // the write below saves this together with the loop-back.
  if (state.status == tasks::TaskStatus::Completed) {
    state.status = tasks::TaskStatus::Active;
    state.completed_at.reset();
  }
  tasks::apply_loop_back(state, actor, reason, detail);
  if (Status written = write_state_and_task_md_stage(task_dir, state, WhenTaskMdMissing::Skip); !written)
    return fail(written.error());
  return LoopBackOutcome::Applied;
}

nlohmann::json looped_back_payload(const std::string& task_id, const std::string& from_stage,
                                   const tasks::LoopBackActor& actor, const std::string& reason,
                                   const std::string& occurred_at) {
  return {{"taskId", task_id},
          {"fromStage", from_stage},
          {"toStage", "implementation"},
          {"actor", nlohmann::json(to_json(actor))},
          {"reason", reason},
          {"occurredAt", occurred_at}};
}

Result<LoopBackOutcome> run_loop_back(std::shared_ptr<platform::shell::AppHandle> app, const std::string& id,
                                      const fs::path& task_dir, const tasks::LoopBackActor& actor, const std::string& reason,
                                      const std::optional<std::string>& detail, std::string_view caller) {
  state::AppState& state = app->state();
  // A refused loop-back must not stop the agent that is still working: check before stopping.
  {
    std::unique_lock lock(*state.task_lock(id));
    auto record = tasks::read_state_json(task_dir);
    if (!record) return fail(record.error());
    if (record->stage == "release" && release_loop_back_already_applied(*record)) return LoopBackOutcome::AlreadyApplied;
    if (Status allowed = check_loop_back_allowed(*record); !allowed) return fail(allowed.error());
  }

  if (auto killed = state.kill_sessions_for_task(id); !killed) return fail(killed.error());

  std::string from_stage;
  {
    std::unique_lock lock(*state.task_lock(id));
    auto record = tasks::read_state_json(task_dir);
    if (!record) return fail(record.error());
    // Taken before loop_back_core, which changes the stage in this same record.
    from_stage = record->stage;
    auto looped = loop_back_core(task_dir, *record, actor, reason, detail);
    // The announcement and the implementer start below belong to an applied loop-back only.
    if (!looped || *looped == LoopBackOutcome::AlreadyApplied) return looped;
  }

  (void)app->emit("quorvel:looped-back", looped_back_payload(id, from_stage, actor, reason, tasks::now_timestamp()));
  const char* actor_kind = actor.kind == tasks::LoopBackActor::Kind::Agent ? "agent" : "user";
  state::track_from_state(state, "task.looped_back",
                              {{"task_id", id}, {"from_stage", from_stage}, {"actor_kind", actor_kind}});
  // Runs outside the lock scope because the launcher takes the task's lock itself. The change is
  // already on disk, so a failed start still returns Applied.
  if (Status started = start_implementer(app, id); !started)
    observability::log::warn(tasks::kTasksLogTarget, fmt::format("[{}] failed to auto-start implementer session", caller),
              {{"error", started.error()}});
  return LoopBackOutcome::Applied;
}

Result<tasks::TaskFull> loop_back_to_implementation(const std::string& id, const std::string& reason,
                                             const std::optional<std::string>& detail,
                                             std::shared_ptr<platform::shell::AppHandle> app) {
  if (Status valid = tasks::validate_task_id(id); !valid) return fail(valid.error());
  if (util::trim(reason).empty()) return fail("Reason cannot be empty");
  auto dir = tasks::existing_task_dir(id, app->state());
  if (!dir) return fail(dir.error());
  // The outcome is dropped: an already applied loop-back returns the task just as a new one does.
  QV_TRY(run_loop_back(app, id, *dir, tasks::LoopBackActor::user(), reason, detail, "loop_back_to_implementation"));
  return tasks::read_task_from_dir(*dir);
}

}  // namespace quorvel::workflow
