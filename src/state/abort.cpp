#include "state/abort.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "observability/log.hpp"
#include "state/timing.hpp"

namespace quorvel::state {

namespace {

constexpr const char* kPtyLogTarget = "quorvel::pty";
constexpr std::chrono::milliseconds kReaderPollInterval{10};

using Clock = std::chrono::steady_clock;

// SIGKILL to the group after `delay`, unless the reader has reaped the child by then (its pid may
// then belong to somebody else). Without a thread the kill is sent at once: an aborted process
// must not be left to run on.
void arm_delayed_kill(std::shared_ptr<platform::ChildProcess> child, std::chrono::milliseconds delay) {
  try {
    std::thread([child, delay] {
      if (!child->wait_reaped_until(Clock::now() + delay)) child->signal_group(platform::GroupSignal::Kill);
    }).detach();
  } catch (const std::system_error& e) {
    observability::log::warn(kPtyLogTarget, "Could not start the delayed kill of an aborted session; killing now",
              {{"pgid", child->pid()}, {"error", e.what()}});
    child->signal_group(platform::GroupSignal::Kill);
  }
}

// A limit beyond a century is no limit a steady clock reaches; held there so it converts safely.
constexpr std::uint64_t kMaxLimitSecs = 100ull * 366 * 24 * 3600;

void run_watchdog(const WatchdogArgs& a, Clock::time_point started, std::uint64_t stamp) {
  auto t = timing();
  auto aborted = [&] { return a.aborted_flag->load(); };
  // A limit of 0 next to a set one is off; the watchdog only runs when one is set.
  auto reached = [](Clock::duration elapsed, std::uint64_t limit) {
    const auto secs = static_cast<std::int64_t>(std::min(limit, kMaxLimitSecs));
    return limit != 0 && elapsed >= std::chrono::seconds(secs);
  };
  // Both limits are counted on the steady clock: differences of the system clock would end an
  // agent at once when the clock is set forwards (or after NTP corrects it), and never while it
  // stays behind a clock set backwards. The activity stamp holds Unix seconds for its other
  // readers; here only its change counts, as the moment the agent was last active.
  Clock::time_point active_at = started;
  for (;;) {
    if (aborted()) return;
    std::this_thread::sleep_for(t->watchdog_tick);
    if (aborted()) return;
    const Clock::time_point now = steady_now();
    if (const std::uint64_t seen = a.last_activity->load(); seen != stamp) {
      stamp = seen;
      active_at = now;
    }
    if (reached(now - active_at, a.idle_timeout_secs) || reached(now - started, a.max_duration_secs)) break;
  }
  if (aborted()) return;
  a.timed_out_flag->store(true);
  if (!a.child) return;
  observability::log::warn(kPtyLogTarget, "PTY session timed out, sending SIGTERM", {{"session_id", a.session_id}, {"pgid", a.child->pid()}});
  a.child->signal_group(platform::GroupSignal::Terminate);
  for (std::uint32_t i = 0; i < t->watchdog_grace_ticks; ++i) {
    if (aborted()) return;
    std::this_thread::sleep_for(t->watchdog_tick);
  }
  if (aborted()) return;
  observability::log::warn(kPtyLogTarget, "PTY session did not exit after SIGTERM, sending SIGKILL",
            {{"session_id", a.session_id}, {"pgid", a.child->pid()}});
  a.child->signal_group(platform::GroupSignal::Kill);
}

}  // namespace

Status abort_session(PtySession& session) {
  if (session.status != PtySessionStatus::Running) return ok();
  session.aborted_flag->store(true);
  if (session.pid && session.killer) {
    session.killer->signal_group(platform::GroupSignal::Terminate);
    arm_delayed_kill(session.killer, timing()->abort_kill_delay);
  }
  session.status = PtySessionStatus::Failed;
  return ok();
}

void terminate_all_sessions_now(PtyManager& manager) {
  std::vector<std::shared_ptr<platform::ChildProcess>> children;
  for (auto& [_, session] : manager.sessions) {
    if (session.status == PtySessionStatus::Running) {
      session.aborted_flag->store(true);
      session.status = PtySessionStatus::Failed;
    }
    // Aborted earlier but still in its grace period: it ends now as well.
    if (session.killer && !session.killer->reaped()) children.push_back(session.killer);
  }
  platform::terminate_groups_now(children, timing()->exit_grace);
}

void abort_all_for_switch(PtyManager& manager) {
  for (auto& [_, session] : manager.sessions) (void)abort_session(session);
  manager.sessions.clear();
  ++manager.generation;
}

void wait_for_readers_to_finish(platform::Guarded<PtyManager>& registry) {
  auto deadline = Clock::now() + timing()->exit_reader_wait;
  for (;;) {
    {
      auto access = registry.lock();
      if (access.poisoned()) return;
      bool pending = false;
      for (const auto& [_, s] : access->sessions) pending = pending || s.killer != nullptr;
      if (!pending) return;
    }
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(kReaderPollInterval);
  }
}

Status spawn_timeout_watchdog(WatchdogArgs args) {
  // Taken here, not on the new thread: the session starts now, however late the thread runs.
  const Clock::time_point started = steady_now();
  const std::uint64_t stamp = args.last_activity->load();
  try {
    std::thread([args = std::move(args), started, stamp] { run_watchdog(args, started, stamp); }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return ok();
}

}  // namespace quorvel::state
