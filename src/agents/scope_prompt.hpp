#pragma once

// The scope stage's prompts. Scoping is interactive by default (an intent check the builder
// approves, then the full scope) or single-pass when autonomous; "approve_initial" continues
// after an approved intent check and "continue" refines an existing scope.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/stage_prompt.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::agents {

Result<StagePrompts> assemble_scope_context(const std::filesystem::path& repo, std::string_view task_id,
                                            std::string_view mode);

// The scope pass the task last ran, from its latest scope agent start with a deciding mode:
// "initial" for "start", "full" for "autonomous" or "approve_initial"; nothing without one.
std::optional<std::string> scope_pass_from_events(const tasks::EventList& events);

// "## Parent Task Context" for a follow-up task: the parent's title, story brief, final scope,
// logged decisions and loop-back history, at most 8,000 characters.
std::string build_parent_task_context_section(const std::filesystem::path& repo, std::string_view parent_id);

}  // namespace quorvel::agents
