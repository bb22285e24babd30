#include "agents/launch_terminal.hpp"

#include <chrono>
#include <string_view>
#include <thread>

#include "agents/spawn_stage.hpp"
#include "agents/stage_policies.hpp"
#include "platform/shell/shell.hpp"
#include "state/abort.hpp"
#include "state/app_state.hpp"
#include "util/ulid.hpp"

namespace quorvel::agents {

namespace {

constexpr std::string_view kReservationPrefix = "starting-";

}  // namespace

Result<std::optional<std::string>> find_running_stage_session(state::AppState& state, const std::string& task_id,
                                                              const std::string& stage, const std::string& mode) {
  return state.pty_manager.with(state::kManagerLockName, [&](state::PtyManager& manager) -> std::optional<std::string> {
    auto id = manager.find_running_session_for_task_stage_mode(task_id, stage, mode);
    // A start under way has no session yet: the start that asks waits for it (start_one_stage_agent).
    if (id && id->starts_with(kReservationPrefix)) return std::nullopt;
    return id;
  });
}

Result<std::uint64_t> session_generation(state::AppState& state) {
  return state.pty_manager.with(state::kManagerLockName, [](state::PtyManager& m) { return m.generation; });
}

Result<StartTicket> start_ticket(state::AppState& state) {
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) return fail(std::string("Failed to lock PTY manager: ") + platform::kPoisonedLockCause);
  QV_TRY_ASSIGN(state::ProjectFolder project, state.get_project_folder());
  return StartTicket{registry->generation, std::move(project)};
}

Result<std::uint32_t> count_running_sessions(state::AppState& state) {
  return state.pty_manager.with(state::kManagerLockName, [](state::PtyManager& manager) {
    return static_cast<std::uint32_t>(manager.active_count());
  });
}

namespace {

// How long a start waits for another start of the same stage (its lookup, version check and spawn).
constexpr auto kReservationWait = std::chrono::seconds(60);

enum class OneAgent { PerStage, Any };

struct Reserved {
  std::string reservation;             // the entry's id, when a slot was reserved
  std::optional<std::string> running;  // the running session of the same stage, otherwise
  std::uint64_t generation = 0;        // the registry's, when the slot was reserved
};

Result<std::optional<Reserved>> try_reserve(state::AppState& state, const state::StageLaunch& launch, OneAgent one,
                                            std::uint32_t limit, std::uint64_t noted) {
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) return fail(std::string("Failed to lock PTY manager: ") + platform::kPoisonedLockCause);
  // The launch was made from the project open when the start noted the generation.
  QV_TRY(registry->admits(noted));
  if (one == OneAgent::PerStage) {
    if (auto id = registry->find_running_session_for_task_stage_mode(launch.task_id, launch.stage, launch.mode)) {
      if (!id->starts_with(kReservationPrefix)) return std::optional<Reserved>(Reserved{{}, *id});
      return std::optional<Reserved>();  // another start of this stage is under way: wait for it
    }
  }
  const std::size_t active = registry->active_count();
  if (active >= limit)
    return fail("Concurrency limit reached: " + std::to_string(active) + "/" + std::to_string(limit) +
                " sessions active. Wait for a session to complete or abort one first.");
  state::PtySession entry;
  entry.id = std::string(kReservationPrefix) + util::new_ulid_lower();
  entry.task_id = launch.task_id;
  entry.stage = launch.stage;
  entry.mode = launch.mode;
  const std::string id = entry.id;
  registry->sessions.emplace(id, std::move(entry));
  return std::optional<Reserved>(Reserved{id, std::nullopt, registry->generation});
}

// Replaces the reservation with the started session (or only removes it, on a failed spawn).
Status settle(state::AppState& state, const std::string& reservation, std::optional<state::PtySession> session) {
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) {
    if (session) (void)state::abort_session(*session);
    return fail(std::string("Failed to lock PTY manager: ") + platform::kPoisonedLockCause);
  }
  // A reservation gone from the registry was stopped with every other session (a project
  // switch empties it): the agent would run on under the project switched to.
  bool stopped = true;
  if (auto it = registry->sessions.find(reservation); it != registry->sessions.end()) {
    stopped = it->second.status != state::SessionStatus::Running;
    registry->sessions.erase(it);
  }
  if (!session) return ok();
  if (stopped) {
    (void)state::abort_session(*session);
    return fail("Agent start was stopped before it completed");
  }
  return registry->insert(std::move(*session));
}

Result<StageAgentStart> reserve_spawn_register(std::shared_ptr<platform::shell::AppHandle> app, state::StageLaunch launch,
                                               OneAgent one, StartTicket ticket) {
  state::AppState& state = app->state();
  const std::uint32_t limit = read_max_processes(state);
  // Another start of the same stage holds its reservation while it spawns: wait for its session.
  const auto deadline = std::chrono::steady_clock::now() + kReservationWait;
  std::optional<Reserved> reserved;
  for (;;) {
    QV_TRY_ASSIGN(reserved, try_reserve(state, launch, one, limit, ticket.generation));
    if (reserved || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reserved) return fail("Agent for stage " + launch.stage + " of task " + launch.task_id + " is still starting");
  if (reserved->running) return StageAgentStart{*reserved->running, false};

  auto session = agents::spawn_stage_pty(std::move(app), std::move(launch), std::move(ticket.project));
  if (!session) {
    (void)settle(state, reserved->reservation, std::nullopt);
    return fail(session.error());
  }
  std::string id = session->id;
  session->generation = reserved->generation;
  QV_TRY(settle(state, reserved->reservation, std::move(*session)));
  return StageAgentStart{std::move(id), true};
}

}  // namespace

bool is_start_reservation(const state::PtySession& session) { return session.id.starts_with(kReservationPrefix); }

Result<std::string> spawn_and_register_stage_agent(std::shared_ptr<platform::shell::AppHandle> app,
                                                   state::StageLaunch launch, StartTicket ticket) {
  QV_TRY_ASSIGN(StageAgentStart started,
                reserve_spawn_register(std::move(app), std::move(launch), OneAgent::Any, std::move(ticket)));
  return std::move(started.session_id);
}

Result<StageAgentStart> start_one_stage_agent(std::shared_ptr<platform::shell::AppHandle> app,
                                              state::StageLaunch launch, StartTicket ticket) {
  return reserve_spawn_register(std::move(app), std::move(launch), OneAgent::PerStage, std::move(ticket));
}

}  // namespace quorvel::agents
