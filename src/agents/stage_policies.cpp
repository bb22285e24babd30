/*
 * Decides how a stage agent is launched: session and retry limits, denied tools, permission mode,
 * model, and the status its start leaves in the task record. The limits come from the open
 * project's configuration with a fallback, the model from the task record, and the tool lists are
 * fixed by stage name. Only apply_stage_agent_started_status changes its input, and it works on
 * the record in memory, so saving is left to the caller.
 */
#include "agents/stage_policies.hpp"

#include <array>

#include "agents/scope_prompt.hpp"
#include "agents/tool_denials.hpp"
#include "observability/log.hpp"
#include "state/app_state.hpp"

namespace quorvel::agents {

namespace {



// Scope and architecture use the last list, as does any unknown stage name, so a new stage starts
// with the tightest editing limits until it gets a branch here. Design keeps Write and review
// keeps Bash.
std::vector<std::string_view> builtin_tools_disallowed(std::string_view stage) {
  if (stage == "design") return {"Edit", "Bash", "NotebookEdit", "mcp__pencil", kSubagentTool};
  if (stage == "review") return {"Edit", "Write", "NotebookEdit", kSubagentTool};
  if (stage == "implementation" || stage == "release") return {};
  return {"Edit", "Write", "Bash", "NotebookEdit", kSubagentTool};
}

// The project configuration, when a project is open and it reads.
std::optional<config::QuorvelConfig> open_project_config(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return std::nullopt;
  auto config = config::read_config_from_path(*repo / ".quorvel");
  if (!config) return std::nullopt;
  return std::move(*config);
}

std::string scope_model_key(const tasks::StateJson& state, std::string_view mode) {
  // A continued scope session names no pass in its mode, so the pass is worked out from the event
  // log.
  if (mode == "continue") return scope_pass_from_events(state.events) == "full" ? "scope_full" : "scope_initial";
  if (mode == "autonomous" || mode == "approve_initial") return "scope_full";
  return "scope_initial";
}

}  // namespace

std::uint32_t read_max_processes(state::AppState& state) {
  auto config = open_project_config(state);
  // A configuration without a concurrency section gives the same default as no open project.
  if (config && config->concurrency) return config->concurrency->max_processes;
  return config::default_max_processes();
}

std::uint32_t read_max_retries(state::AppState& state) {
  auto config = open_project_config(state);
  if (config && config->concurrency) return config->concurrency->max_retries;
  return 2;
}

PermissionProfile stage_permission_profile(std::string_view stage, const config::PermissionsConfig& tiers) {
  PermissionProfile profile;
  for (std::string_view tool : builtin_tools_disallowed(stage)) profile.disallowed_tools.emplace_back(tool);
  for (auto& entry : orchestration_tool_denials()) profile.disallowed_tools.push_back(std::move(entry));
  const bool any_tier = tiers.tier1_read_inspections || tiers.tier2_scoped_filesystem || tiers.tier3_workflow_writes;
  // The conditional takes the whole || expression as its condition, so one granted tier is enough
  // for any stage.
  profile.permission_mode = any_tier || stage == "implementation" ? "bypassPermissions" : "acceptEdits";
  return profile;
}

std::optional<std::string> stage_model_override(const tasks::StateJson& state, std::string_view stage,
                                                std::string_view mode) {
  if (!state.stage_models || state.stage_models->empty()) return std::nullopt;
  // Scope has two keys, one for each pass; the other stages are looked up by their own name.
  const std::string key = stage == "scope" ? scope_model_key(state, mode) : std::string(stage);
  auto found = state.stage_models->find(key);
  if (found == state.stage_models->end()) return std::nullopt;
  for (std::string_view model : kAgentModels) {
    if (found->second == model) return found->second;
  }
  observability::log::warn("quorvel::agent", "[stage_model_override] unknown model `" + found->second + "` for stage key `" + key +
                                  "`; dropping (allowed: haiku, sonnet, opus)");
  return std::nullopt;
}

void apply_stage_agent_started_status(tasks::StateJson& state, std::string_view stage, std::string_view mode,
                                      const std::string& now) {
  tasks::StageState& entry = tasks::get_stage_mut(state, stage);
  const bool restart_pass = (stage == "scope" || stage == "architecture") && mode == "approve_initial";
  const bool settled = entry.status == tasks::StageStatus::AwaitingApproval || entry.status == tasks::StageStatus::Approved;
  // A settled stage keeps its status and start time when an agent starts again. Approve_initial
  // skips this for scope and architecture, because there the approval opens the next pass.
  if (!restart_pass && settled) return;
  // Also reached when the stage is already in progress, so each such start moves started_at
  // forward.
  entry.status = tasks::StageStatus::InProgress;
  entry.started_at = now;
}

}  // namespace quorvel::agents
