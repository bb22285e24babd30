#include "agents/launch_terminal.hpp"

#include "agents/spawn_stage.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace quorvel::agents {

Result<std::optional<std::string>> find_running_stage_session(state::AppState& state, const std::string& task_id,
                                                              const std::string& stage, const std::string& mode) {
  return state.pty_manager.with(state::kManagerLockName, [&](state::PtyManager& manager) {
    return manager.find_running_session_for_task_stage_mode(task_id, stage, mode);
  });
}

Result<std::uint32_t> count_running_sessions(state::AppState& state) {
  return state.pty_manager.with(state::kManagerLockName, [](state::PtyManager& manager) {
    return static_cast<std::uint32_t>(manager.active_count());
  });
}

Result<std::string> spawn_and_register_stage_agent(std::shared_ptr<platform::shell::AppHandle> app,
                                                   state::StageLaunch launch) {
  state::AppState& state = app->state();
  auto session = agents::spawn_stage_pty(std::move(app), std::move(launch));
  if (!session) return fail(session.error());
  std::string id = session->id;
  auto inserted = state.pty_manager.with(state::kManagerLockName,
                                         [&](state::PtyManager& manager) { return manager.insert(std::move(*session)); });
  if (!inserted) return fail(inserted.error());
  if (!*inserted) return fail(inserted->error());
  return id;
}

}  // namespace quorvel::agents
