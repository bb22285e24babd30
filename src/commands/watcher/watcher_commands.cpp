#include "commands/watcher/watcher_commands.hpp"

#include <cstdio>
#include <string>

#include "commands/registry.hpp"
#include "state.hpp"
#include "watcher.hpp"

namespace quorvel::commands::watcher {

Status start_watcher_for_repo(std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  if (auto cleared = state.clear_watcher(); !cleared) return cleared;
  auto created = quorvel::watcher::QuorvelWatcher::create(std::move(app), *repo);
  if (!created) {
    std::string line = "Warning: Failed to start filesystem watcher: " + created.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return fail(created.error());
  }
  return state.set_watcher(std::move(*created));
}

}  // namespace quorvel::commands::watcher

namespace quorvel::commands {

void register_watcher_commands(CommandTable& table) {
  table.add("start_watcher", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    return answer_status(watcher::start_watcher_for_repo(ctx.app, ctx.state));
  });
  table.add("stop_watcher", Mode::Sync,
            [](Args&, Context& ctx) -> Answer { return answer_status(ctx.state.clear_watcher()); });
}

}  // namespace quorvel::commands
