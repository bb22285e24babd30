#pragma once

// The event-stream sessions of one server. Each GET /sse opens a session: an id, whether it
// connected with role "agent", and a bounded queue of responses that its stream writes out in
// order. A response for a full queue waits for room on its own; no lock is held while it waits,
// so a stalled client holds up only the POSTs that answer to it. When the stream closes, the
// session leaves the registry, waiting deliveries are dropped and the calls it started are
// abandoned.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mcp/tools/call.hpp"

namespace quorvel::mcp::protocol {

inline constexpr std::size_t kSessionQueueCapacity = 64;

class SseSession {
 public:
  SseSession(std::string id, bool agent) : id_(std::move(id)), agent_(agent) {}

  const std::string& id() const { return id_; }
  bool agent() const { return agent_; }

  // Queues one response line. `then(true)` runs once it is queued (at once while there is room),
  // `then(false)` when the stream has gone first.
  void deliver(std::string line, std::function<void(bool)> then);

  // The stream side: `wake` runs (on the delivering thread) whenever a line is queued; `take`
  // hands out the next line, which frees its place for a waiting delivery.
  void set_wake(std::function<void()> wake);
  std::optional<std::string> take();
  // Runs once when the session closes (the stream ends its connection then).
  void set_on_close(std::function<void()> on_close);

  // A call started on this session: it is abandoned when the session closes.
  void track(const std::shared_ptr<tools::CallCancel>& cancel);

  // Ends the session: queued and waiting lines are dropped and tracked calls abandoned.
  void close();
  bool closed() const;

 private:
  const std::string id_;
  const bool agent_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::deque<std::string> queue_;
  std::deque<std::pair<std::string, std::function<void(bool)>>> waiting_;
  std::function<void()> wake_;
  std::function<void()> on_close_;
  std::vector<std::weak_ptr<tools::CallCancel>> calls_;
};

class SessionRegistry {
 public:
  // A new session with a fresh lower-case ULID as its id.
  std::shared_ptr<SseSession> open(bool agent);
  std::shared_ptr<SseSession> find(const std::string& id) const;
  // Removes the entry and closes the session.
  void close(const std::string& id);
  // Closes every session (server shutdown).
  void close_all();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<SseSession>> sessions_;
};

}  // namespace quorvel::mcp::protocol
