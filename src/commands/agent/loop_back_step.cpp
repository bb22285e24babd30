/*
 * Turns down each loop-back request: the caller's reason goes to the log, the same fixed error
 * comes back, and the task's state stays as it was.
 */
#include "commands/agent/loop_back_step.hpp"

#include "log.hpp"

namespace quorvel::commands::agent {

Status loop_back_for_sync_conflict(const std::filesystem::path& task_dir, tasks::StateJson& state,
                                   const std::string& reason, const std::string& detail) {
  (void)task_dir;
  (void)state;
  (void)detail;
  log::warn("quorvel::agent", "Loop-back to implementation is not available yet", {{"reason", reason}});
  return fail("Loop-back to implementation is not available yet");
}

}  // namespace quorvel::commands::agent
