#pragma once

// The handlers of the builder request-and-reply tools with their time limit as a parameter (the
// routed handlers pass 3 s for proposals and 20 s for diagram checks; an approval never times out).

#include <chrono>

#include "mcp/tools/call.hpp"
#include "mcp/tools/external_issue/external_issue.hpp"
#include "mcp/tools/requests/builder_requests.hpp"

namespace quorvel::mcp::tools {

void start_request_approval(ToolCall& call, ToolReply reply);
void start_propose_backlog_items(ToolCall& call, ToolReply reply, std::chrono::milliseconds limit);
void start_validate_mermaid_diagram(ToolCall& call, ToolReply reply, std::chrono::milliseconds limit);

}  // namespace quorvel::mcp::tools
