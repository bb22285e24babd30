/*
 * These tests cover running work on background threads, handing one value between threads, and a
 * lock that remembers a failure inside it. The runtime cases mostly send their result back through
 * a one-shot channel or a future, so a test waits for an answer and not for a fixed time. The
 * channel cases check each way an exchange can end: value, timeout, or one side gone. The lock
 * cases check exclusion and what later callers get after an exception.
 */
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using quorvel::Result;
using quorvel::platform::describe_exception;
using quorvel::platform::Guarded;
using quorvel::platform::make_oneshot;
using quorvel::platform::RecvError;
using quorvel::platform::Runtime;

// ---------------------------------------------------------------------------------------------
// Runtime

TEST(Runtime, SpawnedTasksRunOnTheTaskThreads) {
  Runtime rt(2, 2);
  auto [tx, rx] = make_oneshot<std::thread::id>();
  // Holding the sender in a `shared_ptr` keeps the closure copyable and lets its const call
  // operator still call `send`.
  rt.spawn([tx = std::make_shared<decltype(tx)>(std::move(tx))] { tx->send(std::this_thread::get_id()); });
  // The 30 seconds are only a ceiling that turns a lost task into a failure instead of a hang; the
  // wait ends when the value arrives.
  auto id = rx.wait_for(30s);
  ASSERT_TRUE(id.has_value());
  EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(Runtime, RunAfterWaitsAtLeastTheDelay) {
  Runtime rt(1, 1);
  auto [tx, rx] = make_oneshot<std::chrono::steady_clock::time_point>();
  auto start = std::chrono::steady_clock::now();
  // The clock is read inside the task, and `start` before scheduling, so slow delivery to this
  // thread cannot make a timer that fired early look right.
  rt.run_after(150ms, [tx = std::make_shared<decltype(tx)>(std::move(tx))] { tx->send(std::chrono::steady_clock::now()); });
  auto fired = rx.wait_for(30s);
  ASSERT_TRUE(fired.has_value());
  EXPECT_GE(*fired - start, 150ms);
}

// An error the body returns comes back unchanged, while an exception becomes an error value with a
// prefix. `get()` therefore yields a result in both cases and does not rethrow.
TEST(Runtime, SpawnBlockingCarriesTheValueOrTheEscapedException) {
  Runtime rt(1, 2);
  EXPECT_EQ(rt.spawn_blocking<int>([]() -> Result<int> { return 42; }).get(), Result<int>(42));
  EXPECT_EQ(rt.spawn_blocking<int>([]() -> Result<int> { return quorvel::fail("plain error"); }).get().error(),
            "plain error");

  struct Case {
    std::function<Result<int>()> body;
    const char* error;
  };
  const Case cases[] = {
      {[]() -> Result<int> { throw std::runtime_error("disk on fire"); }, "Background task panicked: disk on fire"},
      {[]() -> Result<int> { throw 7; }, "Background task panicked: unknown exception"},
  };
  for (const auto& c : cases) {
    auto r = rt.spawn_blocking<int>(c.body).get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  // The pool survives a failed task.
  EXPECT_TRUE(rt.spawn_blocking<void>([]() -> quorvel::Status { return {}; }).get().has_value());
}

TEST(Runtime, ATaskThatThrowsDoesNotStopTheTaskThread) {
  Runtime rt(1, 1);
  rt.spawn([] { throw std::runtime_error("task failed"); });
  rt.post_blocking([] { throw std::runtime_error("blocking task failed"); });
  auto [tx, rx] = make_oneshot<int>();
  auto sender = std::make_shared<decltype(tx)>(std::move(tx));
  // The value passes through both kinds of thread: the spawned task posts the send as blocking
  // work. The 1 arrives only if both still take work after the earlier throws.
  rt.spawn([sender, &rt] { rt.post_blocking([sender] { sender->send(1); }); });
  EXPECT_EQ(rx.wait_for(30s), 1);
}

TEST(Runtime, WorkAfterShutdownIsDroppedAndBlockingCallersAreAnswered) {
  Runtime rt(2, 2);
  rt.shutdown();
  rt.shutdown();  // twice is harmless

  std::atomic<bool> ran{false};
  rt.spawn([&] { ran = true; });
  rt.post_blocking([&] { ran = true; });
  rt.run_after(0ms, [&] { ran = true; });
  // Unlike the three calls above, this one has a caller waiting on a future, so dropping the work
  // silently would leave that caller stuck; it gets a cancellation error instead.
  auto r = rt.spawn_blocking<int>([&]() -> Result<int> {
    ran = true;
    return 1;
  });
  // Checking readiness first makes an unanswered future fail here, where `get()` would block
  // forever.
  ASSERT_EQ(r.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(r.get().error(), "Background task panicked: task was cancelled");
  EXPECT_FALSE(ran.load());
}

TEST(Runtime, ShutdownCancelsPendingTimers) {
  // The flag is declared outside the block so that it outlives the runtime whose timer refers to
  // it.
  std::atomic<bool> ran{false};
  {
    Runtime rt(1, 1);
    // With an hour's delay, a shutdown that waited for timers instead of cancelling them would
    // stall the test.
    rt.run_after(1h, [&] { ran = true; });
    rt.shutdown();
  }
  EXPECT_FALSE(ran.load());
}

TEST(Runtime, GlobalIsOneWorkingInstance) {
  EXPECT_EQ(&Runtime::global(), &Runtime::global());
  EXPECT_EQ(Runtime::global().spawn_blocking<int>([]() -> Result<int> { return 5; }).get(), Result<int>(5));
}

TEST(DescribeException, GivesTheTextOrUnknown) {
  EXPECT_EQ(describe_exception(std::make_exception_ptr(std::logic_error("bad state"))), "bad state");
  EXPECT_EQ(describe_exception(std::make_exception_ptr(3.5)), "unknown exception");
  // Rethrowing a null `exception_ptr` is not allowed, so null needs an answer of its own.
  EXPECT_EQ(describe_exception(nullptr), "unknown exception");
}

// ---------------------------------------------------------------------------------------------
// One-shot channel

TEST(OneShot, DeliversTheValueAcrossThreads) {
  auto [tx, rx] = make_oneshot<std::string>();
  std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("answer")); });
  EXPECT_EQ(rx.wait(), "answer");
  t.join();
}

TEST(OneShot, SenderDroppedWithoutSendingClosesTheChannel) {
  auto [tx, rx] = make_oneshot<int>();
  // The lambda does nothing but own the sender, which is destroyed unsent along with it.
  std::thread t([tx = std::move(tx)] {});
  t.join();
  EXPECT_EQ(rx.wait(), std::unexpected(RecvError::Closed));
  // Closed is lasting: asking again after `wait()` has reported it gives the same answer.
  EXPECT_EQ(rx.try_take(), std::unexpected(RecvError::Closed));
}

TEST(OneShot, SendFailsWhenTheReceiverIsGone) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_TRUE(tx.receiver_alive());
  { auto dropped = std::move(rx); }
  // The inner block moved the receiver into a local that died at its brace, which is how the
  // sender learns that nobody listens.
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, WaitForTimesOutWhileNothingArrives) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_EQ(rx.wait_for(20ms), std::unexpected(RecvError::TimedOut));
  // `try_take` also says TimedOut for "nothing yet", which keeps an open, empty channel apart from
  // a closed one.
  EXPECT_EQ(rx.try_take(), std::unexpected(RecvError::TimedOut));
  // Still usable afterwards.
  EXPECT_TRUE(tx.send(9));
  EXPECT_EQ(rx.wait_for(0ms), 9);
}

// The callback runs on the thread that sends, drops the sender or registers late, before that call
// returns, so a plain int can count the calls. It carries no outcome; `try_take` afterwards tells
// a value from a closed channel.
TEST(OneShot, OnReadyFiresOnceForAValueOrForTheSenderGoing) {
  {
    auto [tx, rx] = make_oneshot<int>();
    int calls = 0;
    rx.on_ready([&] { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(tx.send(3));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rx.try_take(), 3);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_TRUE(tx.send(4));
    int calls = 0;
    rx.on_ready([&] { ++calls; });  // already ready: called at once
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rx.try_take(), 4);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    int calls = 0;
    rx.on_ready([&] { ++calls; });
    { auto dropped = std::move(tx); }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rx.try_take(), std::unexpected(RecvError::Closed));
  }
}

// ---------------------------------------------------------------------------------------------
// Guarded

TEST(Guarded, WithRunsUnderTheLockAndReturnsTheValue) {
  Guarded<int> g(1);
  EXPECT_EQ(g.with("counter", [](int& v) { return ++v; }), Result<int>(2));
  EXPECT_TRUE(g.with("counter", [](int& v) { v = 10; }).has_value());
  EXPECT_EQ(*g.lock(), 10);
  EXPECT_FALSE(g.is_poisoned());
}

TEST(Guarded, AnExceptionEscapingWithPoisonsTheLock) {
  Guarded<std::string> g("before");
  // The exception still reaches the caller, and the half-written value is not rolled back, which
  // is why the lock is marked poisoned.
  EXPECT_THROW(g.with("repo_path", [](std::string& v) {
    v = "half-done";
    throw std::runtime_error("failed inside");
  }),
               std::runtime_error);
  EXPECT_TRUE(g.is_poisoned());

  bool ran = false;
  // A poisoned lock makes `with` return an error without running the function. The name passed in
  // serves the message: "repo_path" gives "Failed to lock repo_path: ...".
  auto r = g.with("repo_path", [&](std::string&) { ran = true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to lock repo_path: poisoned lock: another task failed inside");
  EXPECT_FALSE(ran);

  // Taking the lock directly still gives access, and says so.
  auto access = g.lock();
  EXPECT_TRUE(access.poisoned());
  EXPECT_EQ(*access, "half-done");
}

TEST(Guarded, SerialisesConcurrentTakers) {
  Guarded<long> g(0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // The lock is taken anew for every increment, so the threads contend throughout. Eight
      // threads of 10000 increments must give exactly 80000; unguarded increments could be lost.
      for (int j = 0; j < 10000; ++j) (void)g.with("total", [](long& v) { ++v; });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(*g.lock(), 80000);
}
