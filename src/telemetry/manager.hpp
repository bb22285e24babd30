#pragma once

// The analytics manager as start-up, the session tasks, the milestones and the commands use it:
// the application state's slot holds it under its recording interface (telemetry.hpp), which
// tests implement on their own; `as_manager` recovers the whole of it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "telemetry/telemetry.hpp"

namespace quorvel::telemetry {

// The builder as analytics knows them: the source of the identity ("github", "git_config",
// "device_id"), its login, and whether the tie to the device id was already sent.
struct IdentityForAnalytics {
  std::string source;
  std::optional<std::string> login;
  bool aliased = false;
};

class Manager : public TelemetryManager {
 public:
  // True when this run created the device id (no earlier run on this account).
  virtual bool first_launch() const = 0;
  // The per-user directory holding the analytics files.
  virtual std::filesystem::path home_dir() const = 0;
  virtual void set_minimal_mode(bool minimal) = 0;
  virtual std::string current_distinct_id() const = 0;
  // Switches later events to the builder's id; true when the tie to the device id was due now
  // (queued, or dropped by the minimal mode): the caller then remembers it in the identity file.
  virtual bool set_identity(const IdentityForAnalytics& identity) = 0;
  // Starts the periodic upload and the feature-flag poll (once per run).
  virtual void start_background() = 0;
  // Writes what is still queued to the queue file (or removes the file when nothing is).
  virtual void persist_queue() = 0;
};

inline std::shared_ptr<Manager> as_manager(const std::shared_ptr<TelemetryManager>& slot) {
  return std::dynamic_pointer_cast<Manager>(slot);
}

}  // namespace quorvel::telemetry
