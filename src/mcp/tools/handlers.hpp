/*
 * Declares the entry points that the routing table binds to tool names. The signature decides how
 * a tool answers: a handler returning ToolOutcome is wrapped with blocking() and answers by
 * returning, while one taking a ToolReply is wrapped with waiting() and answers through that
 * reply, possibly after the handler itself has returned. Moving a tool from one kind to the other
 * therefore means changing its row's wrapper too. Task locking and write counting do not show in
 * these signatures; they are set in the row.
 */
#pragma once

// The handlers of the 54 tools, one per routing-table row (routes.cpp). Each is defined by the
// module that implements its tool; a row names its handler only once that module exists.

#include "mcp/tools/call.hpp"

namespace quorvel::mcp::tools {

// Tools that wait for the builder's answer (see wait.hpp).
void handle_request_approval(ToolCall& call, ToolReply reply);
// Running out of time is a normal result here: the agent is told that its items are queued, not
// that the call failed.
void handle_propose_backlog_items(ToolCall& call, ToolReply reply);
// A blank source is answered at once, without asking the page.
void handle_validate_mermaid_diagram(ToolCall& call, ToolReply reply);

// Every other tool runs to its end on the blocking pool.
ToolOutcome handle_report_progress(ToolCall& call);
ToolOutcome handle_phase_complete(ToolCall& call);
ToolOutcome handle_report_test_results(ToolCall& call);
ToolOutcome handle_flag_scope_change(ToolCall& call);
ToolOutcome handle_log_decision(ToolCall& call);
ToolOutcome handle_report_blocker(ToolCall& call);
ToolOutcome handle_request_review(ToolCall& call);
ToolOutcome handle_revision_complete(ToolCall& call);
ToolOutcome handle_merge_conflict_resolved(ToolCall& call);
ToolOutcome handle_loop_back_to_implementation(ToolCall& call);
ToolOutcome handle_list_tasks(ToolCall& call);
ToolOutcome handle_read_task(ToolCall& call);
ToolOutcome handle_create_task(ToolCall& call);
ToolOutcome handle_get_stage_status(ToolCall& call);
ToolOutcome handle_advance_stage(ToolCall& call);
ToolOutcome handle_start_stage(ToolCall& call);
ToolOutcome handle_approve_section(ToolCall& call);
ToolOutcome handle_approve(ToolCall& call);
ToolOutcome handle_request_changes(ToolCall& call);
ToolOutcome handle_get_project_status(ToolCall& call);
ToolOutcome handle_update_scope(ToolCall& call);
ToolOutcome handle_update_stage_content(ToolCall& call);
ToolOutcome handle_update_architecture_intel(ToolCall& call);
ToolOutcome handle_submit_review(ToolCall& call);
ToolOutcome handle_amend_phase_plan(ToolCall& call);
ToolOutcome handle_fetch_external_issue(ToolCall& call);
ToolOutcome handle_set_workflow(ToolCall& call);
ToolOutcome handle_cancel_task(ToolCall& call);
ToolOutcome handle_delete_task(ToolCall& call);
// Its row takes no task lock: the agents it stops record their end under that lock, so holding it
// from the start would keep them out.
ToolOutcome handle_complete_task(ToolCall& call);
ToolOutcome handle_read_agent_log(ToolCall& call);
ToolOutcome handle_link_issue(ToolCall& call);
ToolOutcome handle_unlink_issue(ToolCall& call);
ToolOutcome handle_add_discussion(ToolCall& call);
ToolOutcome handle_resolve_discussion(ToolCall& call);
ToolOutcome handle_list_discussions(ToolCall& call);
ToolOutcome handle_consolidation_complete(ToolCall& call);
ToolOutcome handle_submit_manual_tests(ToolCall& call);
ToolOutcome handle_request_phase_approval(ToolCall& call);
ToolOutcome handle_work_resumed(ToolCall& call);
ToolOutcome handle_resolve_worktree_drift(ToolCall& call);
ToolOutcome handle_sync_worktree(ToolCall& call);
ToolOutcome handle_update_backlog_item(ToolCall& call);
ToolOutcome handle_complete_grooming(ToolCall& call);
ToolOutcome handle_list_backlog_candidates(ToolCall& call);
ToolOutcome handle_remember(ToolCall& call);
ToolOutcome handle_memory_feedback(ToolCall& call);
ToolOutcome handle_set_chat_title(ToolCall& call);
ToolOutcome handle_set_build_status(ToolCall& call);
ToolOutcome handle_set_build_title(ToolCall& call);
ToolOutcome handle_record_insight(ToolCall& call);

}  // namespace quorvel::mcp::tools
