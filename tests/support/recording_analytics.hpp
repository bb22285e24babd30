#pragma once

// An analytics manager for tests: records each event with the caller's own properties (the
// canonical ones every event from the system carries are left out, so tests compare what the
// code under test chose to record).

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/telemetry.hpp"

namespace quorvel::testing {

struct RecordingAnalytics : telemetry::TelemetryManager {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;

  void track(const std::string& event, const nlohmann::json& properties) override {
    nlohmann::json own = properties;
    for (const char* key :
         {"tier", "audience", "platform", "app_version", "os_version", "arch", "cohort_week", "is_first_launch_session"})
      own.erase(key);
    std::lock_guard lock(mu);
    events.emplace_back(event, std::move(own));
  }
};

}  // namespace quorvel::testing
