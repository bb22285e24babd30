#include "workflow/change_requests.hpp"

#include <mutex>

#include "agents/feedback.hpp"
#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"
#include "workflow/workflow_common.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

// The checks both commands make before touching anything: the id, the feedback, the task.
Result<fs::path> checked_request(state::AppState& state, const std::string& id, const std::string& feedback) {
  if (Status valid = tasks::validate_task_id(id); !valid) return fail(valid.error());
  if (util::trim(feedback).empty()) return fail("Feedback cannot be empty");
  return tasks::existing_task_dir(id, state);
}

// The stage the builder wrote feedback for must still be the task's: after an approval and advance
// from another window the running agent is the next stage's, and after a loop-back the stage
// reviewed is no longer the one at work.
Status refuse_moved_stage(const fs::path& task_dir, const std::string& expected_stage) {
  QV_TRY_ASSIGN(const tasks::StateJson record, tasks::read_state_json(task_dir));
  if (record.stage == expected_stage) return ok();
  return fail("Cannot request changes on " + expected_stage + ": task is in '" + record.stage + "' stage");
}

// A phase approved since the builder wrote the feedback: its work is committed and the agent is
// on the next phase, which the feedback is not about.
Status refuse_approved_phase(const fs::path& task_dir, std::uint32_t phase) {
  QV_TRY_ASSIGN(const tasks::StateJson record, tasks::read_state_json(task_dir));
  if (newest_phase_event(record, "phase_approved", phase) == nullptr) return ok();
  return fail("Cannot request changes on phase " + std::to_string(std::uint64_t{phase} + 1) + ": it has been approved");
}

}  // namespace

Status request_changes_core(const fs::path& task_dir, tasks::StateJson& state, const std::string& feedback) {
  QV_TRY(tasks::refuse_closed_task(state.id, state, "request changes"));
  const std::string now = tasks::now_timestamp();
  state.updated_at = now;
  state.events.push_back(
      {{"type", "changes_requested"}, {"stage", state.stage}, {"feedback", feedback}, {"timestamp", now}});
  tasks::get_stage_mut(state, state.stage).status = tasks::StageStatus::ChangesRequested;
  return tasks::write_state_json(task_dir, state);
}

Status request_phase_changes_core(const fs::path& task_dir, const std::string& task_id, std::uint32_t phase,
                                  const std::string& feedback, platform::shell::AppHandle* app) {
  auto read = tasks::read_state_json(task_dir);
  if (!read) return fail(read.error());
  tasks::StateJson& state = *read;
  QV_TRY(tasks::refuse_closed_task(task_id, state, "request changes on phase " + std::to_string(phase + 1)));
  const std::string now = tasks::now_timestamp();
  std::string title;
  if (const nlohmann::json* gate = newest_phase_event(state, "phase_awaiting_approval", phase)) {
    auto it = gate->find("phase_title");
    if (it != gate->end() && it->is_string()) title = it->get<std::string>();
  }
  state.events.push_back({{"type", "phase_changes_requested"},
                          {"phase", phase},
                          {"phase_title", title},
                          {"feedback", feedback},
                          {"timestamp", now}});
  state.updated_at = now;
  if (Status written = tasks::write_state_json(task_dir, state); !written) return written;
  if (app)
    (void)app->emit("quorvel:phase-changes-requested",
                    {{"taskId", task_id}, {"phase", phase}, {"feedback", feedback}, {"occurredAt", now}});
  return ok();
}

Result<std::string> send_change_request(platform::shell::AppHandle& app, const std::string& id, const fs::path& task_dir,
                                        const std::string& feedback, WithoutRunningAgent without,
                                        const std::optional<std::string>& expected_stage) {
  state::AppState& state = app.state();
  // Feedback typed into an agent cannot be taken back: a closed task (its agent may still run,
  // closed from another window or by a pull) is refused before anything reaches the terminal.
  QV_TRY(tasks::refuse_closed_task_in(task_dir, "request changes"));
  if (expected_stage) QV_TRY(refuse_moved_stage(task_dir, *expected_stage));
  // The agent gets the feedback first; a request that fails to reach the agent records nothing.
  QV_TRY_ASSIGN(const bool typed, agents::write_feedback_to_task_session(state, id, feedback));
  if (!typed && without == WithoutRunningAgent::Refuse)
    return fail("No active PTY session found for task " + id + " \u2014 the agent may not be running");
  std::string stage;
  {
    std::unique_lock lock(*state.task_lock(id));
    QV_TRY_ASSIGN(tasks::StateJson record, tasks::read_state_json(task_dir));
    QV_TRY(request_changes_core(task_dir, record, feedback));
    stage = record.stage;
  }
  (void)app.emit("quorvel:changes-requested", {{"taskId", id}, {"stage", stage}, {"feedback", feedback}});
  state::track_from_state(state, "review.changes_requested", {{"task_id", id}, {"stage", stage}});
  return stage;
}

Result<tasks::TaskFull> request_changes(const std::string& id, const std::string& feedback, platform::shell::AppHandle& app,
                                        const std::optional<std::string>& expected_stage) {
  QV_TRY_ASSIGN(const fs::path dir, checked_request(app.state(), id, feedback));
  QV_TRY(send_change_request(app, id, dir, feedback, WithoutRunningAgent::RecordAnyway, expected_stage));
  return tasks::read_task_from_dir(dir);
}

Result<tasks::TaskFull> request_phase_changes(const std::string& id, std::uint32_t phase, const std::string& feedback,
                                       platform::shell::AppHandle& app) {
  state::AppState& state = app.state();
  auto dir = checked_request(state, id, feedback);
  if (!dir) return fail(dir.error());
  // Refused before typing, as above.
  if (Status open = tasks::refuse_closed_task_in(*dir, "request changes on phase " + std::to_string(phase + 1)); !open)
    return fail(open.error());
  if (Status pending = refuse_approved_phase(*dir, phase); !pending) return fail(pending.error());
  if (auto typed = agents::write_feedback_to_task_session(state, id, feedback); !typed)
    observability::log::info(tasks::kTasksLogTarget, "Phase feedback not typed into the agent terminal", {{"error", typed.error()}});
  {
    std::unique_lock lock(*state.task_lock(id));
    if (Status recorded = request_phase_changes_core(*dir, id, phase, feedback, &app); !recorded)
      return fail(recorded.error());
  }
  return tasks::read_task_from_dir(*dir);
}

}  // namespace quorvel::workflow
