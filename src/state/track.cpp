/*
 * Usage events leave through the manager in the state's telemetry slot: a helper copies the shared
 * pointer out under the slot's lock, and the manager is then called without that lock. The
 * activation milestone asks the plg code whether it is due and, if so, goes through
 * track_from_state like other events. The identity tie runs as a job on the blocking pool. The
 * rate gate needs no state: its map and mutex are statics.
 */
#include "state/track.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "identity/identity.hpp"
#include "observability/log.hpp"
#include "platform/runtime.hpp"
#include "state/app_state.hpp"
#include "telemetry/manager.hpp"
#include "telemetry/plg.hpp"
#include "telemetry/properties.hpp"

namespace quorvel::state {

namespace {

std::shared_ptr<telemetry::TelemetryManager> manager_of(AppState& state) {
  auto slot = state.telemetry.lock();
  // A poisoned slot counts as an empty one, so callers have a single null check to make.
  if (slot.poisoned()) return nullptr;
  return *slot;
}

std::shared_ptr<telemetry::Manager> full_manager_of(AppState& state) { return telemetry::as_manager(manager_of(state)); }

// The kernel release does not change while the program runs: asked once, not for every event.
// Never destroyed: an agent's output reader, a detached thread, records the agent's exit also
// while the program's statics are torn down at exit.
const std::string& os_version() {
  static const auto& version = *new const std::string(telemetry::properties::os_version());
  return version;
}

}  // namespace

void track_from_state(AppState& state, const std::string& event, const nlohmann::json& properties) {
  auto manager = manager_of(state);
  if (!manager) return;
  // Null or array properties become an empty object: the event still goes out, with the canonical
  // properties alone.
  nlohmann::json props = properties.is_object() ? properties : nlohmann::json::object();
  auto full = telemetry::as_manager(manager);
  const bool first_launch = full && full->first_launch();
  telemetry::properties::add_missing(props, telemetry::properties::canonical(first_launch, util::now(), os_version()));
  manager->track(event, props);
}

bool should_emit_within(const std::string& event, const std::string& discriminator, std::chrono::milliseconds window) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> last;
  std::lock_guard lk(mu);
  const auto now = std::chrono::steady_clock::now();
  auto key = std::make_pair(event, discriminator);
  auto it = last.find(key);
  // With a window of 1000 ms, calls at 0, 400 and 1000 ms answer true, false, true: exactly one
  // window later is allowed again. Lookup and store share one lock, so two threads cannot both
  // pass with the same key.
  if (it != last.end() && now - it->second < window) return false;
  last[key] = now;
  return true;
}

std::optional<std::filesystem::path> quorvel_home_from_state(AppState& state) {
  auto manager = full_manager_of(state);
  if (!manager) return std::nullopt;
  return manager->home_dir();
}

void try_emit_plg_activated(AppState& state, const std::string& from_stage, const std::string& to_stage,
                            const std::string& task_id) {
  auto home = quorvel_home_from_state(state);
  if (!home) return;
  if (auto props = telemetry::plg::maybe_emit_activated(*home, from_stage, to_stage, task_id, util::now()))
    track_from_state(state, "plg.activated", *props);
}

void record_task_attempt_from_state(AppState& state) {
  if (auto home = quorvel_home_from_state(state)) telemetry::plg::record_task_attempt(*home);
}

void set_identity_from_state(AppState& state, const identity::BuilderIdentity& identity) {
  auto manager = full_manager_of(state);
  if (!manager) return;
  auto path = identity::default_identity_path();
  if (!path) return;
  telemetry::IdentityForAnalytics who{identity::source_file_name(identity.source), identity.login,
                                      identity.posthog_aliased.value_or(false)};
  // The job can outlive this call, so it captures copies and touches neither `state` nor
  // `identity`; the shared pointer keeps the manager alive until it ends.
  platform::Runtime::global().post_blocking([manager, who, path = *path] {
    if (!manager->set_identity(who)) return;
    // The tie was sent (or dropped by the minimal mode): either way it is not sent again.
    auto cached = identity::read_cached_identity(path);
    // The flag is set on a fresh read of the file, not on the caller's identity, which may be
    // older by now. With no readable file nothing is written.
    if (!cached) return;
    cached->posthog_aliased = true;
    if (auto written = identity::write_identity(path, *cached); !written)
      observability::log::warn("quorvel::telemetry", "telemetry: failed to persist posthog_aliased flag",
                               {{"error", written.error()}});
  });
}

}  // namespace quorvel::state
