#pragma once

// Tools refused to the agents the program starts, as the agent CLI's "--disallowedTools" entries.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::commands::agent {

// "mcp__quorvel__" followed by the tool's name: how the agent CLI names a tool of our MCP server.
std::string quorvel_tool_entry(std::string_view tool);

// The 13 orchestration tools of the catalogue, in catalogue order, as entries ("mcp__quorvel__
// quorvel_list_tasks", ...): no agent the program starts may drive the task workflow itself.
std::vector<std::string> orchestration_tool_denials();

}  // namespace quorvel::commands::agent
