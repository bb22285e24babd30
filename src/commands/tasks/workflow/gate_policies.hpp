#pragma once

// Two per-stage settings of a task: gate policies (may the page approve a stage by itself once
// its work is complete: "stop" or "auto"; release never) and stage models (which agent model runs
// a stage). Each is replaced whole; an empty map removes it.

#include <string>

#include "commands/tasks/record/state_json.hpp"
#include "commands/tasks/record/task_full.hpp"
#include "commands/dispatcher.hpp"
#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}

namespace quorvel::commands::tasks {

// Errors (the first invalid entry): "Unknown stage in gate policies: {}", "Invalid gate policy
// '{}' for stage {}: must be one of stop, auto", "The release gate cannot be automated".
Status validate_gate_policies(const StringMap& policies);

// Keys "scope_initial", "scope_full" and the five later stages. Errors: "Unknown stage in stage
// models: {}", "Invalid model '{}' for stage {}: must be one of haiku, sonnet, opus".
Status validate_stage_models(const StringMap& models);

// The page's command bodies (blocking pool): validate, then replace the setting under the task's
// lock with a "gate_policies_updated" / "stage_models_updated" event.
Result<TaskFull> set_gate_policies(const std::string& id, const StringMap& policies, state::AppState& state);
Result<TaskFull> set_stage_models(const std::string& id, const StringMap& models, state::AppState& state);

struct SetGatePoliciesArgs {
  std::string id;
  StringMap policies;

  static constexpr auto arg_fields() {
    return std::tuple{ArgField{"id", &SetGatePoliciesArgs::id}, ArgField{"policies", &SetGatePoliciesArgs::policies}};
  }
};
Answer set_gate_policies_command(Args& args, Context& context);

struct SetStageModelsArgs {
  std::string id;
  StringMap models;

  static constexpr auto arg_fields() {
    return std::tuple{ArgField{"id", &SetStageModelsArgs::id}, ArgField{"models", &SetStageModelsArgs::models}};
  }
};
Answer set_stage_models_command(Args& args, Context& context);

}  // namespace quorvel::commands::tasks
