#pragma once

// The asynchronous runtime shared by the whole process: a few Asio threads for tasks and timers,
// a pool for blocking work (files, git, child processes), one-shot reply channels and a lock
// wrapper that remembers when an exception escaped while it was held.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::platform {

// ---------------------------------------------------------------------------------------------
// Runtime (its Asio machinery stays in runtime.cpp: this header is included almost everywhere)

class Runtime {
 public:
  // The process-wide runtime, started on first use with `default_threads()` task threads.
  static Runtime& global();

  explicit Runtime(unsigned task_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();

  // Runs `fn` as a detached task on the task threads.
  void spawn(std::function<void()> fn);

  // Runs `fn` on the blocking pool. The future holds its value, or the error
  // "Background task panicked: {}" when an exception escaped it.
  template <class T>
  std::future<Result<T>> spawn_blocking(std::function<Result<T>()> fn);

  // Runs `fn` once after `delay` on the task threads.
  void run_after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Runs `fn` on the blocking pool, detached. `fn` must not let exceptions escape.
  void post_blocking(std::function<void()> fn);

  // Stops the threads and waits for the ones running work; queued work never runs. Work posted
  // afterwards is dropped; a `spawn_blocking` future then answers "Background task panicked: task
  // was cancelled" (so does queued work when the runtime is destroyed).
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The text of an escaped exception, as carried by "Background task panicked: {}".
std::string describe_exception(std::exception_ptr e);

template <class T>
std::future<Result<T>> Runtime::spawn_blocking(std::function<Result<T>()> fn) {
  // Work dropped before it ran (the runtime stopped) still answers, so a waiter never meets a
  // broken promise.
  struct Reply {
    std::promise<Result<T>> promise;
    bool answered = false;
    ~Reply() {
      if (!answered) promise.set_value(fail("Background task panicked: task was cancelled"));
    }
  };
  auto reply = std::make_shared<Reply>();
  auto future = reply->promise.get_future();
  post_blocking([reply, fn = std::move(fn)]() mutable {
    reply->answered = true;
    try {
      reply->promise.set_value(fn());
    } catch (...) {
      reply->promise.set_value(fail("Background task panicked: " + describe_exception(std::current_exception())));
    }
  });
  return future;
}

// ---------------------------------------------------------------------------------------------
// One-shot reply channel: one value from one sender to one receiver. The receiver learns when
// the sender went away without sending; the sender learns when the receiver is gone.

enum class RecvError { Closed, TimedOut };

namespace detail {
template <class T>
struct OneShotShared {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> on_ready;  // called once when a value arrives or the sender goes away
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotShared<T>> s) : s_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Delivers the value. Returns false (and keeps nothing) when the receiver has been dropped.
  bool send(T value) {
    if (!s_) return false;
    std::function<void()> notify;
    {
      std::lock_guard lk(s_->mu);
      if (!s_->receiver_alive) {
        s_->sender_alive = false;
        s_.reset();
        return false;
      }
      s_->value = std::move(value);
      s_->sender_alive = false;
      notify = std::move(s_->on_ready);
    }
    s_->cv.notify_all();
    if (notify) notify();
    s_.reset();
    return true;
  }

  bool receiver_alive() const {
    if (!s_) return false;
    std::lock_guard lk(s_->mu);
    return s_->receiver_alive;
  }

 private:
  void close() {
    if (!s_) return;
    std::function<void()> notify;
    {
      std::lock_guard lk(s_->mu);
      s_->sender_alive = false;
      notify = std::move(s_->on_ready);
    }
    s_->cv.notify_all();
    if (notify) notify();
    s_.reset();
  }
  std::shared_ptr<detail::OneShotShared<T>> s_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotShared<T>> s) : s_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotReceiver() { drop(); }

  // Blocks until the value arrives or the sender is gone.
  std::expected<T, RecvError> wait() { return wait_until(std::nullopt); }

  std::expected<T, RecvError> wait_for(std::chrono::milliseconds timeout) {
    return wait_until(std::chrono::steady_clock::now() + timeout);
  }

  // Calls `fn` (on the sender's thread, or at once) when a value is ready or the sender is gone;
  // the waiter then calls `try_take`. For waiting on the asynchronous runtime without a thread.
  void on_ready(std::function<void()> fn) {
    bool now = false;
    {
      std::lock_guard lk(s_->mu);
      if (s_->value || !s_->sender_alive)
        now = true;
      else
        s_->on_ready = std::move(fn);
    }
    if (now) fn();
  }

  // The value if it has arrived; Closed when the sender went away; TimedOut while still pending.
  std::expected<T, RecvError> try_take() {
    std::lock_guard lk(s_->mu);
    if (s_->value) {
      T v = std::move(*s_->value);
      s_->value.reset();
      return v;
    }
    if (!s_->sender_alive) return std::unexpected(RecvError::Closed);
    return std::unexpected(RecvError::TimedOut);
  }

 private:
  std::expected<T, RecvError> wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lk(s_->mu);
    auto ready = [&] { return s_->value.has_value() || !s_->sender_alive; };
    if (deadline) {
      if (!s_->cv.wait_until(lk, *deadline, ready)) return std::unexpected(RecvError::TimedOut);
    } else {
      s_->cv.wait(lk, ready);
    }
    if (s_->value) {
      T v = std::move(*s_->value);
      s_->value.reset();
      return v;
    }
    return std::unexpected(RecvError::Closed);
  }
  void drop() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    s_->receiver_alive = false;
    s_->on_ready = nullptr;
  }
  std::shared_ptr<detail::OneShotShared<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneShotShared<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

// ---------------------------------------------------------------------------------------------
// A value behind its own mutex. C++ has no lock poisoning; the one case that maps is an exception
// escaping while the lock is held, which `with` records so later takers are told.

inline constexpr const char* kPoisonedLockCause = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Access {
   public:
    Access(std::unique_lock<std::mutex> lk, T& v, bool poisoned) : lk_(std::move(lk)), v_(&v), poisoned_(poisoned) {}
    T& operator*() { return *v_; }
    T* operator->() { return v_; }
    bool poisoned() const { return poisoned_; }

   private:
    std::unique_lock<std::mutex> lk_;
    T* v_;
    bool poisoned_;
  };

  // Takes the lock; the access says whether an earlier holder failed inside.
  Access lock() {
    std::unique_lock lk(mu_);
    return Access(std::move(lk), value_, poisoned_);
  }

  // Runs `fn(T&)` under the lock. When the lock is poisoned, returns
  // "Failed to lock <field>: poisoned lock: another task failed inside" without running `fn`.
  // An exception escaping `fn` poisons the lock and propagates.
  template <class F>
  auto with(const char* field, F&& fn) -> Result<std::invoke_result_t<F, T&>> {
    std::unique_lock lk(mu_);
    if (poisoned_) return fail(std::string("Failed to lock ") + field + ": " + kPoisonedLockCause);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
        fn(value_);
        return {};
      } else {
        return fn(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // For tests and for owners that detect a failure themselves.
  void poison() {
    std::lock_guard lk(mu_);
    poisoned_ = true;
  }
  bool is_poisoned() {
    std::lock_guard lk(mu_);
    return poisoned_;
  }

 private:
  std::mutex mu_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace quorvel::platform
