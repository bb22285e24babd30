#pragma once

// The launcher's three visits to the terminal-session registry, each under the registry's lock
// taken on its own: finding a running session to reuse, counting running sessions, and
// registering the started agent under the registry's cap.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "state/launch.hpp"
#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}
namespace quorvel::state {
class AppState;
}

namespace quorvel::agents {

// The id of a running session of the task with this stage and mode. Error: "Failed to lock PTY
// manager: {}".
Result<std::optional<std::string>> find_running_stage_session(state::AppState& state, const std::string& task_id,
                                                              const std::string& stage, const std::string& mode);

// Running sessions of every kind, run terminals included. Error: "Failed to lock PTY manager: {}".
Result<std::uint32_t> count_running_sessions(state::AppState& state);

// Starts the agent CLI in a terminal and registers the session; the new session's id. A session
// the registry refuses (its own cap) is stopped, never left running unregistered.
Result<std::string> spawn_and_register_stage_agent(std::shared_ptr<platform::shell::AppHandle> app,
                                                   state::StageLaunch launch);

}  // namespace quorvel::agents
