#pragma once

// Run terminals: the builder's own login shell in a pseudo-terminal in the task's working
// directory, into which the project's run command is typed. They share the registry, the reader
// and the abort with agent sessions, keep the newest 262,144 bytes of their output for replay,
// have no time limits, are never retried and never write the task's state.json.

#include <memory>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/pty_manager.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

// Starts "$SHELL -il" ("/bin/sh" when SHELL is unset) in `cwd`, types "{command}\n" into it and
// starts its reader. The session is not registered. Errors: "Failed to open PTY: {}",
// "Failed to spawn run command: {}", "Failed to clone PTY reader: {}", "Failed to take PTY writer: {}".
Result<state::PtySession> spawn_command_pty(std::shared_ptr<platform::shell::AppHandle> app, std::string cwd,
                                     std::string task_id, std::string command);

}  // namespace quorvel::agents
