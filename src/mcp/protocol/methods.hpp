#pragma once

// The JSON-RPC methods of the server: "initialize", "tools/list", "tools/call", "resources/list",
// "resources/read" and "notifications/initialized". Each answer is one complete response that
// carries the request's id; a request without an id runs all the same but gets no response.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/protocol/request.hpp"
#include "mcp/protocol/types.hpp"
#include "mcp/tools/routes.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"

namespace quorvel::mcp::protocol {

inline constexpr const char* kProtocolVersion = "2024-11-05";
inline constexpr const char* kServerVersion = "0.1.0";

JsonRpcResponse handle_initialize(const nlohmann::json& id, bool agent_session);
JsonRpcResponse handle_tools_list(const nlohmann::json& id, bool agent_session);
JsonRpcResponse handle_resources_list(const nlohmann::json& id);
JsonRpcResponse handle_resources_read(state::AppState& state, const JsonRpcRequest& request);

// Finds the route of a tool name; the server's is `tools::find_route`, tests bring their own.
using RouteFinder = std::function<const tools::ToolRoute*(std::string_view)>;

struct MessageContext {
  std::shared_ptr<platform::shell::AppHandle> app;
  bool agent_session = false;
  bool read_only = false;                       // the POST did not present the valid token
  std::shared_ptr<tools::CallCancel> cancel;    // fires when nobody waits for the answer
  RouteFinder find_route;                       // empty: the routing table
};

// Runs one request's method and hands `done` its response (none for a request without id),
// from this thread or, for tools and resource reads, from the blocking pool.
void handle_message(MessageContext context, JsonRpcRequest request,
                    std::function<void(std::optional<JsonRpcResponse>)> done);

}  // namespace quorvel::mcp::protocol
