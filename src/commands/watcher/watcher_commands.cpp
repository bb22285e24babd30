/*
 * Starts and stops the repository's filesystem watcher, which is held in the app state. Starting
 * needs a repository path and replaces the watcher in place, and the page's two commands are thin
 * wrappers over these steps.
 */
#include "commands/watcher/watcher_commands.hpp"

#include <cstdio>
#include <string>

#include "commands/registry.hpp"
#include "state.hpp"
#include "watcher.hpp"

namespace quorvel::commands::watcher {

Status start_watcher_for_repo(std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state) {
  QV_TRY_ASSIGN(const std::filesystem::path repo, state.get_repo_path());
  // Cleared before the new one is created, so when creation fails the state is left without a
  // watcher.
  QV_TRY(state.clear_watcher());
  auto created = quorvel::watcher::QuorvelWatcher::create(std::move(app), repo);
  if (!created) {
    // Printed as well as returned, so the failure shows on stderr even if the caller drops the
    // status.
    std::string line = "Warning: Failed to start filesystem watcher: " + created.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return fail(created.error());
  }
  return state.set_watcher(std::move(*created));
}

Answer start_watcher_command(Args&, Context& context) {
  return answer_status(start_watcher_for_repo(context.app, context.state));
}

Answer stop_watcher_command(Args&, Context& context) { return answer_status(context.state.clear_watcher()); }

}  // namespace quorvel::commands::watcher

namespace quorvel::commands {

void register_watcher_commands(CommandTable& table) {
  table.add("start_watcher", Mode::Sync, watcher::start_watcher_command);
  table.add("stop_watcher", Mode::Sync, watcher::stop_watcher_command);
}

}  // namespace quorvel::commands
