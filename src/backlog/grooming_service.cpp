// Grooming in the running application: the queue in the application state, groomers started as
// agent sessions of the session registry, one monitor thread per groomer.

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agents/agent_runtime.hpp"
#include "agents/agent_session.hpp"
#include "agents/launch_terminal.hpp"
#include "agents/stage_policies.hpp"
#include "backlog/backlog_service.hpp"
#include "backlog/groomer_launch.hpp"
#include "config/agent_prompts.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "util/shared_value.hpp"
#include "util/terminal_text.hpp"

namespace quorvel::backlog {

namespace {

// One value for the whole process, shared by every host; it is read when a monitor begins and when
// a resume is scheduled, so a later change leaves those already under way as they are.
util::SharedValue<GroomingTiming> g_timing;

GroomingTiming timing() { return g_timing.get(); }

// Connects the queue's logic to the application. It holds nothing but the application handle, and
// the queue itself lives in the application state, so short-lived hosts made for one call and
// those owned by monitor threads all work on the same queue and slots.
class AppGroomingHost final : public GroomingHost {
 public:
  explicit AppGroomingHost(AppHandlePtr app) : app_(std::move(app)) {}

  platform::Guarded<GroomingQueue>& queue() override { return app_->state().grooming_queue; }
  Result<std::filesystem::path> backlog_folder() override { return resolve_dir(app_->state()); }
  void commit(const std::string& message) override { enqueue_backlog_commit(app_->state(), message); }
  void changed() override { emit_changed(*app_); }

  // Every error returned here reaches the pump, which sets the item back to "pending", puts its id
  // at the head of the queue and stops. The checks that can refuse a start therefore come before
  // the spawn.
  Result<std::string> start_groomer(const BacklogItem& item) override {
    state::AppState& state = app_->state();
    // Taken before the project is read: its agent belongs to this project, and a switch before it
    // registers refuses it.
    QV_TRY_ASSIGN(agents::StartTicket ticket, agents::start_ticket(state));
    QV_TRY_ASSIGN(const std::filesystem::path repo, ticket.project.repo_path());
    const std::uint32_t limit = agents::read_max_processes(state);
    QV_TRY_ASSIGN(const std::uint32_t running, agents::count_running_sessions(state));
    // This limit is separate from the queue's own three slots: with a limit of 4 and 4 sessions
    // running, the start is refused even if no groomer is among them.
    if (running >= limit)
      return fail(fmt::format("All agent slots busy ({}/{}). Capture saved; grooming queued.", running, limit));
    const auto prompt = config::get_embedded_agent_prompt(kGroomerPrompt);
    if (!prompt) return fail(fmt::format("No embedded agent prompt for '{}'", kGroomerPrompt));
    // Missing runtime options are no error: defaults are used, and a model or effort left unset
    // becomes "sonnet" or "medium" in groomer_launch.
    const agents::AgentRuntimeOptions runtime =
        agents::resolve_agent_runtime_options(kGroomerPrompt).value_or(agents::AgentRuntimeOptions{});
    GroomerLaunchInput input{repo, item, std::string(*prompt), agents::quorvel_mcp_config(state), runtime.model,
                             runtime.effort};
    return agents::spawn_and_register_stage_agent(app_, groomer_launch(input), std::move(ticket));
  }

  void watch(const std::string& session_id, const std::string& item_id, const std::filesystem::path& folder) override {
    try {
      // The thread owns a new host because the caller's may be a local of an enqueue or resume
      // call that returns long before the session ends. When the monitor finishes it pumps the
      // queue on this thread, so later groomers can be started from here.
      std::thread([host = std::make_shared<AppGroomingHost>(app_), session_id, item_id, folder] {
        monitor_groomer(*host, session_id, item_id, folder);
      }).detach();
    } catch (const std::system_error& e) {
      // The groomer runs on unwatched; its slot comes back when the project is opened again.
      // The item's id comes from a committed file name and may hold terminal escapes.
      std::fprintf(stderr, "[backlog groomer] could not watch session %s for %s: %s\n", session_id.c_str(),
                   util::printable_text(item_id).c_str(), e.what());
    }
  }

  bool session_present(const std::string& session_id) override {
    auto registry = app_->state().pty_manager.lock();
    // Answering true keeps the monitor polling until its look-ups run out; false would make it
    // record a groomer that may still be working as failed.
    if (registry.poisoned()) return true;
    return registry->sessions.contains(session_id);
  }

  MonitorTiming monitor_timing() override { return timing().monitor; }

 private:
  AppHandlePtr app_;
};

}  // namespace

// Hands back the previous timing, so a caller can restore it afterwards.
GroomingTiming set_grooming_timing(GroomingTiming t) { return g_timing.exchange(t); }

void enqueue_grooming_for_item(const AppHandlePtr& app, const std::string& item_id) {
  AppGroomingHost host(app);
  enqueue_grooming_for_item(host, item_id);
}

void resume_pending_grooming(const AppHandlePtr& app) {
  AppGroomingHost host(app);
  resume_pending_grooming(host);
}

void start_grooming_resume(const AppHandlePtr& app) {
  try {
    // The delay is read on the calling thread, and the sleep happens on the new one, so the caller
    // isn't held up. The handle is captured by copy because the thread is detached and outlives
    // this call.
    std::thread([app, delay = timing().resume_delay] {
      std::this_thread::sleep_for(delay);
      resume_pending_grooming(app);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[backlog groomer] could not start the grooming resume: %s\n", e.what());
  }
}

}  // namespace quorvel::backlog
