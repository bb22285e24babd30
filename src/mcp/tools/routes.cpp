/*
 * Binds each tool name to its handler and to the flags that apply around the call. The rows form a
 * constant array: routes() lends them in order, and find_route() reaches a single row through a
 * hash index built on first use. Rows that leave out the last column get OpenTask::Any from
 * ToolRoute's default. Some patterns hold across the table and are worth keeping: a row that locks
 * its task is also counted, an OpenTask::Only row also locks its task, and a waiting row takes no
 * task lock, so a slow builder blocks no other call on that task.
 */
#include "mcp/tools/routes.hpp"

#include <array>
#include <string>
#include <unordered_map>

#include "mcp/tools/handlers.hpp"

namespace quorvel::mcp::tools {

namespace {

// One row per tool, in catalogue order. A tool gets its handler by naming it in its row:
// `blocking(&handle_x)` for a tool that runs to its end, `waiting(&handle_x)` for one that waits
// for the builder; `not_yet` answers "Tool not implemented: {name}".
constexpr std::array<ToolRoute, 54> kRoutes = {{
    {"quorvel_report_progress",             Counted::Yes, TaskLocked::Yes, blocking(&handle_report_progress), OpenTask::Only},
    {"quorvel_phase_complete",              Counted::Yes, TaskLocked::Yes, blocking(&handle_phase_complete)},
    {"quorvel_report_test_results",         Counted::Yes, TaskLocked::Yes, blocking(&handle_report_test_results), OpenTask::Only},
    {"quorvel_request_approval",            Counted::Yes, TaskLocked::No,  waiting(&handle_request_approval)},
    {"quorvel_flag_scope_change",           Counted::Yes, TaskLocked::Yes, blocking(&handle_flag_scope_change), OpenTask::Only},
    {"quorvel_log_decision",                Counted::Yes, TaskLocked::Yes, blocking(&handle_log_decision), OpenTask::Only},
    {"quorvel_report_blocker",              Counted::No,  TaskLocked::No,  blocking(&handle_report_blocker)},
    {"quorvel_request_review",              Counted::Yes, TaskLocked::Yes, blocking(&handle_request_review), OpenTask::Only},
    {"quorvel_revision_complete",           Counted::Yes, TaskLocked::Yes, blocking(&handle_revision_complete), OpenTask::Only},
    {"quorvel_merge_conflict_resolved",     Counted::Yes, TaskLocked::Yes, blocking(&handle_merge_conflict_resolved), OpenTask::Only},
    {"quorvel_loop_back_to_implementation", Counted::Yes, TaskLocked::Yes, blocking(&handle_loop_back_to_implementation)},
    {"quorvel_list_tasks",                  Counted::No,  TaskLocked::No,  blocking(&handle_list_tasks)},
    {"quorvel_read_task",                   Counted::No,  TaskLocked::No,  blocking(&handle_read_task)},
    {"quorvel_create_task",                 Counted::Yes, TaskLocked::Yes, blocking(&handle_create_task)},
    {"quorvel_get_stage_status",            Counted::No,  TaskLocked::No,  blocking(&handle_get_stage_status)},
    {"quorvel_advance_stage",               Counted::Yes, TaskLocked::Yes, blocking(&handle_advance_stage)},
    {"quorvel_start_stage",                 Counted::Yes, TaskLocked::Yes, blocking(&handle_start_stage)},
    {"quorvel_approve_section",             Counted::Yes, TaskLocked::Yes, blocking(&handle_approve_section), OpenTask::Only},
    {"quorvel_approve",                     Counted::Yes, TaskLocked::Yes, blocking(&handle_approve)},
    {"quorvel_request_changes",             Counted::Yes, TaskLocked::Yes, blocking(&handle_request_changes)},
    {"quorvel_get_project_status",          Counted::No,  TaskLocked::No,  blocking(&handle_get_project_status)},
    {"quorvel_update_scope",                Counted::Yes, TaskLocked::Yes, blocking(&handle_update_scope), OpenTask::Only},
    {"quorvel_update_stage_content",        Counted::Yes, TaskLocked::Yes, blocking(&handle_update_stage_content), OpenTask::Only},
    {"quorvel_update_architecture_intel",   Counted::Yes, TaskLocked::Yes, blocking(&handle_update_architecture_intel), OpenTask::Only},
    {"quorvel_submit_review",               Counted::Yes, TaskLocked::Yes, blocking(&handle_submit_review), OpenTask::Only},
    {"quorvel_amend_phase_plan",            Counted::Yes, TaskLocked::Yes, blocking(&handle_amend_phase_plan), OpenTask::Only},
    {"quorvel_fetch_external_issue",        Counted::No,  TaskLocked::No,  blocking(&handle_fetch_external_issue)},
    {"quorvel_set_workflow",                Counted::Yes, TaskLocked::Yes, blocking(&handle_set_workflow), OpenTask::Only},
    {"quorvel_cancel_task",                 Counted::Yes, TaskLocked::Yes, blocking(&handle_cancel_task)},
    {"quorvel_delete_task",                 Counted::Yes, TaskLocked::Yes, blocking(&handle_delete_task)},
    // Locks its task itself, once the agents it stops have recorded their end under that lock.
    {"quorvel_complete_task",               Counted::Yes, TaskLocked::No,  blocking(&handle_complete_task)},
    {"quorvel_read_agent_log",              Counted::No,  TaskLocked::No,  blocking(&handle_read_agent_log)},
    {"quorvel_link_issue",                  Counted::Yes, TaskLocked::Yes, blocking(&handle_link_issue)},
    {"quorvel_unlink_issue",                Counted::Yes, TaskLocked::Yes, blocking(&handle_unlink_issue)},
    {"quorvel_add_discussion",              Counted::Yes, TaskLocked::Yes, blocking(&handle_add_discussion)},
    {"quorvel_resolve_discussion",          Counted::Yes, TaskLocked::Yes, blocking(&handle_resolve_discussion)},
    {"quorvel_list_discussions",            Counted::No,  TaskLocked::No,  blocking(&handle_list_discussions)},
    {"quorvel_consolidation_complete",      Counted::Yes, TaskLocked::Yes, blocking(&handle_consolidation_complete)},
    {"quorvel_submit_manual_tests",         Counted::Yes, TaskLocked::Yes, blocking(&handle_submit_manual_tests), OpenTask::Only},
    {"quorvel_request_phase_approval",      Counted::Yes, TaskLocked::Yes, blocking(&handle_request_phase_approval)},
    {"quorvel_work_resumed",                Counted::Yes, TaskLocked::Yes, blocking(&handle_work_resumed), OpenTask::Only},
    {"quorvel_resolve_worktree_drift",      Counted::Yes, TaskLocked::Yes, blocking(&handle_resolve_worktree_drift), OpenTask::Only},
    {"quorvel_sync_worktree",               Counted::Yes, TaskLocked::Yes, blocking(&handle_sync_worktree)},
    {"quorvel_update_backlog_item",         Counted::Yes, TaskLocked::Yes, blocking(&handle_update_backlog_item)},
    {"quorvel_complete_grooming",           Counted::Yes, TaskLocked::Yes, blocking(&handle_complete_grooming)},
    {"quorvel_list_backlog_candidates",     Counted::No,  TaskLocked::No,  blocking(&handle_list_backlog_candidates)},
    {"quorvel_propose_backlog_items",       Counted::No,  TaskLocked::No,  waiting(&handle_propose_backlog_items)},
    {"quorvel_remember",                    Counted::No,  TaskLocked::No,  blocking(&handle_remember)},
    {"quorvel_memory_feedback",             Counted::No,  TaskLocked::No,  blocking(&handle_memory_feedback)},
    {"quorvel_set_chat_title",              Counted::No,  TaskLocked::No,  blocking(&handle_set_chat_title)},
    {"quorvel_set_build_status",            Counted::No,  TaskLocked::No,  blocking(&handle_set_build_status)},
    {"quorvel_set_build_title",             Counted::No,  TaskLocked::No,  blocking(&handle_set_build_title)},
    {"quorvel_record_insight",              Counted::No,  TaskLocked::No,  blocking(&handle_record_insight)},
    {"quorvel_validate_mermaid_diagram",    Counted::No,  TaskLocked::No,  waiting(&handle_validate_mermaid_diagram)},
}};

}  // namespace

// Converts the array to a span without copying. The rows have static storage and are never
// modified, so a caller may keep the span, or pointers into it, for the life of the program.
// Adding a row means raising the array's size of 54 as well, since surplus rows do not compile.
std::span<const ToolRoute> routes() { return kRoutes; }

// Looks a tool up by hash instead of scanning the rows. Keys must match in full, so
// "quorvel_approve" does not find "quorvel_approve_section", and a different case or a trailing
// space finds nothing. An unknown name gives nullptr, which the caller must check before using the
// handler; any other result points into the table and is not owned by the caller.
const ToolRoute* find_route(std::string_view name) {
  // Filled once, on the first call. C++ makes the initialization of a local static thread-safe, so
  // calls that arrive together wait for one of them to build the map. After that it is only read,
  // which is why lookups need no lock.
  static const std::unordered_map<std::string_view, const ToolRoute*> index = [] {
    std::unordered_map<std::string_view, const ToolRoute*> m;
    // The loop variable has to be a reference: with a copy, &r would point at a local that is gone
    // after each pass. Keys are views of the names held by the rows, so no text is copied. emplace
    // keeps the first entry for a repeated key, so a second row with the same name would show up
    // in routes() but never be found here.
    for (const auto& r : kRoutes) m.emplace(r.name, &r);
    return m;
  }();
  // Uses find rather than operator[], which would insert a null entry for each unknown name and so
  // write to a map that other threads may be reading.
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace quorvel::mcp::tools
