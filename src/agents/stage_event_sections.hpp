#pragma once

// Sections of the design, implementation, review and release kick-off prompts that are read off
// the task's event log: the implementation stage's Step 0, the worktree sync status, a re-opened
// task, a loop-back pass, a drift recovery pass and the scope amendments; and the release
// stage's completion mode. Each gives its finished text or nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/state_json.hpp"

namespace quorvel::agents {

// Implementation Step 0: the merge-conflict gate when the worktree holds a MERGE_HEAD or the
// latest worktree event is a sync conflict; else the sync orchestrator notice while background
// sync is online; else nothing.
std::optional<std::string> build_pre_phase_gate_section(const tasks::StateJson& state);

// The outcome of the latest worktree sync, told to an agent of `stage`; the no-attempt text for
// a worktree without a recorded sync; nothing for a task without a worktree.
std::optional<std::string> build_worktree_sync_status_section(const tasks::StateJson& state, std::string_view stage);

// "## Re-Opened Task" when the latest event (agent starts aside) re-opened the task.
std::optional<std::string> build_reopened_task_section(const tasks::EventList& events);

// "## Loop-Back Pass" when the latest event (agent starts aside) looped the task back.
std::optional<std::string> build_loop_back_pass_section(const tasks::EventList& events);

// "## Worktree Drift Recovery Pass" for an unresolved drift, within `current_stage` or carried
// forward from an earlier stage.
std::optional<std::string> build_worktree_drift_recovery_section(const tasks::EventList& events,
                                                                 std::string_view current_stage);

// "## Mid-Flight Scope Amendments" listing every scope amendment in log order.
std::optional<std::string> build_scope_amendments_section(const tasks::EventList& events);

// "## Completion Mode": pull request or merge, from the project configuration.
std::string build_completion_mode_section(const std::filesystem::path& repo);

}  // namespace quorvel::agents
