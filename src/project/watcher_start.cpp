/*
 * Swaps the application's filesystem watcher for one on the open repository: the state supplies
 * the path, drops the old watcher and takes over the new one once it has been created.
 */
#include "project/watcher_start.hpp"

#include <cstdio>
#include <string>

#include "project/watcher.hpp"
#include "state/app_state.hpp"

namespace quorvel::project {

Status start_watcher_for_repo(std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state) {
  QV_TRY_ASSIGN(const std::filesystem::path repo, state.get_repo_path());
  // Comes after the path lookup, so a failed lookup returns before the old watcher is touched.
  QV_TRY(state.clear_watcher());
  auto created = QuorvelWatcher::create(std::move(app), repo);
  if (!created) {
    std::string line = "Warning: Failed to start filesystem watcher: " + created.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return fail(created.error());
  }
  return state.set_watcher(std::move(*created));
}

}  // namespace quorvel::project
