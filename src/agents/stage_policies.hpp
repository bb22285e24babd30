#pragma once

// The per-stage choices of the stage agent launcher, also used by the other agent starters: the
// session limit, the retry budget, the permission profile, the per-task model, and the stage
// status an agent start leaves behind.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::agents {

// The models an agent may be asked to run on, cheapest first.
inline constexpr std::array<std::string_view, 3> kAgentModels{"haiku", "sonnet", "opus"};

// How many agent sessions may run at once: the project's `concurrency.max_processes` when a
// project is open and its configuration has that section, else QUORVEL_MAX_CONCURRENT_SESSIONS,
// else 50.
std::uint32_t read_max_processes(state::AppState& state);

// How many times a failed stage agent is started again: `concurrency.max_retries`, else 2.
std::uint32_t read_max_retries(state::AppState& state);

struct PermissionProfile {
  std::string permission_mode;              // "bypassPermissions" or "acceptEdits"
  std::vector<std::string> disallowed_tools;  // the stage's built-in tools, then the 13 orchestration tools
};

// Stage agents never get the orchestration tools; scope, architecture, design and review agents
// also lose the editing tools their stage must not use. Any granted permission tier means
// "bypassPermissions"; with none, only implementation bypasses and every other stage accepts
// edits.
PermissionProfile stage_permission_profile(std::string_view stage, const config::PermissionsConfig& tiers);

// The model the task's `stageModels` chooses for the stage ("scope_initial" / "scope_full" for the
// scope passes). A value other than "haiku", "sonnet" or "opus" is dropped with a warning.
std::optional<std::string> stage_model_override(const tasks::StateJson& state, std::string_view stage,
                                                std::string_view mode);

// Marks the stage in progress from `now`, unless it already awaits approval or is approved
// (reset all the same for scope and architecture started in "approve_initial").
void apply_stage_agent_started_status(tasks::StateJson& state, std::string_view stage, std::string_view mode,
                                      const std::string& now);

}  // namespace quorvel::agents
