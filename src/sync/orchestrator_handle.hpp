#pragma once

// The open project's background sync as the rest of the program reaches it: the handle kept in
// the application state's sync slot, and the artifact commits every writer of `.quorvel/` hands
// to it.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::sync::orchestrator {

// What an artifact commit is about; its label becomes the commit subject.
struct ArtifactScope {
  enum class Kind { Backlog, Task, Scaffold, Mixed };
  Kind kind = Kind::Mixed;
  std::string task_id;  // for Kind::Task

  static ArtifactScope backlog() { return {Kind::Backlog, {}}; }
  static ArtifactScope task(std::string id) { return {Kind::Task, std::move(id)}; }
  static ArtifactScope scaffold() { return {Kind::Scaffold, {}}; }
  // "backlog", "task {id}", "scaffold", "mixed".
  std::string label() const;
  bool operator==(const ArtifactScope&) const = default;
};

// One artifact commit as it is queued: scope, message and repository-relative paths.
struct ArtifactCommit {
  ArtifactScope scope;
  std::string message;
  std::vector<std::string> paths;
  bool operator==(const ArtifactCommit&) const = default;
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
