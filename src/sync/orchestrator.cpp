/*
 * Runs one project's sync loop in passes on the blocking pool and gives its owner a handle to it.
 * The handle pushes requests into LoopRunner's queue; a pass takes them in order, runs the timer
 * work that is due, then arms the timer and ends. `mu_` guards the queue and the scheduling flags
 * but is not held while the loop works, so a push never waits for git. The handle and the loop
 * share the status, the halt flag and the auto-push flag.
 */
#include "sync/orchestrator.hpp"

#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "observability/log.hpp"

namespace quorvel::sync::orchestrator {

namespace fs = std::filesystem;

// The loop's request channel and its scheduling: requests wait in an unbounded queue; one pass at
// a time runs on the blocking pool, handling every queued request and every due timer step, and
// then sleeps on the timer until the next wake-up or request.
class LoopRunner : public std::enable_shared_from_this<LoopRunner> {
 public:
  LoopRunner(platform::Runtime& runtime, std::unique_ptr<OrchestratorLoop> loop)
      : runtime_(runtime), timer_(runtime.io()), loop_(std::move(loop)) {}

  // Separate from the constructor because scheduling calls shared_from_this, which needs a
  // shared_ptr that already owns the runner.
  void begin() {
    std::lock_guard lk(mu_);
    schedule_locked();
  }

  Status push(SyncRequest request) {
    std::lock_guard lk(mu_);
    if (stopped_ || sender_closed_) return fail(kChannelClosed);
    queue_.push_back(std::move(request));
    // If a pass is already scheduled or running, it finds the request on its next turn; a second
    // one would run the loop concurrently.
    if (!scheduled_) schedule_locked();
    return ok();
  }

  // The handle lets go: the loop drains what is queued and stops.
  void close_sender() {
    std::lock_guard lk(mu_);
    if (sender_closed_) return;
    sender_closed_ = true;
    // A sleeping loop has to be woken to notice the closure; a running pass sees it once the queue
    // is empty.
    if (!scheduled_ && !stopped_) schedule_locked();
  }

  // Drops the waiting pulls and pushes; the request being handled is not among them.
  unsigned drop_waiting_pulls_and_pushes() {
    std::lock_guard lk(mu_);
    const auto before = queue_.size();
    std::erase_if(queue_, [](const SyncRequest& r) {
      return r.kind == SyncRequest::Kind::Pull || r.kind == SyncRequest::Kind::Push;
    });
    return static_cast<unsigned>(before - queue_.size());
  }

  // Nothing queued is handled any more; the pass stops after the step it is in.
  void halt() {
    std::lock_guard lk(mu_);
    queue_.clear();
    sender_closed_ = true;
    if (!scheduled_ && !stopped_) schedule_locked();
  }

  bool wait_stopped(std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    return stopped_cv_.wait_for(lk, timeout, [&] { return stopped_; });
  }

 private:
  // Call with `mu_` held. The flag is set before the job is posted, which keeps passes to one at a
  // time, and the captured pointer keeps the runner alive after its handle is gone.
  void schedule_locked() {
    scheduled_ = true;
    timer_.cancel();
    auto self = shared_from_this();
    runtime_.post_blocking([self] { self->pass(); });
  }

  void stop_locked() {
    stopped_ = true;
    scheduled_ = false;
    queue_.clear();
    timer_.cancel();
    stopped_cv_.notify_all();
  }

  // One unit of work, kept from taking the loop down with it.
  template <class F>
  bool guarded_step(F&& step) {
    try {
      return step();
    } catch (...) {
      observability::log::error(kLogTarget, "sync orchestrator step failed",
                 {{"error", platform::describe_exception(std::current_exception())}});
      // True means "carry on", so a failed start or request does not stop the loop; only a step
      // that returns false does.
      return true;
    }
  }

  void pass() {
    if (!started_) {
      // Set before the call, so that a start that throws is not run again by a later pass.
      started_ = true;
      if (!guarded_step([&] { return loop_->start(); })) {
        std::lock_guard lk(mu_);
        stop_locked();
        return;
      }
    }
    for (;;) {
      std::optional<SyncRequest> request;
      {
        std::lock_guard lk(mu_);
        if (stopped_) return;
        // The order matters: queued requests come before the closure check, so closing still
        // drains them, and both come before timer work. With none of the three cases met, the
        // wake-up is due and `request` stays empty.
        if (!queue_.empty()) {
          request = std::move(queue_.front());
          queue_.pop_front();
        } else if (sender_closed_) {
          stop_locked();  // every sender gone: stop without flushing
          return;
        } else if (std::chrono::steady_clock::now() < loop_->wake_instant()) {
          // Cleared under the same lock as the queue check: a push is either seen here or finds
          // the flag false and schedules a pass, so no request is left waiting for the timer.
          scheduled_ = false;
          arm_timer_locked(loop_->wake_instant());
          return;
        }
      }
      if (request) {
        if (!guarded_step([&] { return loop_->handle(*request); })) {
          std::lock_guard lk(mu_);
          stop_locked();
          return;
        }
      } else {
        guarded_step([&] {
          loop_->timer_work();
          return true;
        });
      }
    }
  }

  void arm_timer_locked(SteadyTime wake) {
    timer_.expires_at(wake);
    // A weak pointer, so the timer held by the runner does not in turn keep the runner alive.
    std::weak_ptr<LoopRunner> weak = shared_from_this();
    timer_.async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled: a request or a stop came first
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lk(self->mu_);
      // Cancelling cannot recall a handler that is already queued as expired, so the flags are
      // checked again before a pass is scheduled.
      if (!self->scheduled_ && !self->stopped_) self->schedule_locked();
    });
  }

  platform::Runtime& runtime_;
  std::mutex mu_;
  std::condition_variable stopped_cv_;
  std::deque<SyncRequest> queue_;
  bool scheduled_ = false;
  bool sender_closed_ = false;
  bool stopped_ = false;
  bool started_ = false;  // touched only by the pass
  boost::asio::steady_timer timer_;
  std::unique_ptr<OrchestratorLoop> loop_;
};

std::unique_ptr<SyncOrchestrator> SyncOrchestrator::spawn(platform::Runtime& runtime, fs::path repo,
                                                          fs::path quorvel_dir, std::optional<std::string> base,
                                                          SyncOrchestratorConfig config, InFlightCount in_flight,
                                                          LoopEnvironment env) {
  // The handle and the loop share this flag, so a missing one is created, switched off, before
  // either copies it.
  if (!config.auto_push) config.auto_push = std::make_shared<std::atomic<bool>>(false);
  SyncContext ctx;
  ctx.repo = std::move(repo);
  ctx.quorvel_dir = std::move(quorvel_dir);
  ctx.status = std::make_shared<SharedStatus>(initial_snapshot(ctx.quorvel_dir, base));
  ctx.emit = env.emit;
  ctx.now = env.now;
  ctx.lock_timing = env.lock_timing;
  ctx.remote_timeout = env.remote_timeout;
  ctx.probe_deadline = env.probe_deadline;

  std::unique_ptr<SyncOrchestrator> handle(new SyncOrchestrator());
  // These copies must be taken before `ctx`, `config` and `env` are moved into the loop below.
  handle->status_ = ctx.status;
  handle->auto_push_ = config.auto_push;
  handle->now_ = env.now;
  handle->halted_ = ctx.halted;
  auto loop = std::make_unique<OrchestratorLoop>(std::move(ctx), std::move(base), std::move(config),
                                                 std::move(in_flight), std::move(env));
  handle->runner_ = std::make_shared<LoopRunner>(runtime, std::move(loop));
  handle->runner_->begin();
  return handle;
}

SyncOrchestrator::~SyncOrchestrator() {
  // Does not wait: the scheduled pass owns the runner and finishes the queue after the handle is
  // gone.
  if (runner_) runner_->close_sender();
}

Status SyncOrchestrator::send(SyncRequest request) {
  if (!runner_) return fail(kChannelClosed);
  return runner_->push(std::move(request));
}

void SyncOrchestrator::snooze_push_nudge(std::int64_t length) {
  using namespace std::chrono;
  // Timestamps are compared at nanosecond precision, which ends in April 2262: a longer snooze
  // ends at the start of that year.
  static const util::SysTime kLatest{sys_days{year{2262} / January / 1}};
  const util::SysTime now = now_ ? now_() : util::now();
  const auto room = duration_cast<std::chrono::seconds>(kLatest - now).count();
  // The length is compared with the room left before it is added, since a huge value would
  // overflow the sum. A negative length counts as 0 and ends the snooze now.
  const util::SysTime until = length >= room ? kLatest : now + std::chrono::seconds(std::max<std::int64_t>(length, 0));
  update_status(*status_, [&](state::SyncStateSnapshot& s) {
    s.push_nudge_snoozed_until = readiness::iso_seconds(until);
    s.push_overdue_since = std::nullopt;
  });
}

state::SyncStateSnapshot SyncOrchestrator::current_state() {
  auto access = status_->lock();
  return *access;
}

CancelReport SyncOrchestrator::cancel_waiting() {
  CancelReport report;
  // Drop first, then read the status: a request already taken from the queue is not cancelled,
  // only reported as running.
  if (runner_) report.cancelled = runner_->drop_waiting_pulls_and_pushes();
  report.running = current_state().syncing;
  return report;
}

void SyncOrchestrator::shutdown() {
  if (!runner_) return;
  (void)runner_->push(SyncRequest::shutdown());
  // Closing must follow the push, which would otherwise be refused. Requests queued earlier are
  // still handled before the shutdown.
  runner_->close_sender();
}

void SyncOrchestrator::abort() {
  // The flag goes up before the queue is cleared, so work in progress can notice the halt at its
  // next check.
  halted_->store(true);
  if (runner_) runner_->halt();
}

bool SyncOrchestrator::wait_stopped(std::chrono::milliseconds timeout) {
  return !runner_ || runner_->wait_stopped(timeout);
}

std::function<bool(std::chrono::milliseconds)> SyncOrchestrator::stop_watch() const {
  // Captures the runner and not `this`, so the watch can still be used after the handle is
  // destroyed.
  return [runner = runner_](std::chrono::milliseconds timeout) { return !runner || runner->wait_stopped(timeout); };
}

}  // namespace quorvel::sync::orchestrator
