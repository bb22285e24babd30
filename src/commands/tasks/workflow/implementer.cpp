#include "commands/tasks/workflow/implementer.hpp"

#include "commands/tasks/task_commands.hpp"
#include "log.hpp"

namespace quorvel::commands::tasks {

Status start_implementer(platform::shell::AppHandle& app, const std::string& task_id) {
  (void)app;
  log::info(kTasksLogTarget, "Stage agent launcher is not available yet", {{"task_id", task_id}});
  return fail("Stage agents are not available yet");
}

}  // namespace quorvel::commands::tasks
