#pragma once

// The records the MCP server sends: content items of tool and resource results, resource
// definitions and the JSON-RPC response envelope (tool definitions are the catalogue's).
// Free-form JSON (results, schemas) is `nlohmann::json`, whose objects keep their keys sorted,
// which is the order clients receive.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace quorvel::mcp::protocol {

// One item of a tool result (and of a resource read). Tools always send type "text" with a text.
struct McpContent {
  std::string type = "text";
  std::optional<std::string> text;
  std::optional<std::string> data;
  std::optional<std::string> mime_type;  // serialised as "mimeType"
};
void to_json(nlohmann::json& j, const McpContent& c);

// One entry of "resources/list".
struct McpResourceDefinition {
  std::string uri;
  std::string name;
  std::string description;
  std::string mime_type;  // serialised as "mimeType"
};
void to_json(nlohmann::json& j, const McpResourceDefinition& d);

// What a tool call ends with: the content items, or an error text that reaches the agent as a
// result flagged "isError".
using ToolOutcome = Result<std::vector<McpContent>>;

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;
};

// Members are written in the order "jsonrpc", "id", "result", "error"; absent ones are left out.
struct JsonRpcResponse {
  nlohmann::json id;  // the request's id (responses are only sent for requests that have one)
  std::optional<nlohmann::json> result;
  std::optional<JsonRpcError> error;

  static JsonRpcResponse success(nlohmann::json id, nlohmann::json result);
  static JsonRpcResponse failure(nlohmann::json id, std::int64_t code, std::string message);

  // One line of compact JSON, as sent in a "message" event.
  std::string to_wire() const;
};

}  // namespace quorvel::mcp::protocol
