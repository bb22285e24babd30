#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace quorvel::state {

// The running MCP server as the application state keeps it. Destroying the handle tells that
// server to stop, so replacing or clearing the stored handle stops the old server.
class McpServerHandle {
 public:
  McpServerHandle(std::string token, std::uint16_t port, std::function<void()> shutdown)
      : token_(std::move(token)), port_(port), shutdown_(std::move(shutdown)) {}
  McpServerHandle(McpServerHandle&& o) noexcept
      : token_(std::move(o.token_)), port_(o.port_), shutdown_(std::exchange(o.shutdown_, nullptr)) {}
  McpServerHandle& operator=(McpServerHandle&& o) noexcept {
    if (this != &o) {
      if (shutdown_) shutdown_();
      token_ = std::move(o.token_);
      port_ = o.port_;
      shutdown_ = std::exchange(o.shutdown_, nullptr);
    }
    return *this;
  }
  ~McpServerHandle() {
    if (shutdown_) shutdown_();
  }

  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }

 private:
  std::string token_;
  std::uint16_t port_;
  std::function<void()> shutdown_;
};

}  // namespace quorvel::state
