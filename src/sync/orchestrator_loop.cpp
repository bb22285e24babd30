/*
 * Decides when the sync pulls, pushes and commits, as requests and due times come in. start() has
 * to run first, since it settles the base branch and the first poll time; after that handle() and
 * timer_work() take turns, and wake_instant() says when timer work is next due. Artifact commits
 * gather in the buffer until a flush, and a flush that returns true on a timer or before a pull
 * raises pending_push_, which timer_work() turns into a push. Mode, counts and outcomes sit in the
 * context's shared status, changed through update_status().
 */
#include "observability/log.hpp"
#include "sync/event_log.hpp"
#include "sync/orchestrator.hpp"
#include "sync/pull_push.hpp"
#include "sync/stragglers.hpp"
#include "worktree/paths.hpp"

namespace quorvel::sync::orchestrator {

namespace fs = std::filesystem;
using Mode = state::SyncMode;
using state::SyncOutcome;
using Snapshot = state::SyncStateSnapshot;

state::SyncStateSnapshot initial_snapshot(const fs::path& quorvel_dir, const std::optional<std::string>& base) {
  using K = SyncOutcome::Kind;
  Snapshot s;
  if (base && !base->empty()) s.base_branch = *base;
  const auto entries = event_log::read_log(quorvel_dir);
  bool committed_since = false;
  bool blocked_seen = false;
  // Walks the log from its end and keeps the first match, so the newest entry wins as long as the
  // log runs oldest first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!s.last_sync && (it->kind == K::Synced || it->kind == K::AlreadyUpToDate)) s.last_sync = *it;
    if (!s.last_push && (it->kind == K::Pushed || it->kind == K::PushFailed || it->kind == K::Diverged))
      s.last_push = *it;
    if (it->kind == K::Committed) committed_since = true;
    if (it->kind == K::SaveBlocked && !blocked_seen) {
      blocked_seen = true;
      // A later commit clears a blocked save: SaveBlocked then Committed leaves this unset,
      // Committed then SaveBlocked sets it.
      if (!committed_since) s.save_blocked = *it;
    }
  }
  return s;
}

OrchestratorLoop::OrchestratorLoop(SyncContext ctx, std::optional<std::string> configured_base,
                                   SyncOrchestratorConfig config, InFlightCount in_flight, LoopEnvironment env)
    : ctx_(std::move(ctx)),
      configured_base_(std::move(configured_base)),
      config_(std::move(config)),
      in_flight_(std::move(in_flight)),
      env_(std::move(env)),
      poll_interval_(config_.poll_interval.count() > 0 ? config_.poll_interval : std::chrono::seconds(1)) {
  // A null flag counts as automatic pushes off; later code loads it without checking.
  if (!config_.auto_push) config_.auto_push = std::make_shared<std::atomic<bool>>(false);
}

SteadyTime OrchestratorLoop::steady_now() const {
  return env_.steady_now ? env_.steady_now() : std::chrono::steady_clock::now();
}

bool OrchestratorLoop::start() {
  // The base branch: the configured one when it is a safe branch name (it comes from a committed
  // file), else none; without configuration, the branch HEAD names.
  if (configured_base_ && !configured_base_->empty()) {
    if (worktree::is_safe_branch_name(ctx_.repo, *configured_base_)) {
      base_ = *configured_base_;
    } else {
      observability::log::warn(kLogTarget, "configured base branch is not a valid branch name; sync will not pull or push",
                {{"base_branch", *configured_base_}});
    }
  } else {
    // A detached HEAD names no branch, so base_ stays empty and pulls and pushes do nothing.
    base_ = detect_default_branch(ctx_.repo).value_or("");
  }

  const state::ReadinessReport report = readiness::run_readiness_probes_with_base(
      ctx_.repo, base_.empty() ? std::nullopt : std::optional<std::string>(base_), ctx_.probe_options());
  const bool stored = update_status(*ctx_.status, [&](Snapshot& s) {
    s.base_branch = base_.empty() ? std::nullopt : std::optional<std::string>(base_);
    s.mode = config_.offline_override ? Mode::offline(state::OfflineReason::UserOverride, s.queued_artifact_commits)
                                      : mode_for_report(report, s.queued_artifact_commits);
    s.readiness = report;
  });
  if (!stored) {
    observability::log::error(kLogTarget, "sync state poisoned");
    return false;
  }
  emit_status_changed(ctx_);
  if (!config_.offline_override && report.calls_for_onboarding()) emit_onboarding_needed(ctx_, report);
  // Has to follow the status update, because is_offline() reads the mode stored there.
  if (!base_.empty() && config_.auto_push->load() && !is_offline(*ctx_.status)) run_pull_once(ctx_, base_, "startup");
  // Counted from the end of the pull, so a slow start does not make the first poll due at once.
  next_poll_ = steady_now() + poll_interval_;
  pending_push_ = false;
  return true;
}

SteadyTime OrchestratorLoop::wake_instant() const {
  SteadyTime wake = next_poll_;
  // With the default window, a first add at 0 s and the next poll at 360 s give a wake at 300 s.
  if (auto first = buffer_.first_add()) wake = std::min(wake, *first + config_.debounce_window);
  return wake;
}

bool OrchestratorLoop::flush(SteadyTime now) { return try_flush_buffer(buffer_, ctx_, in_flight_, now, env_.commit_retry); }

void OrchestratorLoop::update_queued_count() {
  update_status(*ctx_.status, [&](Snapshot& s) {
    s.queued_artifact_commits = static_cast<std::uint32_t>(buffer_.path_count());
  });
}

void OrchestratorLoop::after_push(const std::optional<SyncOutcome>& outcome) {
  // No outcome means the push was skipped or halted. Only these two kinds have their text checked
  // for a login or permission failure, which takes the sync offline.
  if (!outcome || (outcome->kind != SyncOutcome::Kind::PushFailed && outcome->kind != SyncOutcome::Kind::SoftFailure))
    return;
  (void)pause_if_hard_failure(ctx_, outcome->text, base_);
}

bool OrchestratorLoop::may_push_automatically(bool was_offline) {
  // When a condition fails, pending_push_ stays set, so a later turn can still push.
  return pending_push_ && !was_offline && !base_.empty() && config_.auto_push->load() && !is_diverged(*ctx_.status);
}

void OrchestratorLoop::post_commit_push() {
  after_push(run_push_once(ctx_, base_, "post-commit push"));
  // Cleared whatever the outcome: a failed push is not tried again here until another flush raises
  // the flag.
  pending_push_ = false;
}

void OrchestratorLoop::timer_work() {
  const SteadyTime now = steady_now();
  if (auto first = buffer_.first_add(); first && now >= *first + config_.debounce_window) {
    if (flush(now)) pending_push_ = true;
  }
  // Read again, as the flush may have lasted past the poll time.
  const SteadyTime poll_start = steady_now();
  if (poll_start >= next_poll_) {
    // Missed polls are not made up: one due at 90 s but run at 200 s puts the next at 290 s by
    // default.
    next_poll_ = poll_start + poll_interval_;
    const bool was_offline = is_offline(*ctx_.status);
    if (!was_offline && !base_.empty()) run_pull_once(ctx_, base_, "scheduled poll");
    // Scans while offline too, but only with an empty buffer, since waiting paths could otherwise
    // be found and added again.
    if (buffer_.empty()) {
      auto stragglers = classify_quorvel_stragglers(ctx_.repo);
      if (!stragglers.empty()) {
        for (const auto& c : stragglers) buffer_.add(c.scope, c.message, c.paths, steady_now());
        update_queued_count();
        emit_status_changed(ctx_);
      }
    }
    if (may_push_automatically(was_offline)) post_commit_push();
  } else if (may_push_automatically(is_offline(*ctx_.status))) {
    post_commit_push();
  }
}

void OrchestratorLoop::run_probes_request() {
  const state::ReadinessReport report = readiness::run_readiness_probes_with_base(
      ctx_.repo, base_.empty() ? std::nullopt : std::optional<std::string>(base_), ctx_.probe_options());
  std::optional<Mode> old_mode;
  {
    // The block releases the lock before update_status() takes it.
    auto access = ctx_.status->lock();
    if (!access.poisoned()) old_mode = access->mode;
  }
  const bool kept_override = old_mode && old_mode->is_user_override();
  bool recovery = false;
  update_status(*ctx_.status, [&](Snapshot& s) {
    s.readiness = report;
    // New probe results do not lift a user override; only the stored readiness changes.
    if (!kept_override) s.mode = mode_for_report(report, s.queued_artifact_commits);
    // Needs a real move from offline to online and something to send, so probing while already
    // online pushes nothing.
    recovery = old_mode && old_mode->kind == Mode::Kind::Offline && !kept_override && s.mode.is_online() &&
               (s.commits_ahead > 0 || s.queued_artifact_commits > 0);
  });
  if (!kept_override && report.calls_for_onboarding()) emit_onboarding_needed(ctx_, report);
  emit_status_changed(ctx_);
  if (recovery && !base_.empty() && config_.auto_push->load() && !is_diverged(*ctx_.status))
    (void)run_push_once(ctx_, base_, "credential recovery push");
}

void OrchestratorLoop::set_offline_override(bool on) {
  update_status(*ctx_.status, [&](Snapshot& s) {
    // Switching the override off runs no probes; the mode comes from the last stored report.
    s.mode = on ? Mode::offline(state::OfflineReason::UserOverride, s.queued_artifact_commits)
                : mode_for_report(s.readiness, s.queued_artifact_commits);
  });
  emit_status_changed(ctx_);
}

bool OrchestratorLoop::handle(const SyncRequest& request) {
  using Kind = SyncRequest::Kind;
  switch (request.kind) {
    case Kind::Pull:
      // Offline requests are dropped, not kept for later.
      if (is_offline(*ctx_.status)) {
        observability::log::debug(kLogTarget, "sync orchestrator offline: skipping pull", {{"reason", request.reason}});
        return true;
      }
      // Commits buffered files before the pull can change the checkout; the push is left to
      // timer_work().
      if (flush(steady_now())) pending_push_ = true;
      run_pull_once(ctx_, base_, request.reason);
      return true;
    case Kind::Push:
      if (is_offline(*ctx_.status)) {
        observability::log::debug(kLogTarget, "sync orchestrator offline: skipping push", {{"reason", request.reason}});
        return true;
      }
      (void)flush(steady_now());
      // A requested push does not depend on auto_push, and it follows the flush directly, so
      // pending_push_ is not raised.
      after_push(run_push_once(ctx_, base_, request.reason));
      return true;
    case Kind::ArtifactCommit:
      buffer_.add(request.commit.scope, request.commit.message, request.commit.paths, steady_now());
      update_queued_count();
      emit_status_changed(ctx_);
      return true;
    case Kind::RunReadinessProbes: run_probes_request(); return true;
    case Kind::SetOfflineOverride: set_offline_override(request.on); return true;
    // The last flush may fail; the loop stops either way, without pushing.
    case Kind::Shutdown: (void)flush(steady_now()); return false;
  }
  return true;
}

}  // namespace quorvel::sync::orchestrator
