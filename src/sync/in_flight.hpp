#pragma once

// The count of state writes in progress. The background sync commits no artifacts while it is
// above zero, so an agent's half-done write never lands in a commit. A guard holds one share.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace quorvel::sync::in_flight {

class StateWriteGuard {
 public:
  explicit StateWriteGuard(std::shared_ptr<std::atomic<std::uint32_t>> count) : count_(std::move(count)) {
    count_->fetch_add(1, std::memory_order_acq_rel);
  }
  StateWriteGuard(StateWriteGuard&& o) noexcept : count_(std::move(o.count_)) {}
  StateWriteGuard& operator=(StateWriteGuard&& o) noexcept {
    if (this != &o) {
      release();
      count_ = std::move(o.count_);
    }
    return *this;
  }
  StateWriteGuard(const StateWriteGuard&) = delete;
  StateWriteGuard& operator=(const StateWriteGuard&) = delete;
  ~StateWriteGuard() { release(); }

 private:
  void release() {
    if (count_) count_->fetch_sub(1, std::memory_order_acq_rel);
    count_.reset();
  }
  std::shared_ptr<std::atomic<std::uint32_t>> count_;
};

}  // namespace quorvel::sync::in_flight
