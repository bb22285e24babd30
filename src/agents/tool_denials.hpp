#pragma once

// Tools refused to the agents the program starts, as the agent CLI's "--disallowedTools" entries.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::agents {

// The agent CLI's tool that starts subagents. It does not pass an agent's refused tools on to
// them, so an agent refused any of the CLI's own tools is refused this one too: else one
// subagent away it would have them all, with nothing to ask the builder when permissions are
// bypassed.
inline constexpr std::string_view kSubagentTool = "Task";

// The orchestration tools of the MCP catalogue, in catalogue order: agent sessions are not shown
// them, and stage agents and build sessions are refused them by their permission profiles.
inline constexpr std::array<std::string_view, 13> kOrchestrationTools = {
    "quorvel_list_tasks",
    "quorvel_read_task",
    "quorvel_create_task",
    "quorvel_get_stage_status",
    "quorvel_advance_stage",
    "quorvel_start_stage",
    "quorvel_approve",
    "quorvel_request_changes",
    "quorvel_get_project_status",
    "quorvel_cancel_task",
    "quorvel_delete_task",
    "quorvel_complete_task",
    "quorvel_read_agent_log",
};

// "mcp__quorvel__" followed by the tool's name: how the agent CLI names a tool of our MCP server.
std::string quorvel_tool_entry(std::string_view tool);

// The 13 orchestration tools of the catalogue, in catalogue order, as entries ("mcp__quorvel__
// quorvel_list_tasks", ...): no agent the program starts may drive the task workflow itself.
std::vector<std::string> orchestration_tool_denials();

}  // namespace quorvel::agents
