/*
 * Holds two fixed instruction texts as views over string literals, which last for the whole run,
 * so the views can be handed out without copying. Line breaks inside the raw strings are part of
 * the text, and each ends right after its last sentence with no final line feed. Tool names appear
 * here as plain words that the compiler does not check against the catalogue, so renaming a tool
 * there means editing these texts by hand.
 */
#include "mcp/protocol/instructions.hpp"

namespace quorvel::mcp::protocol {

// The texts an MCP client receives from "initialize": orchestrating clients learn the stage
// pipeline and its tools; the system's own stage agents learn the tools they report through.

const std::string_view kOrchestratorInstructions = R"INS(quorvel is an AI development orchestrator with a stage-driven task pipeline: scope → design → architecture → implementation → review → release.

WORKFLOW — how to work on a task:
1. quorvel_list_tasks — find tasks
2. quorvel_read_task — load task content and state
3. quorvel_start_stage — spawns a specialized stage agent that performs the stage autonomously
4. quorvel_get_stage_status — poll progress every 30-60s. Agents take 2-4 min. Key fields: hasActiveAgent (agent alive), awaitingApproval (needs your approval), startedAt/elapsedSeconds (timing), lastEventType (completion signal)
5. When awaitingApproval is true: review with quorvel_read_task, then either quorvel_approve (accept and advance) or quorvel_request_changes (send feedback to agent)
6. quorvel_advance_stage — move to the next stage after approval
7. After release stage: quorvel_complete_task — marks the task as completed (final step)

KEY RULES:
- Always use quorvel_start_stage to begin working on a stage.
- Poll quorvel_get_stage_status until awaitingApproval becomes true, then review.
- quorvel_approve → quorvel_advance_stage to proceed. quorvel_request_changes to send targeted feedback.
- For the release stage (final): quorvel_complete_task instead of advance (there is no next stage).
- quorvel_update_scope and quorvel_update_stage_content are for manual edits/refinements only.
- After creating a task with quorvel_create_task, start scoping with quorvel_start_stage(stage='scope').
- Reporting tools (quorvel_report_progress, quorvel_request_review, etc.) are used by running stage agents internally.)INS";

// Each tool named here is also in kAgentToolAllowList, so an agent session finds in its listing
// what this text tells it to call. Keep that true when adding a name: one outside the allow-list
// would be described to the agent but absent from its "tools/list" result. The text covers only
// part of the allow-list; the remaining tools are known to the agent through their catalogue
// descriptions.
const std::string_view kAgentInstructions = R"INS(quorvel is an AI development orchestrator. You are a stage agent performing work on a task.

AVAILABLE TOOLS:
- quorvel_report_progress — report your progress (phase, percentage, description)
- quorvel_phase_complete — signal that an implementation phase is done
- quorvel_report_test_results — report test execution results
- quorvel_request_review — signal that your work is complete and ready for review (call this as your final action)
- quorvel_request_approval — pause and request human approval for a risky action
- quorvel_approve_section — approve a review section
- quorvel_flag_scope_change — flag scope creep or boundary issues
- quorvel_log_decision — record decisions made during your work
- quorvel_update_scope — write or update scope content in task.md
- quorvel_update_stage_content — write or update content for your stage in task.md
- quorvel_set_workflow — classify the task workflow after scoping
- quorvel_fetch_external_issue — fetch issue data from an external tracker

KEY RULES:
- Use quorvel_update_scope or quorvel_update_stage_content to write your output.
- Call quorvel_request_review as your final action when done.
- Use quorvel_report_progress to keep the UI updated on your progress.
- Use quorvel_log_decision to record important decisions.)INS";

}  // namespace quorvel::mcp::protocol
