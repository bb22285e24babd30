/*
 * Builds the refusal entries for the orchestration tools, passing each name through
 * quorvel_tool_entry so the prefix is written in one place.
 */
#include "agents/tool_denials.hpp"

namespace quorvel::agents {

std::string quorvel_tool_entry(std::string_view tool) { return "mcp__quorvel__" + std::string(tool); }

std::vector<std::string> orchestration_tool_denials() {
  std::vector<std::string> out;
  out.reserve(kOrchestrationTools.size());
  for (std::string_view tool : kOrchestrationTools) out.push_back(quorvel_tool_entry(tool));
  return out;
}

}  // namespace quorvel::agents
