/*
 * Implements the host interface of project setup by forwarding to the running application's state,
 * agent launcher, backlog and telemetry. The host shares ownership of the application handle and
 * reaches the state through it. Launching goes in steps: note the session generation, spawn the
 * agent, report its id to the caller, then hand the session to the registry. Launch failures come
 * back as results, while the result of emitting a window event is discarded.
 */
#include "onboarding/app_host.hpp"

#include <cstdio>

#include "agents/agent_runtime.hpp"
#include "agents/agent_session.hpp"
#include "agents/launch_terminal.hpp"
#include "agents/spawn_stage.hpp"
#include "agents/stage_policies.hpp"
#include "backlog/backlog_service.hpp"
#include "backlog/starter.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "telemetry/plg.hpp"

namespace quorvel::onboarding {

namespace {

namespace fs = std::filesystem;
using platform::shell::AppHandle;

class AppSetupHost final : public ProjectSetupHost {
 public:
  explicit AppSetupHost(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}

  Result<fs::path> repo() override { return state().get_repo_path(); }

  // False means the registry was read and lacks the id; an error means it could not be read, so
  // callers can tell an ended session from an unknown one.
  Result<bool> is_registered(const std::string& session_id) override {
    return state().pty_manager.with(state::kManagerLockName, [&](state::PtyManager& manager) {
      return manager.get(session_id).has_value();
    });
  }

  Result<std::uint32_t> running_sessions() override { return agents::count_running_sessions(state()); }

  std::uint32_t session_limit() override { return agents::read_max_processes(state()); }

  std::optional<state::McpConfigPayload> mcp_config() override { return agents::quorvel_mcp_config(state()); }

  Result<std::string> launch(state::StageLaunch launch,
                             const std::function<void(const std::string& session_id)>& started) override {
    // A project switch while the agent starts stops it when it registers.
    auto generation = agents::session_generation(state());
    if (!generation) return fail(generation.error());
    auto session = agents::spawn_stage_pty(app_, std::move(launch));
    if (!session) return fail(session.error());
    // Copied now because the session is moved into the registry below, while the id is still
    // needed for started and the return value.
    std::string id = session->id;
    session->generation = *generation;
    // The run is recorded as running before the registry sees it, so a refusal there is settled
    // as a failure of this run rather than of nothing.
    started(id);
    auto inserted = state().pty_manager.with(state::kManagerLockName, [&](state::PtyManager& manager) {
      return manager.insert(std::move(*session));
    });
    // Two layers can fail: the outer result is access to the registry, the inner one its own
    // answer to the insert. Either way started has already run, so the caller has to settle the
    // run as failed.
    if (!inserted) return fail(inserted.error());
    if (!*inserted) return fail(inserted->error());
    return id;
  }

  std::pair<std::optional<std::string>, std::optional<std::string>> model_and_effort(
      std::string_view prompt_name) override {
    // Without options for this prompt both values come back empty, leaving the caller to pick its
    // defaults.
    auto options = agents::resolve_agent_runtime_options(prompt_name).value_or(agents::AgentRuntimeOptions{});
    return {options.model, options.effort};
  }

  void emit(std::string_view event, const nlohmann::json& payload) override { (void)app_->emit(event, payload); }

  void diagnostic(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }

  insight::ClaudeAuthCheck probe_sign_in(const fs::path& repo) override { return insight::probe_claude_auth(repo); }

  bool has_ever_shipped() override {
    // The first shipped task is a growth milestone kept in the analytics manager's per-user
    // folder; with no manager that folder is unknown, and no record reads as never.
    auto home = state::quorvel_home_from_state(state());
    return home && telemetry::plg::has_ever_shipped(*home);
  }

  CreateStarterItem starter_item_writer() override {
    // Captures nothing, so the returned function does not depend on this host's lifetime.
    return [](const fs::path& dir, const std::string& title, const std::string& brief, const std::string& type,
              const std::optional<std::string>& area) -> Status {
      QV_TRY(backlog::create_starter_item_in_dir(dir, title, brief, type, area));
      return ok();
    };
  }

  void enqueue_backlog_commit(const std::string& message) override { backlog::enqueue_backlog_commit(state(), message); }

 private:
  state::AppState& state() { return app_->state(); }

  std::shared_ptr<AppHandle> app_;
};

}  // namespace

std::shared_ptr<ProjectSetupHost> app_setup_host(std::shared_ptr<AppHandle> app) {
  return std::make_shared<AppSetupHost>(std::move(app));
}

}  // namespace quorvel::onboarding
