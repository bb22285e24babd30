#pragma once

// Starting the repository file watcher of the open project.

#include <memory>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::project {

// Replaces any running watcher with a new one on the open repository. With no project open the
// state's error is returned and the running watcher is left alone; when the new watcher cannot
// start, "Warning: Failed to start filesystem watcher: {}" goes to standard error, the error is
// returned and no watcher runs.
Status start_watcher_for_repo(std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state);

}  // namespace quorvel::project
