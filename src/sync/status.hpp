#pragma once

// The live status of a project's background sync, shared between its loop and its handle, and
// the announcements that follow each change. The status lock is held only for short copies and
// updates, never across git, file access or events.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime.hpp"
#include "sync/readiness.hpp"
#include "sync/state.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::sync::orchestrator {

using SharedStatus = platform::Guarded<state::SyncStateSnapshot>;

// Sends an event to the page; empty when nobody listens.
using EventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

inline constexpr const char* kStatusChangedEvent = "quorvel:sync-status-changed";
inline constexpr const char* kOnboardingNeededEvent = "quorvel:sync-onboarding-needed";
inline constexpr const char* kLogTarget = "quorvel::sync";

// Everything a sync operation needs besides its own arguments.
struct SyncContext {
  std::filesystem::path repo;
  std::filesystem::path quorvel_dir;  // <repo>/.quorvel: the sync log and the lock live here
  std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
  EventSink emit;
  readiness::WallClock now;                          // empty: the system clock
  worktree::SyncLockTiming lock_timing;              // how long the sync lock is waited for
  std::chrono::milliseconds remote_timeout{60000};   // fetch and push
  std::chrono::milliseconds probe_deadline = readiness::kProbeDeadline;
  // Set when the sync is stopped at once (its project is going away): from then on it runs no git
  // command and writes no file.
  std::shared_ptr<std::atomic<bool>> halted = std::make_shared<std::atomic<bool>>(false);

  bool is_halted() const { return halted && halted->load(); }

  util::SysTime wall_now() const { return now ? now() : util::now(); }
  std::string now_iso() const { return readiness::iso_seconds(wall_now()); }
  readiness::ProbeOptions probe_options() const { return {probe_deadline, now}; }
};

// Runs `fn(snapshot)` under the status lock; false (nothing done) when an earlier holder failed
// inside it.
template <class F>
bool update_status(SharedStatus& status, F&& fn) {
  auto access = status.lock();
  if (access.poisoned()) return false;
  fn(*access);
  return true;
}

// Sets the process-wide online flag from the current mode and sends the snapshot as
// "quorvel:sync-status-changed". Nothing at all when the status lock is poisoned.
void emit_status_changed(const SyncContext& ctx);
// "quorvel:sync-onboarding-needed" with the report.
void emit_onboarding_needed(const SyncContext& ctx, const state::ReadinessReport& report);
// Marks a pull or push as running, announcing it when it was not already.
void set_syncing(const SyncContext& ctx);
// Offline or paused; false when the lock is poisoned.
bool is_offline(SharedStatus& status);
bool is_diverged(SharedStatus& status);

// Appends the outcome to the sync log; a failure is a warning "failed to persist sync log".
// Nothing is written once the sync is halted.
void persist_outcome(const SyncContext& ctx, const state::SyncOutcome& outcome);

// The mode a readiness report calls for (missing git or credentials take the sync offline, no
// origin pauses it); `queued` is the offline mode's queued count.
state::SyncMode mode_for_report(const state::ReadinessReport& report, std::uint32_t queued);

}  // namespace quorvel::sync::orchestrator
