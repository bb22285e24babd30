#pragma once

// The local MCP server: HTTP/1.1 on 127.0.0.1 with a port the system picks, one bearer token per
// run. GET /sse opens an event stream whose first event names the URL to post to; POST
// /messages?sessionId=<id> carries JSON-RPC requests, whose responses arrive on that stream;
// GET /health answers {"status":"ok","version":"0.1.0"}.

#include <cstdint>
#include <memory>
#include <string>

#include "mcp/protocol/methods.hpp"
#include "state/mcp_server_handle.hpp"
#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::mcp {

inline constexpr std::size_t kMaxRequestBody = 2 * 1024 * 1024;

struct ServerOptions {
  // Where tool names are routed; empty: the routing table. Tests and benchmarks bring their own.
  protocol::RouteFinder find_route;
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
