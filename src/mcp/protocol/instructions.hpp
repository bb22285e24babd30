/*
 * Declares the two texts handle_initialize picks from by session kind.
 */
#pragma once

#include <string_view>

namespace quorvel::mcp::protocol {

extern const std::string_view kOrchestratorInstructions;
extern const std::string_view kAgentInstructions;

}  // namespace quorvel::mcp::protocol
