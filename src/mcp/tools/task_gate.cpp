/*
 * Lets one call at a time hold a key and queues later ones in arrival order. acquire grants a free
 * key at once or queues the callback, release hands the turn to the front waiter, and a cancelled
 * waiter goes out through leave. Callbacks run outside the mutex, so they may call the gate again.
 */
#include "mcp/tools/task_gate.hpp"

#include <algorithm>

namespace quorvel::mcp::tools {

TaskGates& TaskGates::global() {
  static TaskGates* gates = new TaskGates();  // outlives calls still running at exit
  return *gates;
}

void TaskGates::acquire(const void* key, const std::shared_ptr<CallCancel>& cancel,
                        std::function<void(bool)> on_turn) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lk(mu_);
    Line& line = lines_[key];
    if (!line.held) {
      line.held = true;
      waiter.reset();
    } else {
      waiter->on_turn = std::move(on_turn);
      waiter->cancel = cancel;
      line.waiting.push_back(waiter);
    }
  }
  if (!waiter) {
    on_turn(true);
    return;
  }
  // Subscribed outside the gate's mutex: an already cancelled call runs the callback at once.
  std::weak_ptr<Waiter> weak = waiter;
  auto id = cancel->on_cancel([this, key, weak] {
    if (auto w = weak.lock()) leave(key, w);
  });
  std::lock_guard lk(mu_);
  waiter->subscription = id;
}

void TaskGates::leave(const void* key, const std::shared_ptr<Waiter>& waiter) {
  std::function<void(bool)> told;
  {
    std::lock_guard lk(mu_);
    auto it = lines_.find(key);
    if (it == lines_.end()) return;
    auto& waiting = it->second.waiting;
    auto pos = std::find(waiting.begin(), waiting.end(), waiter);
    if (pos == waiting.end()) return;  // its turn has come already: it releases as usual
    waiting.erase(pos);
    told = std::move(waiter->on_turn);
  }
  if (told) told(false);
}

void TaskGates::release(const void* key) {
  std::shared_ptr<Waiter> next;
  std::uint64_t subscription = 0;
  {
    std::lock_guard lk(mu_);
    auto it = lines_.find(key);
    if (it == lines_.end()) return;
    Line& line = it->second;
    if (line.waiting.empty()) {
      // A line exists only while its key is held, so erasing it is what frees the key.
      lines_.erase(it);
      return;
    }
    // held stays true through the handover, so a newcomer cannot slip in ahead of this waiter.
    next = std::move(line.waiting.front());
    line.waiting.pop_front();
    subscription = next->subscription;
  }
  // The id is still 0 if the turn came before acquire stored it; a later cancel then finds the
  // waiter no longer queued and does nothing.
  if (next->cancel && subscription) next->cancel->forget(subscription);
  if (auto on_turn = std::move(next->on_turn)) on_turn(true);
}

std::size_t TaskGates::queued(const void* key) {
  std::lock_guard lk(mu_);
  auto it = lines_.find(key);
  if (it == lines_.end()) return 0;
  return it->second.waiting.size() + (it->second.held ? 1 : 0);
}

}  // namespace quorvel::mcp::tools
