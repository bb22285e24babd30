#include "platform/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>

#include "observability/log.hpp"

namespace quorvel::platform {

namespace {

constexpr const char* kTarget = "quorvel::runtime";

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

struct Runtime::Impl {
  Impl(unsigned task_threads, unsigned blocking_threads)
      : io_(static_cast<int>(task_threads)), work_(boost::asio::make_work_guard(io_)), pool_(blocking_threads) {}

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  boost::asio::thread_pool pool_;
  std::mutex mu_;
  bool stopped_ = false;
};

Runtime& Runtime::global() {
  // Never destroyed: work still running at exit (a git call with its time limit, a blocked read)
  // must not hold up the end of the process in a static destructor. The exit path calls shutdown().
  static Runtime* runtime = new Runtime(std::clamp(cores() / 2, 2u, 4u), std::clamp(cores() * 2, 8u, 16u));
  return *runtime;
}

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(std::max(1u, task_threads), std::max(1u, blocking_threads))) {
  unsigned n = std::max(1u, task_threads);
  auto& threads_ = impl_->threads_;
  auto& io_ = impl_->io_;
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    threads_.emplace_back([&io_] {
      // A task that throws must not take a runtime thread down with it.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          observability::log::error(kTarget, "A task failed", {{"error", describe_exception(std::current_exception())}});
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

boost::asio::io_context& Runtime::io() { return impl_->io_; }

void Runtime::spawn(std::function<void()> fn) {
  std::lock_guard lk(impl_->mu_);
  if (impl_->stopped_) return;
  boost::asio::post(impl_->io_, std::move(fn));
}

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lk(impl_->mu_);
  if (impl_->stopped_) return;
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->io_, delay);
  timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) fn();  // cancelled at shutdown: dropped
  });
}

void Runtime::post_blocking(std::function<void()> fn) {
  std::lock_guard lk(impl_->mu_);
  if (impl_->stopped_) return;
  boost::asio::post(impl_->pool_, [fn = std::move(fn)] {
    // An escaping exception would end the process from inside the pool.
    try {
      fn();
    } catch (...) {
      observability::log::error(kTarget, "A blocking task failed", {{"error", describe_exception(std::current_exception())}});
    }
  });
}

void Runtime::shutdown() {
  {
    std::lock_guard lk(impl_->mu_);
    if (impl_->stopped_) return;
    impl_->stopped_ = true;
  }
  impl_->work_.reset();
  impl_->io_.stop();
  impl_->pool_.stop();
  for (auto& t : impl_->threads_) {
    if (!t.joinable()) continue;
    // Called from a task: that thread ends by itself once its task returns.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  impl_->pool_.join();
}

std::string describe_exception(std::exception_ptr e) {
  if (!e) return "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace quorvel::platform
