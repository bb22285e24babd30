#pragma once

// Adding, replacing or removing one phase of a task's implementation plan after scoping: the two
// plan sections of task.md rewritten and renumbered, the whole body validated again under the
// scope rules, the phase count updated, and an open phase approval kept on its phase.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools/content/phase_plan.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::mcp::tools::content {

struct PhasePlanAmendment {
  PhasePlanOperation operation = PhasePlanOperation::Add;
  std::uint32_t phase_number = 1;  // 1-based
  std::optional<std::string> phase_content;
  std::string rationale;
  std::string builder_request_quote;
  std::optional<std::string> phase_outcome;
};

// Returns the number of phases after the amendment. Nothing is written when a check, the
// validator or the reading of state.json refuses; task.md and state.json are written as one
// change (tasks::write_task_files).
Result<std::uint32_t> amend_phase_plan_core(const std::filesystem::path& task_dir, const PhasePlanAmendment& amendment);

// Appends "phase_awaiting_approval" for `phase` with a fresh worktree snapshot when one can be had.
void rearm_awaiting_gate(tasks::EventList& events, std::uint32_t phase, std::string_view phase_title,
                         const std::optional<std::string>& worktree_path, std::string_view timestamp);

// Appends the "work_resumed" event that closes the open gate of a removed phase.
void drop_open_awaiting_gate(tasks::EventList& events, std::uint32_t phase, std::string_view timestamp);

// Moves the newest "phase_awaiting_approval" of `old_phase` to `new_phase`, in place.
void renumber_open_awaiting_gate(tasks::EventList& events, std::uint32_t old_phase, std::uint32_t new_phase);

}  // namespace quorvel::mcp::tools::content
