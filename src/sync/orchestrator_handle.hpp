#pragma once

// The open project's background sync as the rest of the program reaches it: the handle kept in
// the application state's sync slot, the requests it takes, and the artifact commits every writer
// of `.quorvel/` hands to it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.hpp"
#include "sync/state.hpp"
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

struct SyncRequest {
  enum class Kind { Pull, Push, ArtifactCommit, RunReadinessProbes, SetOfflineOverride, Shutdown };
  Kind kind = Kind::Shutdown;
  std::string reason;     // Pull, Push
  ArtifactCommit commit;  // ArtifactCommit
  bool on = false;        // SetOfflineOverride

  static SyncRequest pull(std::string reason) { return {Kind::Pull, std::move(reason), {}, false}; }
  static SyncRequest push(std::string reason) { return {Kind::Push, std::move(reason), {}, false}; }
  static SyncRequest artifact_commit(ArtifactCommit c) { return {Kind::ArtifactCommit, {}, std::move(c), false}; }
  static SyncRequest run_readiness_probes() { return {Kind::RunReadinessProbes, {}, {}, false}; }
  static SyncRequest set_offline_override(bool on) { return {Kind::SetOfflineOverride, {}, {}, on}; }
  static SyncRequest shutdown() { return {Kind::Shutdown, {}, {}, false}; }
};

// What cancelling found: waiting pulls and pushes dropped, and whether one is running (it is
// never interrupted).
struct CancelReport {
  unsigned cancelled = 0;
  bool running = false;
};

inline constexpr const char* kChannelClosed = "sync orchestrator channel closed: channel closed";

class SyncOrchestratorHandle {
 public:
  virtual ~SyncOrchestratorHandle() = default;
  // Shared with the running loop; updated by the configuration write.
  virtual std::shared_ptr<std::atomic<bool>> auto_push() = 0;
  // Queues a request without waiting. Error: kChannelClosed once the loop has stopped.
  virtual Status send(SyncRequest request) = 0;
  Status enqueue_artifact_commit(const ArtifactScope& scope, std::string message, std::vector<std::string> paths) {
    return send(SyncRequest::artifact_commit({scope, std::move(message), std::move(paths)}));
  }
  // A copy of the live status.
  virtual state::SyncStateSnapshot current_state() = 0;
  // "pushNudgeSnoozedUntil" becomes now plus `seconds`, "pushOverdueSince" null; no event.
  virtual void snooze_push_nudge(std::int64_t seconds) = 0;
  // Drops the pulls and pushes still waiting in the queue.
  virtual CancelReport cancel_waiting() = 0;
  // Asks the loop to commit what is queued once and stop; does not wait.
  virtual void shutdown() = 0;
  // Stops at once: nothing more is committed, written or pushed, and a git command under way is
  // ended. Does not wait.
  virtual void abort() = 0;
  // Waits up to `timeout` for the loop to end; true when it has.
  virtual bool wait_stopped(std::chrono::milliseconds timeout) = 0;
};

// The application state's sync slot.
using OrchestratorSlot = platform::Guarded<std::unique_ptr<SyncOrchestratorHandle>>;

// Hands changed `.quorvel/` paths to the open project's sync. Nothing to do when no sync runs; a
// sync that has stopped is a warning in the log (the straggler scan of the next sync commits the
// changes). Never fails.
void enqueue_artifact_commit(OrchestratorSlot& slot, const ArtifactScope& scope, std::string_view message,
                             std::vector<std::string> paths);

}  // namespace quorvel::sync::orchestrator
