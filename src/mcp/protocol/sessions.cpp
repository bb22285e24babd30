/*
 * Queues response lines for event streams and keeps the registry that finds a session by id. A
 * line goes from deliver into queue_, by way of waiting_ when that is full, and leaves through
 * take on the stream's side. Each object guards its state with its own mutex and runs callbacks
 * after releasing it, because a callback may come back into the same object and the mutex is not
 * recursive. Once closed_ is set it is never reset.
 */
#include "mcp/protocol/sessions.hpp"

#include <algorithm>

#include "util/ulid.hpp"

namespace quorvel::mcp::protocol {

// After the locked block an empty wake means closed, which is why a session without a stream gets
// a do-nothing function. New lines cannot overtake waiting ones: take refills the queue under the
// same lock, so the queue stays full while anything waits.
void SseSession::deliver(std::string line, std::function<void(bool)> then) {
  std::function<void()> wake;
  {
    std::lock_guard lk(mu_);
    if (closed_) {
      wake = nullptr;
    } else if (queue_.size() >= kSessionQueueCapacity) {
      waiting_.emplace_back(std::move(line), std::move(then));
      return;
    } else {
      queue_.push_back(std::move(line));
      if (wake_) wake = wake_;
      else wake = [] {};  // the stream picks it up once it attaches
    }
  }
  if (!wake) {
    then(false);
    return;
  }
  wake();
  then(true);
}

void SseSession::set_wake(std::function<void()> wake) {
  bool pending = false;
  {
    std::lock_guard lk(mu_);
    wake_ = std::move(wake);
    // Lines queued before a wake was set ran only the do-nothing one, so the backlog is signalled
    // here, once for however many lines it holds.
    pending = !queue_.empty();
  }
  if (pending && wake_) wake_();
}

std::optional<std::string> SseSession::take() {
  std::function<void(bool)> admitted;
  std::optional<std::string> line;
  {
    std::lock_guard lk(mu_);
    if (closed_ || queue_.empty()) return std::nullopt;
    line = std::move(queue_.front());
    queue_.pop_front();
    // With 64 queued and 2 waiting, one take leaves 64 queued and 1 waiting. The line moved up
    // triggers no wake, so the stream has to go on taking until it gets nullopt.
    if (!waiting_.empty()) {
      queue_.push_back(std::move(waiting_.front().first));
      admitted = std::move(waiting_.front().second);
      waiting_.pop_front();
    }
  }
  if (admitted) admitted(true);
  return line;
}

void SseSession::set_on_close(std::function<void()> on_close) {
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      on_close_ = std::move(on_close);
      return;
    }
  }
  // Registered too late for close() to run it, so it runs here, on the caller's thread.
  on_close();
}

void SseSession::track(const std::shared_ptr<tools::CallCancel>& cancel) {
  bool already_closed = false;
  {
    std::lock_guard lk(mu_);
    already_closed = closed_;
    if (!already_closed) {
      // Pruning on each new call keeps the list from growing over a long session.
      std::erase_if(calls_, [](const auto& w) { return w.expired(); });
      calls_.push_back(cancel);
    }
  }
  if (already_closed) cancel->cancel();
}

void SseSession::close() {
  std::deque<std::pair<std::string, std::function<void(bool)>>> dropped;
  std::vector<std::weak_ptr<tools::CallCancel>> calls;
  std::function<void()> on_close;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    // Taken out under the lock, so a waiting delivery is answered by either take or close, not by
    // both.
    dropped.swap(waiting_);
    calls.swap(calls_);
    wake_ = nullptr;
    on_close = std::move(on_close_);
  }
  if (on_close) on_close();
  for (auto& [_, then] : dropped) then(false);
  for (auto& weak : calls)
    if (auto cancel = weak.lock()) cancel->cancel();
}

bool SseSession::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::shared_ptr<SseSession> SessionRegistry::open(bool agent) {
  auto session = std::make_shared<SseSession>(util::new_ulid_lower(), agent);
  std::lock_guard lk(mu_);
  sessions_.emplace(session->id(), session);
  return session;
}

// The returned pointer stays valid if the session is closed meanwhile; deliver then reports false.
std::shared_ptr<SseSession> SessionRegistry::find(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void SessionRegistry::close(const std::string& id) {
  std::shared_ptr<SseSession> session;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    // Taken out before the erase and closed after unlocking, so an on_close callback may call this
    // method again; it then finds no entry and returns.
    session = std::move(it->second);
    sessions_.erase(it);
  }
  session->close();
}

void SessionRegistry::close_all() {
  std::unordered_map<std::string, std::shared_ptr<SseSession>> all;
  {
    std::lock_guard lk(mu_);
    // A session opened after this swap is not closed by this call.
    all.swap(sessions_);
  }
  for (auto& [_, session] : all) session->close();
}

std::size_t SessionRegistry::size() const {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

}  // namespace quorvel::mcp::protocol
