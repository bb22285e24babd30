#include "mcp/server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "mcp/auth.hpp"
#include "mcp/server/connection.hpp"
#include "mcp/server/core.hpp"
#include "platform/runtime.hpp"
#include "platform/self_info.hpp"
#include "platform/shell/shell.hpp"
#include "project/port_file.hpp"
#include "state/app_state.hpp"

namespace quorvel::mcp {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Accepts connections until stopped; then closes the sessions and idle connections and lets the
// requests in progress finish.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, tcp::acceptor acceptor, std::shared_ptr<server::ServerCore> core)
      : io_(io), acceptor_(std::move(acceptor)), core_(std::move(core)), retry_(acceptor_.get_executor()) {}

  void accept() {
    acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (self->core_->stopping) return;
      if (ec) return self->retry_later();
      self->pause_ = std::chrono::milliseconds(0);
      if (self->core_->open_connections.load() >= self->core_->max_connections) {
        error_code ignored;
        socket.close(ignored);  // over the cap: the client sees the connection end at once
      } else {
        server::serve_connection(std::move(socket), self->core_);
      }
      self->accept();
    });
  }

  // A failed accept (out of descriptors, mostly) must not end the server, and retrying at once
  // would spin while the descriptors stay taken: wait, longer each time, up to a second.
  void retry_later() {
    pause_ = std::clamp(pause_ * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    retry_.expires_after(pause_);
    retry_.async_wait([self = shared_from_this()](error_code) {
      if (!self->core_->stopping) self->accept();
    });
  }

  void stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->core_->stopping = true;
      error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_.cancel();
      self->core_->sessions.close_all();
      self->core_->stop_connections();
    });
  }

 private:
  net::io_context& io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<server::ServerCore> core_;
  net::steady_timer retry_;
  std::chrono::milliseconds pause_{0};
};

void print_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Connections spend the descriptors the program's files, terminals and git pipes need too, and a
// desktop session often allows only 1024: at most half of them go to connections, or streams
// (which need no token and stay open) could leave the program none.
std::size_t connection_cap(std::size_t configured) {
  auto limit = platform::open_descriptor_limit();
  return limit ? std::min(configured, *limit / 2) : configured;
}

}  // namespace

Result<state::McpServerHandle> start_server(const std::shared_ptr<platform::shell::AppHandle>& app, ServerOptions options) {
  std::string token = auth::generate_token();
  net::io_context& io = platform::Runtime::global().io();

  error_code ec;
  tcp::acceptor acceptor(net::make_strand(io));
  const tcp::endpoint loopback(net::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(loopback, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("Failed to bind MCP server: " + ec.message());
  tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return fail("Failed to get local addr: " + ec.message());
  }

  auto core = std::make_shared<server::ServerCore>();
  core->app = app;
  core->token = token;
  core->port = bound.port();
  core->find_route = std::move(options.find_route);
  core->max_connections = connection_cap(options.limits.max_connections);
  core->request_time = options.limits.request_time;

  auto listener = std::make_shared<Listener>(io, std::move(acceptor), core);
  listener->accept();
  return state::McpServerHandle(std::move(token), core->port, [listener] { listener->stop(); });
}

void run_start_task(const std::shared_ptr<platform::shell::AppHandle>& app) {
  auto handle = start_server(app);
  if (!handle) {
    print_line("Failed to start MCP server: " + handle.error());
    return;
  }
  print_line("MCP server started on port " + std::to_string(handle->port()));
  state::AppState& st = app->state();
  if (auto repo = st.get_repo_path()) (void)project::write_port_file(*repo / ".quorvel", handle->port(), handle->token());
  if (auto stored = st.set_mcp_handle(std::move(*handle)); !stored)
    print_line("Failed to store MCP handle: " + stored.error());
}

void spawn_start_task(const std::shared_ptr<platform::shell::AppHandle>& app) {
  std::weak_ptr<platform::shell::AppHandle> weak = app;
  platform::Runtime::global().spawn([weak] {
    if (auto a = weak.lock()) run_start_task(a);
  });
}

}  // namespace quorvel::mcp
