#pragma once

// The launcher's visits to the terminal-session registry, each under the registry's lock taken on
// its own: finding a running session to reuse, counting running sessions, and starting an agent
// in a slot reserved under the session limit.
//
// The limit and the "already running" check must hold for starts that run at the same time, while
// the spawn itself (which first looks the program up and asks its version) takes long. So a start
// first reserves its slot: a "starting" entry in the registry, counted by the limit and keyed by
// the task, stage and mode, replaced by the session once it runs and removed when the spawn fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state.hpp"
#include "state/launch.hpp"
#include "state/pty_manager.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

// The id of a running session of the task with this stage and mode. Error: "Failed to lock PTY
// manager: {}".
Result<std::optional<std::string>> find_running_stage_session(state::AppState& state, const std::string& task_id,
                                                              const std::string& stage, const std::string& mode);

// Running sessions of every kind, run terminals included. Error: "Failed to lock PTY manager: {}".
Result<std::uint32_t> count_running_sessions(state::AppState& state);

// What a start notes before it reads anything of the project: the registry's generation and the
// open project, together under the registry's lock. A project switch stores the next project's
// path and advances the generation under that lock too, so a start has either the project left,
// with a generation its registration is refused for, or the project switched to.
struct StartTicket {
  std::uint64_t generation = 0;
  state::ProjectFolder project;
};
// Errors: "Failed to lock PTY manager: {}", AppState::get_project_folder's.
Result<StartTicket> start_ticket(state::AppState& state);

// Starts the agent CLI in a terminal and registers the session; the new session's id. The slot is
// reserved first, under the project's session limit (check_session_limit's error) and the
// registry's cap. A session the registry refuses is stopped, never left running unregistered; a
// reservation aborted while the agent started (the task's sessions were stopped) stops the new
// session too, with the error "Agent start was stopped before it completed". `ticket` is the one
// the start took before it read the project: a start that prepared the project left across a
// project switch is refused before anything runs, "Session start was stopped by a project
// switch", and the agent belongs to the ticket's project, where its end is recorded, whichever is
// open by then.
Result<std::string> spawn_and_register_stage_agent(std::shared_ptr<platform::shell::AppHandle> app,
                                                   state::StageLaunch launch, StartTicket ticket);

struct StageAgentStart {
  std::string session_id;
  bool started = true;  // false: an agent of the task, stage and mode was running already
};

// The registry's generation now (PtyManager::generation). A start notes it before it reads the
// project, and its registration is refused once a project switch has advanced it. Error: "Failed
// to lock PTY manager: {}".
Result<std::uint64_t> session_generation(state::AppState& state);

// As spawn_and_register_stage_agent, for a stage agent: one per task, stage and mode. When one is
// running, or another start of it is under way (its outcome is awaited, bounded), that one's id
// is the answer and nothing is started.
Result<StageAgentStart> start_one_stage_agent(std::shared_ptr<platform::shell::AppHandle> app,
                                              state::StageLaunch launch, StartTicket ticket);

// A "starting" entry of the registry, not (yet) a session.
bool is_start_reservation(const state::PtySession& session);

}  // namespace quorvel::agents
