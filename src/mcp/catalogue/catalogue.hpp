#pragma once

// The MCP tool catalogue: the 54 tools the server offers, each with the description an agent
// reads and the JSON Schema of its arguments, and the listing that "tools/list" serves. Sessions
// that connected with the agent role see the 41 tools of the agent allow-list; every other client
// sees all 54. The dispatcher routes calls by the same names but never reads this catalogue.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/tool_denials.hpp"

namespace quorvel::mcp::protocol {

// One catalogue entry. Serialised with the keys "name", "description" and "inputSchema"; through
// nlohmann::json every object, the schema's included, comes out with its keys in byte order.
struct McpToolDefinition {
  std::string name;
  std::string description;
  nlohmann::json input_schema;

  bool operator==(const McpToolDefinition&) const = default;
};

void to_json(nlohmann::json& out, const McpToolDefinition& definition);

}  // namespace quorvel::mcp::protocol

namespace quorvel::mcp::tools {

inline constexpr std::size_t kCatalogueSize = 54;

// The tools listed to agent-role sessions. Only membership matters; the listing keeps the
// catalogue's own order.
inline constexpr std::array<std::string_view, 41> kAgentToolAllowList = {
    "quorvel_report_progress",
    "quorvel_phase_complete",
    "quorvel_report_test_results",
    "quorvel_request_approval",
    "quorvel_flag_scope_change",
    "quorvel_log_decision",
    "quorvel_report_blocker",
    "quorvel_request_review",
    "quorvel_revision_complete",
    "quorvel_merge_conflict_resolved",
    "quorvel_loop_back_to_implementation",
    "quorvel_approve_section",
    "quorvel_update_scope",
    "quorvel_update_stage_content",
    "quorvel_update_architecture_intel",
    "quorvel_submit_review",
    "quorvel_amend_phase_plan",
    "quorvel_fetch_external_issue",
    "quorvel_set_workflow",
    "quorvel_link_issue",
    "quorvel_unlink_issue",
    "quorvel_add_discussion",
    "quorvel_resolve_discussion",
    "quorvel_list_discussions",
    "quorvel_consolidation_complete",
    "quorvel_submit_manual_tests",
    "quorvel_request_phase_approval",
    "quorvel_work_resumed",
    "quorvel_resolve_worktree_drift",
    "quorvel_sync_worktree",
    "quorvel_update_backlog_item",
    "quorvel_complete_grooming",
    "quorvel_list_backlog_candidates",
    "quorvel_propose_backlog_items",
    "quorvel_remember",
    "quorvel_memory_feedback",
    "quorvel_set_chat_title",
    "quorvel_set_build_status",
    "quorvel_set_build_title",
    "quorvel_record_insight",
    "quorvel_validate_mermaid_diagram",
};

// The complement of the allow-list: the orchestration tools (agents/tool_denials.hpp, whose
// permission profiles refuse them to the agents the program starts).
using agents::kOrchestrationTools;

// Which listing a session gets: fixed when its event stream opens ("/sse?role=agent" exactly
// gives kAgentSession).
enum class ToolListing { kAgentSession, kAllTools };

// All 54 definitions in catalogue order, built afresh on every call; reads no state, never fails.
std::vector<protocol::McpToolDefinition> list_tool_definitions();

// True when `name` equals, byte for byte, one of the allow-list's names.
bool is_listed_to_agent_sessions(std::string_view name);

// The definitions a session of the given listing is shown, in catalogue order: 41 or 54.
std::vector<protocol::McpToolDefinition> list_tools_for_role(ToolListing listing);

// The JSON-RPC result of "tools/list": {"tools": [definitions...]}. No paging, no cursor.
nlohmann::json tools_list_result(ToolListing listing);

}  // namespace quorvel::mcp::tools
