#pragma once

#include <mutex>
#include <utility>

namespace quorvel::util {

// A process-wide value that start-up (or a test) replaces and any thread reads, always by copy,
// so a reader never holds the lock while it uses the value.
template <class T>
class SharedValue {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Puts `value` in place; the value it replaces.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quorvel::util
