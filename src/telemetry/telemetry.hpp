#pragma once

// Product analytics as the rest of the program reaches it. The analytics client arrives with its
// own subsystem; until then the application state holds no manager and tracking does nothing.

#include <nlohmann/json.hpp>

#include <string>

namespace quorvel::telemetry {

namespace preferences {
struct Preferences {
  std::string mode = "standard";  // "standard" or "minimal"
  bool session_recording = true;
};
}  // namespace preferences

class TelemetryManager {
 public:
  virtual ~TelemetryManager() = default;
  virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
};

}  // namespace quorvel::telemetry
