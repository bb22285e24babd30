/*
 * Turns the compiled-in JSON text into tool definitions and narrows them to what a session may
 * see. Data flows one way: parse the text, filter by the allow-list for agent sessions, then wrap
 * the rest as the "tools/list" result. Nothing is cached, so callers own the vectors they get.
 */
#include "mcp/catalogue/catalogue.hpp"

#include <algorithm>

#include "mcp/catalogue/catalogue_data.hpp"
#include "observability/log.hpp"

namespace quorvel::mcp::protocol {

// nlohmann finds this by argument-dependent lookup, which is how tools_list_result can put a whole
// vector of definitions into JSON.
void to_json(nlohmann::json& out, const McpToolDefinition& definition) {
  out = nlohmann::json{{"name", definition.name},
                       {"description", definition.description},
                       {"inputSchema", definition.input_schema}};
}

}  // namespace quorvel::mcp::protocol

namespace quorvel::mcp::tools {

std::vector<protocol::McpToolDefinition> list_tool_definitions() {
  std::vector<protocol::McpToolDefinition> definitions;
  definitions.reserve(kCatalogueSize);
  // The text was checked to be JSON when the program was configured and its shape is covered by
  // the tests; the non-throwing parse only keeps a listing from ever raising.
  nlohmann::json data = nlohmann::json::parse(catalogue::catalogue_json(), nullptr, false);
  // A failed parse gives a discarded value, which is not an array either, so this one test covers
  // both cases and the listing comes back empty.
  if (!data.is_array()) {
    observability::log::error("quorvel::mcp", "the built-in tool catalogue does not parse");
    return definitions;
  }
  for (auto& entry : data) {
    definitions.push_back(protocol::McpToolDefinition{
        entry.at("name").get<std::string>(),
        entry.at("description").get<std::string>(),
        std::move(entry.at("inputSchema")),
    });
  }
  return definitions;
}

bool is_listed_to_agent_sessions(std::string_view name) {
  return std::ranges::find(kAgentToolAllowList, name) != kAgentToolAllowList.end();
}

std::vector<protocol::McpToolDefinition> list_tools_for_role(ToolListing listing) {
  std::vector<protocol::McpToolDefinition> definitions = list_tool_definitions();
  if (listing == ToolListing::kAgentSession) {
    // erase_if keeps the remaining elements in order, so the agent listing follows the catalogue's
    // order.
    std::erase_if(definitions, [](const protocol::McpToolDefinition& definition) {
      return !is_listed_to_agent_sessions(definition.name);
    });
  }
  return definitions;
}

nlohmann::json tools_list_result(ToolListing listing) {
  return nlohmann::json{{"tools", list_tools_for_role(listing)}};
}

}  // namespace quorvel::mcp::tools
