#include "state/track.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "observability/log.hpp"
#include "state/app_state.hpp"

namespace quorvel::state {

void track_from_state(state::AppState& state, const std::string& event, const nlohmann::json& properties) {
  std::shared_ptr<telemetry::TelemetryManager> manager;
  {
    auto slot = state.telemetry.lock();
    if (slot.poisoned()) return;
    manager = *slot;
  }
  if (manager) manager->track(event, properties);
}

void try_emit_plg_activated(state::AppState& state, const std::string& from_stage, const std::string& to_stage,
                            const std::string& task_id) {
  {
    auto manager = state.telemetry.lock();
    if (manager.poisoned() || !*manager) return;  // analytics not set up: no milestone is recorded
  }
  observability::log::info("quorvel::telemetry", "Activation milestone not recorded: growth milestones are not available yet",
            {{"task_id", task_id}, {"from", from_stage}, {"to", to_stage}});
}

bool should_emit_within(const std::string& event, const std::string& discriminator, std::chrono::milliseconds window) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> last;
  std::lock_guard lk(mu);
  const auto now = std::chrono::steady_clock::now();
  auto key = std::make_pair(event, discriminator);
  auto it = last.find(key);
  if (it != last.end() && now - it->second < window) return false;
  last[key] = now;
  return true;
}

}  // namespace quorvel::state
