/*
 * Routes one decoded JSON-RPC request to its method and hands the answer to a callback.
 * handle_message wraps that callback so that a request without id ends in nullopt, then compares
 * the method name. It answers on the calling thread, passes a tool call to the dispatcher, or
 * posts a resource read to the blocking pool; each branch calls the wrapper once or passes it on.
 * Failed tools travel as successful responses flagged isError, while refused calls, unknown
 * methods and failed resource reads become JSON-RPC errors.
 */
#include "mcp/protocol/methods.hpp"

#include "mcp/catalogue/catalogue.hpp"
#include "mcp/protocol/instructions.hpp"
#include "mcp/resources/resources.hpp"
#include "mcp/tools/dispatcher.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/shell.hpp"

namespace quorvel::mcp::protocol {

namespace {

using nlohmann::json;

constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInternalError = -32603;
constexpr std::int64_t kResourceError = -32002;

json tool_result(const ToolOutcome& outcome) {
  if (outcome) return json{{"content", *outcome}};
  McpContent item;
  item.text = outcome.error();
  // json::array is spelled out so that the single item stays wrapped in a list, the same shape a
  // successful outcome has.
  return json{{"content", json::array({item})}, {"isError", true}};
}

void call_tool_method(MessageContext context, JsonRpcRequest request,
                      std::function<void(std::optional<JsonRpcResponse>)> done) {
  json id = request.id.value_or(json());
  // The refusal comes before the name is read, so a read-only caller gets the same answer for
  // known and unknown tools. Listings and resource reads do not test this flag.
  if (context.read_only) {
    done(JsonRpcResponse::failure(std::move(id), kInternalError, "Authentication required for this tool"));
    return;
  }
  std::string name;
  json arguments = json::object();
  // Malformed params are not refused here: a missing or non-text name stays empty and missing
  // arguments stay {}, which leaves them to the lookup and the dispatcher. Arguments of any JSON
  // type are passed on as they came.
  if (request.params && request.params->is_object()) {
    const json& params = *request.params;
    if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
    if (auto a = params.find("arguments"); a != params.end()) arguments = *a;
  }
  // The lookup has to come first, because name is moved away in the dispatch call.
  const tools::ToolRoute* route = context.find_route ? context.find_route(name) : tools::find_route(name);
  tools::dispatch_route(route, context.app, std::move(name), std::move(arguments),
                        tools::CallOptions{false, context.cancel},
                        [id = std::move(id), done = std::move(done)](ToolOutcome outcome) {
                          // success fits both outcomes, since tool_result has already turned an
                          // error into content.
                          done(JsonRpcResponse::success(id, tool_result(outcome)));
                        });
}

}  // namespace

JsonRpcResponse handle_initialize(const json& id, bool agent_session) {
  json result = {
      {"protocolVersion", kProtocolVersion},
      {"capabilities",
       {{"tools", {{"listChanged", false}}}, {"resources", {{"subscribe", false}, {"listChanged", false}}}}},
      {"serverInfo", {{"name", "quorvel"}, {"version", kServerVersion}}},
      {"instructions", agent_session ? kAgentInstructions : kOrchestratorInstructions},
  };
  return JsonRpcResponse::success(id, std::move(result));
}

JsonRpcResponse handle_tools_list(const json& id, bool agent_session) {
  return JsonRpcResponse::success(
      id, tools::tools_list_result(agent_session ? tools::ToolListing::kAgentSession : tools::ToolListing::kAllTools));
}

JsonRpcResponse handle_resources_list(const json& id) {
  return JsonRpcResponse::success(id, json{{"resources", resources::list_resource_definitions()}});
}

// Answers with only the first item that read_resource returns, under the uri the client asked for;
// an empty list gives an empty text of type text/plain. A missing or non-text uri stays empty,
// matches no resource and ends as a kResourceError failure.
JsonRpcResponse handle_resources_read(state::AppState& state, const JsonRpcRequest& request) {
  json id = request.id.value_or(json());
  std::string uri;
  if (request.params && request.params->is_object()) {
    auto u = request.params->find("uri");
    if (u != request.params->end() && u->is_string()) uri = u->get<std::string>();
  }
  auto read = resources::read_resource(state, uri);
  if (!read) return JsonRpcResponse::failure(std::move(id), kResourceError, read.error());
  const McpContent* first = read->empty() ? nullptr : &read->front();
  json content = {{"uri", uri},
                  {"mimeType", first && first->mime_type ? *first->mime_type : "text/plain"},
                  {"text", first && first->text ? *first->text : ""}};
  return JsonRpcResponse::success(std::move(id), json{{"contents", json::array({std::move(content)})}});
}

void handle_message(MessageContext context, JsonRpcRequest request,
                    std::function<void(std::optional<JsonRpcResponse>)> done) {
  // A request without id runs all the same; only its response is dropped.
  auto answer = [has_id = request.id.has_value(), done = std::move(done)](std::optional<JsonRpcResponse> r) {
    done(has_id ? std::move(r) : std::nullopt);
  };
  // An absent id becomes null just to build the response, which answer then replaces with nullopt.
  const json id = request.id.value_or(json());
  const std::string& method = request.method;
  if (method == "initialize") return answer(handle_initialize(id, context.agent_session));
  if (method == "tools/list") return answer(handle_tools_list(id, context.agent_session));
  if (method == "tools/call") return call_tool_method(std::move(context), std::move(request), std::move(answer));
  if (method == "resources/list") return answer(handle_resources_list(id));
  if (method == "resources/read") {
    // Files are read on the blocking pool, away from the server's own threads.
    auto app = context.app;
    // The job owns request and answer, since this function may return before it runs; the shared
    // app pointer keeps the handle alive for the read.
    platform::Runtime::global().post_blocking(
        [app, request = std::move(request), answer = std::move(answer)]() mutable {
          answer(handle_resources_read(app->state(), request));
        });
    return;
  }
  // Sent as a plain notification this yields no response; sent with an id it gets a null result.
  if (method == "notifications/initialized") return answer(JsonRpcResponse::success(id, json(nullptr)));
  answer(JsonRpcResponse::failure(id, kMethodNotFound, "Method not found: " + method));
}

}  // namespace quorvel::mcp::protocol
