#pragma once

// Stopping a task's sessions: its agents without its run terminal, and all of them with a wait for
// their readers.

#include <optional>
#include <string>

#include "util/result.hpp"

namespace quorvel::state {

class AppState;

// As AppState::kill_sessions_for_task, but the task's run terminal keeps running: a phase
// approval stops the agent, not the dev server the builder started. The id of one stopped
// session, or none. Error: "Failed to lock PTY manager: {}".
Result<std::optional<std::string>> kill_agent_sessions_for_task(AppState& state, const std::string& task_id);

// As AppState::kill_sessions_for_task, then waits (bounded by the timing's abort_kill_delay and exit_reader_wait) until
// the readers of the stopped sessions have recorded their end and left the registry: a record
// read next already holds their `agent_exited`, so a completion written from it is not followed
// by a change nobody commits. Call it without holding the task's lock (the readers take it).
Result<std::optional<std::string>> stop_task_sessions_and_wait(AppState& state, const std::string& task_id);

}  // namespace quorvel::state
