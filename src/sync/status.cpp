#include "sync/status.hpp"

#include "observability/log.hpp"
#include "sync/event_log.hpp"
#include "sync/online_flag.hpp"

namespace quorvel::sync::orchestrator {

using state::CheckResult;
using state::OfflineReason;
using Mode = state::SyncMode;

// A halted sync tells the page nothing more: its project has gone (a switch, the removal of its
// state directory), and the status bar and the online flag are another's by then.
void emit_status_changed(const SyncContext& ctx) {
  if (ctx.is_halted()) return;
  state::SyncStateSnapshot copy;
  {
    auto access = ctx.status->lock();
    if (access.poisoned()) return;
    copy = *access;
  }
  SYNC_ORCHESTRATOR_ONLINE.store(copy.mode.is_online());
  if (ctx.emit) ctx.emit(kStatusChangedEvent, nlohmann::json(state::to_json(copy)));
}

void emit_onboarding_needed(const SyncContext& ctx, const state::ReadinessReport& report) {
  if (ctx.is_halted()) return;
  if (ctx.emit) ctx.emit(kOnboardingNeededEvent, nlohmann::json(state::to_json(report)));
}

void set_syncing(const SyncContext& ctx) {
  bool changed = false;
  update_status(*ctx.status, [&](state::SyncStateSnapshot& s) {
    changed = !s.syncing;
    s.syncing = true;
  });
  if (changed) emit_status_changed(ctx);
}

bool is_offline(SharedStatus& status) {
  auto access = status.lock();
  return !access.poisoned() && !access->mode.is_online();
}

bool is_diverged(SharedStatus& status) {
  auto access = status.lock();
  return !access.poisoned() && access->diverged;
}

void persist_outcome(const SyncContext& ctx, const state::SyncOutcome& outcome) {
  if (ctx.is_halted()) return;
  if (auto written = event_log::append_outcome(ctx.quorvel_dir, outcome); !written)
    observability::log::warn(kLogTarget, "failed to persist sync log", {{"error", written.error()}});
}

Mode mode_for_report(const state::ReadinessReport& report, std::uint32_t queued) {
  if (report.git_present.failed()) return Mode::offline(OfflineReason::GitMissing, queued);
  if (report.remote_configured.failed()) return Mode::paused();
  // A remote that never answered says nothing of the credentials: the sync is offline for the
  // network, not waiting for a sign-in.
  if (report.auth_available.failed())
    return Mode::offline(
        report.auth_available.remote_unreached ? OfflineReason::NetworkUnreachable : OfflineReason::AuthMissing, queued);
  const CheckResult& push = report.push_allowed;
  if (!push.failed()) return Mode::online();
  if (push.reason.kind == state::ReadinessReason::Kind::PushAuthMissing)
    return Mode::offline(OfflineReason::AuthMissing, queued);
  return Mode::offline(OfflineReason::PushDenied, queued);
}

}  // namespace quorvel::sync::orchestrator
