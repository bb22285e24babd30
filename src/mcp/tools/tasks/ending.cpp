// Ending a task for an orchestrating client: cancelling it, deleting its directory, or marking a
// released task completed. Each stops the task's sessions first, but only once the call's own
// checks have passed, so a refused call never ends a running agent. None touches the worktree or
// the branch: merging and clean-up are the page's own actions.

#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "agents/consolidation_session.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "observability/log.hpp"
#include "state/app_state.hpp"
#include "state/task_sessions.hpp"
#include "tasks/cancel_delete.hpp"
#include "tasks/milestones.hpp"
#include "tasks/readme.hpp"
#include "tasks/task_full.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "workflow/artifact_commits.hpp"
#include "workflow/completion.hpp"

namespace quorvel::mcp::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Stops the task's sessions once `check` accepts the stored record, then reads the record again
// (a session may have recorded its end meanwhile).
Result<ToolTask> checked_then_stopped(state::AppState& state, std::string_view task_id,
                                      const std::function<Status(const tasks::StateJson&)>& check) {
  QV_TRY_ASSIGN(const ToolTask before, load_tool_task(state, task_id));
  QV_TRY(check(before.record));
  QV_TRY(state.kill_sessions_for_task(before.id));
  return load_tool_task(state, task_id);
}

}  // namespace

ToolOutcome handle_cancel_task(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  const std::optional<std::string> reason = opt_str_arg(args, "reason");
  const std::optional<std::string> duplicate_of = opt_str_arg(args, "duplicate_of");
  QV_TRY_ASSIGN(ToolTask task, checked_then_stopped(call.state(), task_id, [&](const auto& record) {
                  return tasks::check_cancel_allowed(record, reason);
                }));
  QV_TRY(tasks::cancel_task_core(task.dir, task.record, reason, duplicate_of));
  QV_TRY_ASSIGN(const tasks::TaskFull cancelled, tasks::read_task_from_dir(task.dir));
  emit_to_frontend(call.app(), "quorvel:task-cancelled", {{"taskId", task.id}});
  QV_TRY_ASSIGN(std::string text, pretty_json(json(to_json(cancelled)), "task"));
  return text_content(std::move(text));
}

ToolOutcome handle_delete_task(ToolCall& call) {
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(call.args(), "task_id"));
  QV_TRY(tasks::validate_task_id(task_id));
  state::AppState& state = call.state();
  QV_TRY_ASSIGN(const fs::path tasks, state.get_tasks_path());
  const std::string id(task_id);
  QV_TRY(state.kill_sessions_for_task(id));
  QV_TRY(tasks::delete_task_core(tasks / id));
  emit_to_frontend(call.app(), "quorvel:task-deleted", {{"taskId", id}});
  return text_content(fmt::format("Task {} deleted", id));
}

// The one task tool that takes its task's lock itself (its route takes none): the agents it
// stops record their end under that lock, so it waits for them first and locks after, and the
// record it completes and commits already holds their `agent_exited`. Holding the lock across the
// wait would leave their end to land after the commit, as a change nobody commits.
ToolOutcome handle_complete_task(ToolCall& call) {
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(call.args(), "task_id"));
  state::AppState& state = call.state();
  // Checked before anything is stopped, so a refused call never ends a running agent.
  QV_TRY_ASSIGN(const ToolTask before, load_tool_task(state, task_id));
  QV_TRY(workflow::check_task_completable(before.record));
  QV_TRY(workflow::check_release_unblocked(before.record));
  QV_TRY(state::stop_task_sessions_and_wait(state, before.id));

  // Taken as the project is read: the consolidation this completion may make due belongs to it.
  auto ticket = agents::start_ticket(state);
  auto repo = ticket ? ticket->project.repo_path() : Result<std::filesystem::path>(fail(ticket.error()));
  ToolTask task;
  {
    auto lock = state.task_lock(before.id);
    std::lock_guard guard(*lock);
    // Read again: the stopped agents' ends are in it now, and another call may have completed
    // or moved the task meanwhile (completion checks it once more).
    QV_TRY_ASSIGN(task, load_tool_task(state, task_id));
    QV_TRY(workflow::complete_task_core(task.dir, task.record));
    if (repo) {
      tasks::regenerate_readme(*repo / ".quorvel");
      workflow::commit_task_artifacts(*repo, task.id);
    }
  }

  // Nothing below can fail the call: the task is completed.
  emit_to_frontend(call.app(), "quorvel:task-completed", {{"taskId", task.id}, {"status", "completed"}});
  tasks::try_emit_aha_moment(state, task.id);
  if (repo) {
    const auto tier = task.record.workflow ? std::optional<std::string>(task.record.workflow->tier) : std::nullopt;
    agents::consolidation::trigger_consolidation_if_needed(call.app(), std::move(*ticket), task.id, tier);
  }
  return text_content(fmt::format("Task {} marked as completed.", task.id));
}

}  // namespace quorvel::mcp::tools
