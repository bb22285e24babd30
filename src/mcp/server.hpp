#pragma once

// The local MCP server: HTTP/1.1 on 127.0.0.1 with a port the system picks, one bearer token per
// run. GET /sse opens an event stream whose first event names the URL to post to; POST
// /messages?sessionId=<id> carries JSON-RPC requests, whose responses arrive on that stream;
// GET /health answers {"status":"ok","version":"0.1.0"}.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mcp/protocol/methods.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/mcp_server_handle.hpp"
#include "util/result.hpp"

namespace quorvel::mcp {

inline constexpr std::size_t kMaxRequestBody = 2 * 1024 * 1024;

// Any local process can connect, token or not: these keep one that opens connections and sends
// nothing from using up the program's descriptors.
struct ServerLimits {
  // Open connections at once; one more is closed as soon as it is accepted. Each agent session
  // holds its event stream and one or two connections for its posts, so fifty sessions need a few
  // hundred at most. Never more than half the descriptors the process may open.
  std::size_t max_connections = 1024;
  // From the connection's start (or the end of its last answer) to a complete request head, and
  // from the head to the end of its body. An event stream and a tool call in progress have none.
  std::chrono::milliseconds request_time = std::chrono::seconds(60);
};

struct ServerOptions {
  // Where tool names are routed; empty: the routing table. Tests and benchmarks bring their own.
  protocol::RouteFinder find_route;
  ServerLimits limits;
};

// Binds 127.0.0.1:0 and serves on the process's runtime until the handle is dropped. Errors:
// "Failed to bind MCP server: {}", "Failed to get local addr: {}".
Result<state::McpServerHandle> start_server(const std::shared_ptr<platform::shell::AppHandle>& app,
                                     ServerOptions options = {});

// The start-up task: starts the server in the background, writes the port file of a project
// already open, and stores the handle in the application state.
void spawn_start_task(const std::shared_ptr<platform::shell::AppHandle>& app);

// The start task's body, run on the calling thread.
void run_start_task(const std::shared_ptr<platform::shell::AppHandle>& app);

}  // namespace quorvel::mcp
