#include "state/timing.hpp"

#include <atomic>
#include <mutex>

namespace quorvel::state {

namespace {

std::mutex& timing_mutex() {
  static std::mutex mu;
  return mu;
}

// Never destroyed: an agent's watchdog, a detached thread, reads the timing at each tick, also
// while the program's statics are torn down at exit.
std::shared_ptr<const Timing>& timing_slot() {
  static auto& slot = *new std::shared_ptr<const Timing>(std::make_shared<const Timing>());
  return slot;
}

}  // namespace

std::shared_ptr<const Timing> timing() {
  std::lock_guard lk(timing_mutex());
  return timing_slot();
}

std::shared_ptr<const Timing> set_timing(Timing t) {
  std::lock_guard lk(timing_mutex());
  auto previous = timing_slot();
  timing_slot() = std::make_shared<const Timing>(std::move(t));
  return previous;
}

std::uint64_t now_unix_seconds() {
  auto t = timing();
  if (t->unix_seconds) return t->unix_seconds();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

std::chrono::steady_clock::time_point steady_now() {
  auto t = timing();
  return t->steady_now ? t->steady_now() : std::chrono::steady_clock::now();
}

}  // namespace quorvel::state
