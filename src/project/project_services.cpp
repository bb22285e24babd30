/*
 * Starts, replaces and stops the two background services of the open project, whose handles live
 * in locked slots of the application state. Starting builds the new service before taking the
 * slot's lock, then shuts down the one held and stores the new one; if the slot is poisoned, the
 * new service is stopped instead. Stopping ends presence first, then takes sync out of its slot
 * and waits for it within a bound. The schedule for new syncs is process-wide and read at each
 * start, so a change leaves a running sync alone.
 */
#include "project/project_services.hpp"

#include <mutex>
#include <utility>

#include "config/config.hpp"
#include "identity/identity.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/shell.hpp"
#include "presence/heartbeat.hpp"
#include "project/project_paths.hpp"
#include "state/app_state.hpp"
#include "sync/orchestrator.hpp"

namespace quorvel::project {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSyncTarget = "quorvel::sync";

std::mutex g_sync_timing_mutex;
SyncTiming g_sync_timing;

SyncTiming sync_timing() {
  std::lock_guard lock(g_sync_timing_mutex);
  return g_sync_timing;
}

// The fields go by position: source, login, display name, avatar. Without a cached identity the
// builder is still published, as "Local builder" with no login.
presence::PeerBuilder presence_builder() {
  std::optional<identity::BuilderIdentity> cached;
  if (auto path = identity::default_identity_path()) cached = identity::read_cached_identity(*path);
  if (!cached) return {"device-id", std::nullopt, "Local builder", std::nullopt};
  return {identity::source_display_name(cached->source), cached->login, cached->display_name, cached->avatar_url};
}

// Takes the handle out of the slot, so that the lock is not held while it stops.
std::unique_ptr<sync::orchestrator::SyncOrchestratorHandle> take_sync(state::AppState& state) {
  auto slot = state.sync_orchestrator.lock();
  if (slot.poisoned()) return nullptr;
  // The move leaves the slot empty, so a second stop finds no sync to end.
  return std::move(*slot);
}

}  // namespace

SyncTiming set_sync_timing(SyncTiming timing) {
  std::lock_guard lock(g_sync_timing_mutex);
  // Swapped under one lock, so the schedule returned is the very one replaced and a test can put
  // it back.
  return std::exchange(g_sync_timing, timing);
}

void start_presence_manager_for_repo(const fs::path& repo, state::AppState& state) {
  auto manager = presence::HeartbeatPresence::start(platform::Runtime::global(), repo, presence_builder());
  auto slot = state.presence.lock();
  if (slot.poisoned()) {
    manager->shutdown();  // dropped: its file must not stay behind
    return;
  }
  // The held heartbeat is shut down before its handle is overwritten, so that its presence file is
  // deleted.
  if (*slot) (*slot)->shutdown();
  *slot = std::move(manager);
}

void spawn_sync_orchestrator_for_repo(const fs::path& repo, std::shared_ptr<platform::shell::AppHandle> app,
                                      const std::optional<std::string>& configured_base, state::AppState& state) {
  namespace orch = sync::orchestrator;
  // The configuration's resolvers answer "" for no base branch.
  const std::optional<std::string> base_branch =
      configured_base && !configured_base->empty() ? configured_base : std::nullopt;
  const fs::path qdir = repo / ".quorvel";
  orch::SyncOrchestratorConfig config;
  const SyncTiming timing = sync_timing();
  config.poll_interval = timing.poll_interval;
  config.debounce_window = timing.debounce_window;
  // Shared and atomic, so the value can be changed while the loop runs.
  config.auto_push = std::make_shared<std::atomic<bool>>(config::effective_auto_push_enabled(qdir));
  config.offline_override = config::effective_offline_override(qdir);
  // Used only in the log and the error report: sync is started without the folder too.
  const bool has_quorvel = is_dir(qdir);

  orch::LoopEnvironment env;
  // A weak reference: the loop must not keep the window's handle alive past the window.
  env.emit = [weak = std::weak_ptr<platform::shell::AppHandle>(app)](std::string_view event, const nlohmann::json& payload) {
    if (auto handle = weak.lock()) (void)handle->emit(event, payload);
  };
  auto handle = orch::SyncOrchestrator::spawn(platform::Runtime::global(), repo, qdir, base_branch, std::move(config),
                                              state.state_writes_in_flight, std::move(env));

  // Declared outside the locked block so that the old handle is destroyed after the lock is
  // released; inside the block the old sync is told to stop but not waited for.
  std::unique_ptr<orch::SyncOrchestratorHandle> old;
  {
    auto slot = state.sync_orchestrator.lock();
    if (slot.poisoned()) {
      handle->abort();
      report_sync_startup_failure(repo, has_quorvel, base_branch,
                                  std::string("sync_orchestrator mutex poisoned: ") + platform::kPoisonedLockCause);
      return;
    }
    old = std::move(*slot);
    if (old) old->shutdown();
    *slot = std::move(handle);
  }
  observability::log::info(kSyncTarget, "sync orchestrator started",
                           {{"repo", repo.string()},
                            {"has_quorvel", has_quorvel ? "true" : "false"},
                            {"base_branch", base_branch.value_or("<none>")}});
}

void report_sync_startup_failure(const fs::path& repo, bool has_quorvel, const std::optional<std::string>& base_branch,
                                 const std::string& reason) {
  const std::string base = base_branch.value_or("<none>");
  observability::log::error(kSyncTarget, "sync orchestrator failed to start",
                            {{"repo", repo.string()},
                             {"has_quorvel", has_quorvel ? "true" : "false"},
                             {"base_branch", base},
                             {"reason", reason}});
  observability::sentry::Event event;
  event.level = observability::sentry::Level::Error;
  event.message = "sync orchestrator failed to start: " + reason;
  // Extras of this one report only, so they never ride on later ones.
  event.extra = {{"has_quorvel", has_quorvel}, {"base_branch", base}, {"repo_path", repo.string()}, {"reason", reason}};
  observability::sentry::capture_event(std::move(event));
}

void stop_project_services(state::AppState& state, SyncStop how, std::chrono::milliseconds bound) {
  {
    auto slot = state.presence.lock();
    if (!slot.poisoned() && *slot) {
      (*slot)->shutdown();
      slot->reset();
    }
  }
  auto sync = take_sync(state);
  if (!sync) return;
  // A flush that does not end within the bound falls through to the abort, which gets the same
  // bound again: with the default of 3 seconds the two waits can add up to 6.
  if (how == SyncStop::Flush) {
    sync->shutdown();
    if (sync->wait_stopped(bound)) return;
  }
  // What stays queued is found by the next opening's straggler scan.
  sync->abort();
  if (!sync->wait_stopped(bound))
    observability::log::warn(kSyncTarget, "sync orchestrator still running a git command after it was stopped",
                             {{"error", "no end within " + std::to_string(bound.count()) + " ms"}});
}

}  // namespace quorvel::project
