#pragma once

// Decoding what clients send: the JSON-RPC request body, the query strings of GET /sse and
// POST /messages, and the content type of a POST. Failures carry the HTTP status they are
// answered with and a short reason for the plain-text body.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace quorvel::mcp::protocol {

struct JsonRpcRequest {
  std::string jsonrpc;              // any text; the answer says "2.0" regardless
  std::optional<nlohmann::json> id; // null counts as absent
  std::string method;
  std::optional<nlohmann::json> params;
};

struct HttpFailure {
  unsigned status;
  std::string reason;
};

// An object with "jsonrpc" and "method" texts (other members ignored), or the same members by
// position in an array of three or four. Not JSON: 400; JSON of another shape: 422.
std::expected<JsonRpcRequest, HttpFailure> decode_request(std::string_view body);

// The query parameters, decoded as a form: "role" (optional) and "sessionId" (required). A
// parameter given twice is a decoding error.
std::expected<std::optional<std::string>, HttpFailure> decode_sse_query(std::string_view query);
std::expected<std::string, HttpFailure> decode_messages_query(std::string_view query);

// "application/json" or "application/<subtype>+json", parameters allowed.
bool is_json_content_type(std::string_view content_type);

}  // namespace quorvel::mcp::protocol
