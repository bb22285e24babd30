#pragma once

// A stand-in for the background sync that records the artifact commits it is asked for.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync/orchestrator_handle.hpp"

namespace quorvel::testing {

class RecordingOrchestrator : public sync::orchestrator::SyncOrchestratorHandle {
 public:
  struct Request {
    sync::orchestrator::ArtifactScope scope;
    std::string message;
    std::vector<std::string> paths;
  };
  std::shared_ptr<std::atomic<bool>> auto_push() override { return flag_; }
  Status enqueue_artifact_commit(const sync::orchestrator::ArtifactScope& scope, const std::string& message,
                                 const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu_);
    requests_.push_back({scope, message, paths});
    return ok();
  }
  void shutdown() override {}
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::vector<Request> requests_;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quorvel::testing
