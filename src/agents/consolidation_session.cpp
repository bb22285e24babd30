/*
 * Starts the agent session that consolidates one completed task and watches it until it ends. The
 * automatic start, the start by hand and the retry all go through spawn_consolidation_session;
 * only the automatic one calls it from a thread of its own, under the core's runner. The ticket
 * comes before any reading of the project and travels to the agent's start, so a project switch in
 * between stops the start. The threads are detached and share ownership of the app, so they may
 * outlive the call that began them.
 */
#include "agents/consolidation_session.hpp"

#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agents/agent_runtime.hpp"
#include "agents/agent_session.hpp"
#include "agents/launch_terminal.hpp"
#include "config/agent_prompts.hpp"
#include "memory/app_bridge.hpp"
#include "memory/consolidation.hpp"
#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::agents::consolidation {

namespace fs = std::filesystem;
namespace core = memory::consolidation;

namespace {

constexpr const char* kLogTarget = "quorvel::memory";
constexpr std::uint32_t kMaxTurns = 50;
constexpr std::uint64_t kTimeLimitSecs = 600;

// Atomic because monitor threads read it while another thread may set it. Each monitor reads it
// once as it begins, so a new value affects only monitors begun later.
std::atomic<std::int64_t> g_monitor_interval_ms{2000};

// Runs `body` on a detached thread; a refused thread is logged and the work is not done.
template <class F>
void detach(const char* what, F body) {
  // Only the failure to create the thread is caught here. An exception that leaves the body on the
  // new thread would end the program, so the body must deal with its own errors.
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    observability::log::warn(kLogTarget, std::string("[memory] could not start the consolidation ") + what,
                             {{"error", e.what()}});
  }
}

// Whether the session is still registered; a poisoned registry lock counts as yes.
bool still_registered(state::AppState& state, const std::string& session_id) {
  auto found = state.pty_manager.with(state::kManagerLockName, [&](state::PtyManager& manager) {
    return manager.sessions.contains(session_id);
  });
  // Answering no without having seen the registry would make the monitor report an end that nobody
  // observed.
  return !found || *found;
}

state::StageLaunch consolidation_launch(state::AppState& state, const fs::path& repo, const std::string& task_id,
                                        std::string_view agent_prompt) {
  const auto options = resolve_agent_runtime_options(core::kAgentPrompt).value_or(AgentRuntimeOptions{});
  state::StageLaunch launch;
  launch.cwd = repo.string();
  launch.task_id = task_id;
  launch.stage = std::string(core::kSessionLabel);
  launch.prompt = core::kickoff_prompt(repo, task_id);
  launch.system_prompt = core::system_prompt(agent_prompt);
  // In this mode the CLI asks no permission before using a tool, so the refused list below is what
  // holds built-in tools back. Shortening that list takes effect without any question to the
  // builder.
  launch.permission_mode = "bypassPermissions";
  launch.max_turns = kMaxTurns;
  launch.mcp_config = quorvel_mcp_config(state);
  // Its prompt carries task text that may come from outside trackers: the agent reads the
  // project and writes memory through the program's tools only.
  launch.disallowed_tools = core::refused_builtin_tools();
  // Idle time cannot exceed running time, so with both limits at 600 seconds a silent session
  // still gets the full ten minutes. Only a smaller idle limit would end one sooner.
  launch.idle_timeout_secs = kTimeLimitSecs;
  launch.max_duration_secs = kTimeLimitSecs;
  launch.print = state::PrintMode::Print;
  launch.max_retries = 0;
  // The two defaults apply separately: options that name only a model still run at medium effort.
  launch.model = options.model.value_or("sonnet");
  launch.effort = options.effort.value_or("medium");
  launch.dynamic_sections = state::DynamicSections::Exclude;
  return launch;
}

}  // namespace

void set_monitor_interval(std::chrono::milliseconds interval) { g_monitor_interval_ms = interval.count(); }

Result<std::string> spawn_consolidation_session(std::shared_ptr<platform::shell::AppHandle> app, StartTicket ticket,
                                                const std::string& task_id) {
  QV_TRY_ASSIGN(const fs::path repo, ticket.project.repo_path());
  const auto prompt = config::get_embedded_agent_prompt(core::kAgentPrompt);
  if (!prompt) return fail(fmt::format("No embedded agent prompt for '{}'", core::kAgentPrompt));
  state::AppState& state = app->state();
  // A failed start returns here, before the event is sent and the monitor begun, so the page is
  // not told of a session that does not exist.
  QV_TRY_ASSIGN(const std::string session_id,
                spawn_and_register_stage_agent(app, consolidation_launch(state, repo, task_id, *prompt),
                                               std::move(ticket)));
  (void)app->emit("quorvel:consolidation-started", {{"taskId", task_id}, {"sessionId", session_id}});
  // Begun only after the session is registered: a monitor that looked earlier would find no
  // session and take it for ended. Should the thread be refused, the session runs on unwatched and
  // the call still succeeds.
  detach("monitor", [app, session_id, task_id] {
    core::consolidation_completion_monitor(
        [&] { return still_registered(app->state(), session_id); },
        std::chrono::milliseconds(g_monitor_interval_ms.load()), memory::direct_sink(app), session_id, task_id);
  });
  return fmt::format("Consolidation started for {} (session: {})", task_id, session_id);
}

void trigger_consolidation_if_needed(std::shared_ptr<platform::shell::AppHandle> app, StartTicket ticket,
                                     const std::string& task_id, const std::optional<std::string>& tier) {
  auto repo = ticket.project.repo_path();
  // count_completion both records the completion and answers whether a consolidation is due, so it
  // must run exactly once for each completed task. It runs on the caller's thread; only the start
  // itself is moved off it.
  if (!repo || !core::count_completion(*repo, task_id, tier)) return;
  // The lambda owns the ticket, and each call of the inner function passes on a copy, so the
  // ticket stays usable if the runner calls it more than once.
  detach("runner", [app, ticket = std::move(ticket), repo = *repo, task_id] {
    core::consolidation_runner([&] { return spawn_consolidation_session(app, ticket, task_id); }, repo, task_id,
                               memory::direct_sink(app));
  });
}

Result<std::string> run_consolidation(std::shared_ptr<platform::shell::AppHandle> app,
                                      const std::optional<std::string>& task_id) {
  QV_TRY_ASSIGN(StartTicket ticket, start_ticket(app->state()));
  QV_TRY_ASSIGN(const fs::path repo, ticket.project.repo_path());
  std::string target;
  if (task_id) {
    // Checked before the id becomes part of a path, so that it can only name a folder directly
    // under the tasks folder.
    QV_TRY(tasks::validate_task_id(*task_id));
    const fs::path dir = repo / ".quorvel" / "tasks" / *task_id;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail("Task directory not found: " + *task_id);
    QV_TRY_ASSIGN(const tasks::StateJson record, tasks::read_state_json(dir));
    if (record.status != tasks::TaskStatus::Completed)
      return fail(fmt::format("Task {} is not completed (status: {})", *task_id, record.status.text()));
    target = *task_id;
  } else {
    QV_TRY_ASSIGN(const auto waiting, core::tasks_awaiting_consolidation(repo));
    if (waiting.empty()) return std::string("No tasks to consolidate");
    target = waiting.front();
  }
  return spawn_consolidation_session(std::move(app), std::move(ticket), target);
}

Result<std::string> retry_consolidation_failure(std::shared_ptr<platform::shell::AppHandle> app, const std::string& id) {
  QV_TRY_ASSIGN(StartTicket ticket, start_ticket(app->state()));
  QV_TRY_ASSIGN(const fs::path repo, ticket.project.repo_path());
  // Also yields the task id, since the caller knows only the id of the failure.
  QV_TRY_ASSIGN(const std::string task_id, core::mark_retried(repo, id));
  auto started = spawn_consolidation_session(std::move(app), std::move(ticket), task_id);
  if (!started) {
    (void)core::persist_failure(repo, task_id, started.error());
    return started;
  }
  // Dismissed last, once the new session has started. If the program ends before this point, the
  // old failure is still on record and the builder can see it.
  core::dismiss_after_retry(repo, id);
  return started;
}

}  // namespace quorvel::agents::consolidation
