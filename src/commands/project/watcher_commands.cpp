// The page's commands that start and stop the open project's file watcher.

#include "commands/registry.hpp"
#include "project/watcher_start.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

void register_watcher_commands(CommandTable& table) {
  table.add("start_watcher", Mode::Sync, [](Args&, Context& context) -> Answer {
    return answer_status(project::start_watcher_for_repo(context.app, context.state));
  });
  table.add("stop_watcher", Mode::Sync,
            [](Args&, Context& context) -> Answer { return answer_status(context.state.clear_watcher()); });
}

}  // namespace quorvel::commands
