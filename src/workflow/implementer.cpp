/*
 * Runs the shared stage launcher for implementation and reduces its response to a status, so
 * callers never see the session id.
 */
#include "workflow/implementer.hpp"

#include "workflow/launcher.hpp"

namespace quorvel::workflow {

Status start_implementer(std::shared_ptr<platform::shell::AppHandle> app, const std::string& task_id) {
  auto started =
      workflow::start_stage_agent_core(std::move(app), workflow::StartStageRequest{task_id, "implementation", {}, {}});
  if (!started) return fail(started.error());
  return ok();
}

}  // namespace quorvel::workflow
