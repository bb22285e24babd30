#include "mcp/protocol/types.hpp"

namespace quorvel::mcp::protocol {

void to_json(nlohmann::json& j, const McpContent& c) {
  j = nlohmann::json::object();
  j["type"] = c.type;
  if (c.text) j["text"] = *c.text;
  if (c.data) j["data"] = *c.data;
  if (c.mime_type) j["mimeType"] = *c.mime_type;
}

void to_json(nlohmann::json& j, const McpResourceDefinition& d) {
  j = nlohmann::json{{"uri", d.uri}, {"name", d.name}, {"description", d.description}, {"mimeType", d.mime_type}};
}

JsonRpcResponse JsonRpcResponse::success(nlohmann::json id, nlohmann::json result) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

JsonRpcResponse JsonRpcResponse::failure(nlohmann::json id, std::int64_t code, std::string message) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.error = JsonRpcError{code, std::move(message), std::nullopt};
  return r;
}

std::string JsonRpcResponse::to_wire() const {
  // The envelope keeps its declared member order; what it carries is sorted free JSON. Invalid
  // UTF-8 from a file or a tool is replaced rather than failing the whole response.
  auto dump = [](const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + dump(id);
  if (result) out += ",\"result\":" + dump(*result);
  if (error) {
    out += ",\"error\":{\"code\":" + std::to_string(error->code) + ",\"message\":" + dump(error->message);
    if (error->data) out += ",\"data\":" + dump(*error->data);
    out += "}";
  }
  out += "}";
  return out;
}

}  // namespace quorvel::mcp::protocol
