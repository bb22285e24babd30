#pragma once

// The open project's background sync as the rest of the program reaches it. The orchestrator
// itself arrives with background sync; until then nothing starts one and the slot stays empty.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::sync::orchestrator {

struct ArtifactScope {
  enum class Kind { Backlog, Task, Scaffold, Mixed };
  Kind kind = Kind::Mixed;
  std::string task_id;  // for Kind::Task
};

// The orchestrator's mode as it last reported it.
enum class SyncMode { Online, Offline, Paused };

struct SyncStateSnapshot {
  SyncMode mode = SyncMode::Online;
  std::string offline_reason;  // Offline only
};

class SyncOrchestratorHandle {
 public:
  virtual ~SyncOrchestratorHandle() = default;
  // Shared with the running loop; updated by the configuration write.
  virtual std::shared_ptr<std::atomic<bool>> auto_push() = 0;
  virtual Status enqueue_artifact_commit(const ArtifactScope& scope, const std::string& message,
                                         const std::vector<std::string>& paths) = 0;
  virtual void shutdown() = 0;
  // A copy of the current state. A handle that tracks no mode reports online.
  virtual SyncStateSnapshot current_state() { return {}; }
};

}  // namespace quorvel::sync::orchestrator
