#include "workflow/launcher.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "agents/agent_runtime.hpp"
#include "agents/agent_session.hpp"
#include "agents/launch_terminal.hpp"
#include "agents/stage_policies.hpp"
#include "agents/stage_prompt.hpp"
#include "config/config.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "platform/shell/shell.hpp"
#include "presence/event_payload.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "workflow/task_worktree.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;
using agents::StartStageResponse;

namespace {

constexpr const char* kTarget = "quorvel::agent";

Status check_sync_online_for_release(state::AppState& state) {
  auto slot = state.sync_orchestrator.lock();
  if (slot.poisoned() || !*slot) return ok();
  if ((*slot)->current_state().mode.is_online()) return ok();
  return fail(
      "ERR_SYNC_OFFLINE: Release requires the sync orchestrator to be online so the merge can fetch and push. Open "
      "the sync panel to resolve readiness, or take the project online from the bottom bar.");
}

// Another running instance of the program on this repository (a second window) announces the
// agents it has at work. A second agent in the same task would share that agent's worktree and
// record, each undoing the other's work: the task is worked on from the window that runs its agent.
Status refuse_agent_of_another_window(state::AppState& state, const fs::path& repo, const std::string& task_id) {
  auto peer = agents::peer_window_at_work(state, repo, task_id, presence::AtWork::Task);
  if (!peer) return ok();
  const std::string agent = peer->stage ? "its " + *peer->stage + " agent" : "an agent";
  return fail("Task " + task_id + " has " + agent + " running in another window of this project (" +
              peer->display_name + "): stop it there first, or work on the task in that window.");
}

std::string join_stages(const std::vector<std::string>& stages) {
  std::string out;
  for (const auto& s : stages) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// Steps 8 to 12 under the task's lock: the checks against state.json, the scope reset and the
// worktree. Returns the agent's working directory and the record as the worktree step left it.
struct PreparedTask {
  fs::path working_dir;
  tasks::StateJson state;
};

Result<PreparedTask> prepare_task(state::AppState& state, platform::shell::AppHandle& app, const fs::path& repo,
                                  const fs::path& task_dir, const std::string& task_id, const std::string& stage,
                                  const std::string& mode) {
  auto lock = state.task_lock(task_id);
  std::lock_guard guard(*lock);
  auto record = tasks::read_state_json(task_dir);
  if (!record) return fail(record.error());
  // A folder copied by hand keeps the record, and so the worktree, of the task it was copied
  // from: an agent started under the copy's name would work on that task's branch.
  if (Status named = tasks::check_state_id_names_folder(task_dir, record->id); !named) return fail(named.error());
  if (Status open = tasks::refuse_closed_task(task_id, *record, "start the " + stage + " agent"); !open)
    return fail(open.error());
  if (record->stage != stage)
    return fail("Task " + task_id + " is in " + record->stage + " stage, expected " + stage);
  if (record->workflow) {
    const auto& stages = record->workflow->stages;
    if (std::find(stages.begin(), stages.end(), stage) == stages.end())
      return fail("Stage " + stage + " is not in the task's workflow stages: " + join_stages(stages));
  }
  if (stage == "scope" && mode != "continue" &&
      (record->workflow || record->needs_architecture || record->needs_design)) {
    record->workflow.reset();
    record->needs_architecture.reset();
    record->needs_design.reset();
    record->updated_at = tasks::now_timestamp();
    if (Status written = tasks::write_state_json(task_dir, *record); !written) return fail(written.error());
  }
  auto working_dir = ensure_task_worktree(repo, task_id, task_dir, *record, &app);
  if (!working_dir) return fail(working_dir.error());
  return PreparedTask{std::move(*working_dir), std::move(*record)};
}

// Step 25: the start goes into state.json, re-read under the task's lock so that nothing written
// since the checks is lost.
void record_start(state::AppState& state, const fs::path& task_dir, const std::string& task_id,
                  const std::string& stage, const std::string& mode, const std::string& session_id,
                  const std::optional<std::string>& model) {
  auto lock = state.task_lock(task_id);
  std::lock_guard guard(*lock);
  auto record = tasks::read_state_json(task_dir);
  if (!record) return;
  const std::string now = tasks::now_timestamp();
  record->updated_at = now;
  agents::apply_stage_agent_started_status(*record, stage, mode, now);
  nlohmann::json event{{"type", "stage_agent_started"},
                       {"timestamp", now},
                       {"session_id", session_id},
                       {"stage", stage},
                       {"mode", mode}};
  if (model) event["model"] = *model;
  record->events.push_back(std::move(event));
  if (Status written = tasks::write_state_json(task_dir, *record); !written)
    observability::sentry::report_error("agent.stage_started.write_state", written.error());
}

}  // namespace

Result<StartStageResponse> start_stage_agent_core(std::shared_ptr<platform::shell::AppHandle> app,
                                                  StartStageRequest request) {
  state::AppState& state = app->state();
  const std::string& task_id = request.task_id;
  const std::string& stage = request.stage;
  if (Status valid = tasks::validate_task_id(task_id); !valid) return fail(valid.error());
  const std::string mode = request.mode.value_or("start");
  // Taken before the project is read: preparing the task can take long enough for the builder to
  // switch projects meanwhile, and the agent of the project left must then not start.
  QV_TRY_ASSIGN(agents::StartTicket ticket, agents::start_ticket(state));
  auto repo = ticket.project.repo_path();
  if (!repo) return fail(repo.error());
  if (!tasks::stage_index(stage))
    return fail("Unknown stage: " + stage +
                ". Valid stages: scope, design, architecture, implementation, review, release");
  if (stage == "release") {
    if (Status online = check_sync_online_for_release(state); !online) return fail(online.error());
  }
  auto agent = agents::agent_for_stage(stage);
  if (!agent) return fail("No agent mapping for stage: " + stage);
  const fs::path task_dir = *repo / ".quorvel" / "tasks" / task_id;
  std::error_code ec;
  if (!fs::is_directory(task_dir, ec)) return fail("Task directory not found: " + task_id);
  // Before the worktree step, which may bring the worktree up to date under the other agent.
  if (Status alone = refuse_agent_of_another_window(state, *repo, task_id); !alone) return fail(alone.error());

  auto prepared = prepare_task(state, *app, *repo, task_dir, task_id, stage, mode);
  if (!prepared) {
    if (prepared.error().starts_with(kSyncConflictPrefix)) {
      // The gate has just looped the task back to implementation: its implementer starts now.
      auto implementer = start_stage_agent_core(app, StartStageRequest{task_id, "implementation", {}, {}});
      if (!implementer)
        observability::log::warn(kTarget,
                  "[start_stage_agent_core] failed to auto-start implementer after launch-time sync-conflict loop-back",
                  {{"error", implementer.error()}});
    }
    return fail(prepared.error());
  }

  if (auto killed = state.kill_cross_stage_sessions_for_task(task_id, stage); !killed) return fail(killed.error());

  auto running = agents::find_running_stage_session(state, task_id, stage, mode);
  if (!running) return fail(running.error());
  if (*running) return StartStageResponse{**running, task_id};

  if (Status limit = agents::check_session_limit(state); !limit) return fail(limit.error());

  auto prompts = agents::assemble_stage_context(*repo, task_id, stage, mode);
  if (!prompts) return fail(prompts.error());

  // What the agent runs with: its permissions, its MCP connection, its model and effort.
  state::StageLaunch launch;
  launch.cwd = prepared->working_dir.string();
  launch.task_id = task_id;
  launch.stage = stage;
  launch.prompt = std::move(prompts->kickoff_prompt);
  launch.system_prompt = std::move(prompts->system_prompt);
  launch.mcp_config = agents::quorvel_mcp_config(state);
  agents::PermissionProfile profile = agents::stage_permission_profile(stage, config::effective_permissions_config(*repo / ".quorvel"));
  launch.permission_mode = mode == "autonomous" ? "bypassPermissions" : std::move(profile.permission_mode);
  launch.disallowed_tools = std::move(profile.disallowed_tools);
  launch.max_turns = 200;
  launch.idle_timeout_secs = 0;
  launch.max_duration_secs = 0;
  launch.resume_session_id = std::move(request.resume_session_id);
  launch.print = state::PrintMode::Interactive;
  launch.retry_count = 0;
  launch.max_retries = agents::read_max_retries(state);
  agents::AgentRuntimeOptions options = agents::resolve_agent_runtime_options(*agent).value_or(agents::AgentRuntimeOptions{});
  launch.model = std::move(options.model);
  launch.effort = std::move(options.effort);
  if (auto model = agents::stage_model_override(prepared->state, stage, mode)) launch.model = std::move(model);
  launch.mode = mode;
  launch.dynamic_sections = state::DynamicSections::Exclude;
  const std::optional<std::string> model = launch.model;

  // A start of the same stage that ran alongside this one may have won the slot: its agent is
  // the answer, and it has already been announced and recorded.
  auto started = agents::start_one_stage_agent(app, std::move(launch), std::move(ticket));
  if (!started) return fail(started.error());
  if (!started->started) return StartStageResponse{started->session_id, task_id};
  const std::string& session_id = started->session_id;

  if (Status emitted = app->emit("quorvel:stage-started",
                                 nlohmann::json{{"taskId", task_id}, {"sessionId", session_id}, {"stage", stage}});
      !emitted)
    observability::log::warn(kTarget, "[agent] failed to emit quorvel:stage-started", {{"error", emitted.error()}});
  {
    auto presence = state.presence.lock();
    if (!presence.poisoned() && *presence)
      (*presence)->add_active_task(task_id, stage, presence::ActiveTaskStatus::Running);
  }
  state::track_from_state(state, "agent.started", {{"task_id", task_id}, {"stage", stage}, {"mode", mode}});
  record_start(state, task_dir, task_id, stage, mode, session_id, model);
  return StartStageResponse{session_id, task_id};
}

}  // namespace quorvel::workflow
