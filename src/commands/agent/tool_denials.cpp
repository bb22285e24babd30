/*
 * Builds the refusal list by prefixing each name in the catalogue's kOrchestrationTools, so a tool
 * added to that list is refused without a change here.
 */
#include "commands/agent/tool_denials.hpp"

#include "mcp/catalogue/catalogue.hpp"

namespace quorvel::commands::agent {

std::string quorvel_tool_entry(std::string_view tool) { return "mcp__quorvel__" + std::string(tool); }

std::vector<std::string> orchestration_tool_denials() {
  std::vector<std::string> out;
  out.reserve(mcp::tools::kOrchestrationTools.size());
  for (std::string_view tool : mcp::tools::kOrchestrationTools) out.push_back(quorvel_tool_entry(tool));
  return out;
}

}  // namespace quorvel::commands::agent
