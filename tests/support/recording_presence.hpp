#pragma once

// A presence manager that only remembers which tasks it was asked to drop (readers of terminal
// sessions call it from their own threads).

#include <mutex>
#include <string>
#include <vector>

#include "presence/presence.hpp"

namespace quorvel::testing {

class RecordingPresence : public presence::PresenceManager {
 public:
  std::string session_id() const override { return "own"; }
  void remove_active_task(const std::string& id) override {
    std::lock_guard lk(mutex_);
    removed_.push_back(id);
  }
  void shutdown() override {}
  std::vector<std::string> removed() const {
    std::lock_guard lk(mutex_);
    return removed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> removed_;
};

}  // namespace quorvel::testing
