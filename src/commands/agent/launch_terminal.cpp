/*
 * The session lookup and the count reach the PTY manager through `with`, which runs a callback on
 * it and passes back the answer or an error. The count walks the session table there, the lookup
 * answers none, and starting an agent logs a warning and returns an error.
 */
#include "commands/agent/launch_terminal.hpp"

#include "log.hpp"
#include "state.hpp"

namespace quorvel::commands::agent {

Result<std::optional<std::string>> find_running_stage_session(state::AppState& state, const std::string& task_id,
                                                              const std::string& stage, const std::string& mode) {
  // Sessions do not carry their start mode until agent terminals land; none is reused until then.
  (void)mode;
  return state.pty_manager.with("PTY manager", [&](pty::PtyManager&) -> std::optional<std::string> {
    (void)task_id;
    (void)stage;
    return std::nullopt;
  });
}

Result<std::uint32_t> count_running_sessions(state::AppState& state) {
  return state.pty_manager.with("PTY manager", [](pty::PtyManager& manager) {
    std::uint32_t running = 0;
    for (const auto& [id, session] : manager.sessions) {
      // Sessions with another status may still be in the table; counting them would use up the
      // limit that check_session_limit compares this number with.
      if (session.status == pty::SessionStatus::Running) ++running;
    }
    return running;
  });
}

Result<std::string> spawn_and_register_stage_agent(std::shared_ptr<platform::shell::AppHandle> app,
                                                   StageAgentLaunch launch) {
  (void)app;
  log::warn("quorvel::agent", "Agent terminals are not available yet",
            {{"task_id", launch.task_id}, {"stage", launch.stage}});
  return fail("Agent terminals are not available yet");
}

}  // namespace quorvel::commands::agent
