#pragma once

// What every connection of one server shares.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/protocol/methods.hpp"
#include "mcp/protocol/sessions.hpp"
#include "platform/shell/app_handle_fwd.hpp"

namespace quorvel::mcp::server {

class Connection {
 public:
  virtual ~Connection() = default;
  // The server stops: an idle connection closes now, a busy one after its answer.
  virtual void stop() = 0;
};

struct ServerCore {
  std::weak_ptr<platform::shell::AppHandle> app;  // the server never keeps the application alive
  std::string token;
  std::uint16_t port = 0;
  protocol::SessionRegistry sessions;
  protocol::RouteFinder find_route;
  std::atomic<bool> stopping{false};
  std::size_t max_connections = 0;
  std::chrono::milliseconds request_time{0};
  // Connections alive now: counted from accept until the connection object is gone.
  std::atomic<std::size_t> open_connections{0};

  void add_connection(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lk(mu_);
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    connections_.push_back(connection);
  }
  void stop_connections() {
    std::vector<std::weak_ptr<Connection>> all;
    {
      std::lock_guard lk(mu_);
      all.swap(connections_);
    }
    for (auto& weak : all)
      if (auto c = weak.lock()) c->stop();
  }

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Connection>> connections_;
};

}  // namespace quorvel::mcp::server
