/*
 * Holds the checks and shared launch settings for starting an agent session. For a session the
 * builder talks to, interactive_session_ticket runs first and yields the ticket, which
 * start_interactive_session then consumes to spawn, register and announce the session. The other
 * functions answer single questions from the application state or the presence records and start
 * nothing.
 */
#include "agents/agent_session.hpp"

#include <string>

#include "agents/launch_terminal.hpp"
#include "agents/stage_policies.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

Status check_session_limit(state::AppState& state) {
  const std::uint32_t limit = read_max_processes(state);
  auto active = count_running_sessions(state);
  if (!active) return fail(active.error());
  // The limit counts sessions already running, so with a limit of 4 a start passes at 3 and is
  // refused at 4. A limit of 0 refuses every start.
  if (*active >= limit)
    return fail("Concurrency limit reached: " + std::to_string(*active) + "/" + std::to_string(limit) +
                " sessions active. Wait for a session to complete or abort one first.");
  return ok();
}

std::optional<state::McpConfigPayload> quorvel_mcp_config(state::AppState& state) {
  auto port = state.get_mcp_port();
  auto token = state.get_mcp_token();
  // Port and token are needed together; with one missing there is no configuration at all.
  if (!port || !token) return std::nullopt;
  return state::McpConfigPayload::for_quorvel_agent(*port, *token);
}

std::optional<std::string> trimmed_resume_id(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  std::string trimmed = util::trim_copy(*given);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<presence::PeerAtWork> peer_window_at_work(state::AppState& state, const std::filesystem::path& repo,
                                                        const std::string& id, presence::AtWork kind) {
  // Stays empty when this window has no presence or its lock is poisoned; the peer check still
  // runs then, with no own session id to give it.
  std::string own;
  {
    // The inner scope releases the presence lock before the session records are looked at.
    auto presence = state.presence.lock();
    if (!presence.poisoned() && *presence) own = (*presence)->session_id();
  }
  return presence::peer_at_work_on(repo / ".quorvel" / "sessions", own, id, util::now(), kind);
}

Result<StartTicket> interactive_session_ticket(state::AppState& state) {
  QV_TRY_ASSIGN(StartTicket ticket, start_ticket(state));
  if (auto repo = ticket.project.repo_path(); !repo) return fail(repo.error());
  if (Status limit = check_session_limit(state); !limit) return fail(limit.error());
  return ticket;
}

Result<std::string> start_interactive_session(std::shared_ptr<platform::shell::AppHandle> app, StartTicket ticket,
                                              state::StageLaunch launch, std::optional<std::string> resume,
                                              std::string_view event, std::string_view id_key) {
  // These settings replace whatever the caller put in the same fields of `launch`.
  launch.max_turns = 200;
  launch.mcp_config = quorvel_mcp_config(app->state());
  launch.resume_session_id = std::move(resume);
  launch.print = state::PrintMode::Interactive;
  launch.max_retries = 0;
  // Copied before `launch` is moved away, since the event below still needs the task id.
  const std::string id = launch.task_id;
  auto session_id = spawn_and_register_stage_agent(app, std::move(launch), std::move(ticket));
  if (!session_id) return fail(session_id.error());
  (void)app->emit(event, nlohmann::json{{std::string(id_key), id}, {"sessionId", *session_id}});
  // The session is already registered here, so a failed emit does not turn the start into an
  // error.
  return *session_id;
}

}  // namespace quorvel::agents
