#pragma once

// The architecture stage's prompts. The stage runs in two passes: the decisions pass surfaces the
// open decisions for the builder, the full pass writes the architecture.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/stage_prompt.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::agents {

// `worktree_block` (the worktree sync status, when there is one) ends the kick-off prompt.
Result<StagePrompts> assemble_architecture_context(const std::filesystem::path& repo, std::string_view task_id,
                                                   std::string_view mode,
                                                   const std::optional<std::string>& worktree_block);

// The pass the task last ran, from its latest architecture agent start with a deciding mode:
// "decisions" for "start", "full" for "autonomous" or "approve_initial"; nothing without one.
std::optional<std::string> architecture_pass_from_events(const tasks::EventList& events);

// "## Approved Decisions" listing each decision of the decisions pass with the builder's answer
// (or the recommended option). `intel` is the task's architectureIntel of that pass.
std::string build_approved_decisions_section(const nlohmann::json& intel);

}  // namespace quorvel::agents
