#pragma once

// A stand-in for the background sync: it records the requests it is sent (artifact commits
// among them) and reports the mode it is given.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync/orchestrator_handle.hpp"

namespace quorvel::testing {

class RecordingOrchestrator : public sync::orchestrator::SyncOrchestratorHandle {
 public:
  using Request = sync::orchestrator::ArtifactCommit;

  explicit RecordingOrchestrator(sync::state::SyncMode mode = {}) { snapshot_.mode = mode; }

  std::shared_ptr<std::atomic<bool>> auto_push() override { return flag_; }
  Status send(sync::orchestrator::SyncRequest request) override {
    std::lock_guard lock(mu_);
    if (request.kind == sync::orchestrator::SyncRequest::Kind::ArtifactCommit) requests_.push_back(request.commit);
    return ok();
  }
  sync::state::SyncStateSnapshot current_state() override {
    std::lock_guard lock(mu_);
    return snapshot_;
  }
  void snooze_push_nudge(std::int64_t) override {}
  sync::orchestrator::CancelReport cancel_waiting() override { return {}; }
  void shutdown() override {}
  void abort() override {}
  bool wait_stopped(std::chrono::milliseconds) override { return true; }

  // The artifact commits asked for, in order.
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  sync::state::SyncStateSnapshot snapshot_;
  std::vector<Request> requests_;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quorvel::testing
