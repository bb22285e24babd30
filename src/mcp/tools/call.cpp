/*
 * Keeps a call's cancellation state behind one mutex: callbacks are registered, withdrawn by id,
 * or taken out together and run once.
 */
#include "mcp/tools/call.hpp"

#include <vector>

#include "platform/shell/shell.hpp"

namespace quorvel::mcp::tools {

bool CallCancel::cancelled() const {
  std::lock_guard lk(mu_);
  return cancelled_;
}

void CallCancel::cancel() {
  std::map<std::uint64_t, std::function<void()>> run;
  {
    std::lock_guard lk(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    // Taken out under the lock but run after it, so a callback may call `forget` without deadlock;
    // `forget` cannot stop one already taken.
    run.swap(callbacks_);
  }
  for (auto& [_, fn] : run) fn();
}

std::uint64_t CallCancel::on_cancel(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!cancelled_) {
      std::uint64_t id = next_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  // Ids start at 1, so `forget(0)` removes nothing.
  return 0;
}

void CallCancel::forget(std::uint64_t id) {
  std::lock_guard lk(mu_);
  callbacks_.erase(id);
}

state::AppState& ToolCall::state() const { return app_->state(); }

}  // namespace quorvel::mcp::tools
