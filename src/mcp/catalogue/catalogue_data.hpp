#pragma once

// The tool catalogue as data: the JSON text of src/mcp/catalogue/tools.json, compiled into the
// program (see the generated mcp_tool_catalogue.cpp). An array of the tool definitions in
// catalogue order, each {"name", "description", "inputSchema"}.

#include <string_view>

namespace quorvel::mcp::catalogue {

std::string_view catalogue_json();

}  // namespace quorvel::mcp::catalogue
