/*
 * Starts the agent for a task's implementation stage through the launcher and reduces the outcome
 * to a plain status: an error is passed on, a started agent's details are dropped.
 */
#include "commands/tasks/workflow/implementer.hpp"

#include "commands/agent/launcher.hpp"

namespace quorvel::commands::tasks {

Status start_implementer(std::shared_ptr<platform::shell::AppHandle> app, const std::string& task_id) {
  auto started =
      agent::start_stage_agent_core(std::move(app), agent::StartStageRequest{task_id, "implementation", {}, {}});
  if (!started) return fail(started.error());
  return ok();
}

}  // namespace quorvel::commands::tasks
