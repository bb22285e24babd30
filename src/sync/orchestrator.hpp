#pragma once

// The background sync of one open project: a loop that owns all of the sync's git traffic for the
// repository. It batches artifact commits and commits them after a quiet period, pulls the base
// branch on a schedule, pushes after commits when the builder allows automatic pushes, runs the
// publish-readiness probes and keeps the live status current. The rest of the program talks to it
// only through its handle, whose operations never wait for the loop.
//
// The loop runs one pass at a time on the runtime's blocking pool (its git work blocks), and
// sleeps on an Asio timer until the next poll or flush deadline or the next request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime.hpp"
#include "sync/artifact_flush.hpp"
#include "sync/orchestrator_handle.hpp"
#include "sync/status.hpp"

namespace quorvel::sync::orchestrator {

struct SyncOrchestratorConfig {
  std::chrono::milliseconds poll_interval{90000};  // zero counts as one second
  std::chrono::milliseconds debounce_window{300000};
  // Gates the start-up pull and every automatic push; shared with the handle.
  std::shared_ptr<std::atomic<bool>> auto_push = std::make_shared<std::atomic<bool>>(false);
  bool offline_override = false;  // read once, when the loop starts
};

// What the environment supplies besides the project: where events go and, for tests, the clocks
// and the waits.
struct LoopEnvironment {
  EventSink emit;
  readiness::WallClock now;                                   // empty: the system clock
  std::function<std::chrono::steady_clock::time_point()> steady_now;  // empty: steady_clock
  worktree::SyncLockTiming lock_timing;
  std::chrono::milliseconds remote_timeout{60000};
  std::chrono::milliseconds probe_deadline = readiness::kProbeDeadline;
  CommitRetry commit_retry;
};

// The status a new orchestrator starts from: online, pending readiness, and the last sync, push and
// blocked save found in the project's sync log.
state::SyncStateSnapshot initial_snapshot(const std::filesystem::path& quorvel_dir,
                                          const std::optional<std::string>& configured_base);

// The loop's own state and steps, free of threads and timers so that tests can drive it with a
// clock of their own. Not thread-safe: one caller at a time.
class OrchestratorLoop {
 public:
  OrchestratorLoop(SyncContext ctx, std::optional<std::string> configured_base, SyncOrchestratorConfig config,
                   InFlightCount in_flight, LoopEnvironment env);

  // Resolves the base branch, probes, sets the first mode and makes the start-up pull. False when
  // the status lock is unusable: the loop must stop.
  bool start();
  // Handles one request; false when the loop must stop (Shutdown).
  bool handle(const SyncRequest& request);
  // The flush when due, then the scheduled poll when due.
  void timer_work();
  // When timer work is next due: the next poll, or the flush deadline when earlier.
  SteadyTime wake_instant() const;

  const DebounceBuffer& buffer() const { return buffer_; }
  const std::string& base_branch() const { return base_; }
  const SyncContext& context() const { return ctx_; }

 private:
  SteadyTime steady_now() const;
  bool flush(SteadyTime now);
  void update_queued_count();
  void after_push(const std::optional<state::SyncOutcome>& outcome);
  bool may_push_automatically(bool was_offline);
  void post_commit_push();
  void run_probes_request();
  void set_offline_override(bool on);

  SyncContext ctx_;
  std::optional<std::string> configured_base_;
  SyncOrchestratorConfig config_;
  InFlightCount in_flight_;
  LoopEnvironment env_;
  std::string base_;
  DebounceBuffer buffer_;
  std::chrono::milliseconds poll_interval_;
  SteadyTime next_poll_{};
  bool pending_push_ = false;
};

class LoopRunner;

// The handle kept in the application state. Every operation returns at once.
class SyncOrchestrator final : public SyncOrchestratorHandle {
 public:
  // Builds the starting status from the sync log and starts the loop on `runtime`. Never fails.
  static std::unique_ptr<SyncOrchestrator> spawn(platform::Runtime& runtime, std::filesystem::path repo,
                                                 std::filesystem::path quorvel_dir,
                                                 std::optional<std::string> configured_base,
                                                 SyncOrchestratorConfig config, InFlightCount in_flight,
                                                 LoopEnvironment env);
  ~SyncOrchestrator() override;

  Status send(SyncRequest request) override;
  Status run_readiness_probes() { return send(SyncRequest::run_readiness_probes()); }
  Status set_offline_override(bool on) { return send(SyncRequest::set_offline_override(on)); }
  // A snooze past 2262 ends on 2262-01-01.
  void snooze_push_nudge(std::int64_t seconds) override;
  std::shared_ptr<std::atomic<bool>> auto_push() override { return auto_push_; }
  state::SyncStateSnapshot current_state() override;
  CancelReport cancel_waiting() override;
  void shutdown() override;
  void abort() override;
  bool wait_stopped(std::chrono::milliseconds timeout) override;
  // The same wait, usable after the handle is gone.
  std::function<bool(std::chrono::milliseconds)> stop_watch() const;

 private:
  SyncOrchestrator() = default;
  std::shared_ptr<LoopRunner> runner_;
  std::shared_ptr<SharedStatus> status_;
  std::shared_ptr<std::atomic<bool>> auto_push_;
  std::shared_ptr<std::atomic<bool>> halted_;
  readiness::WallClock now_;
};

}  // namespace quorvel::sync::orchestrator
