#pragma once

// Two per-stage settings of a task: gate policies (may the page approve a stage by itself once
// its work is complete: "stop" or "auto"; release never) and stage models (which agent model runs
// a stage). Each is replaced whole; an empty map removes it.

#include <string>

#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

// Errors (the first invalid entry): "Unknown stage in gate policies: {}", "Invalid gate policy
// '{}' for stage {}: must be one of stop, auto", "The release gate cannot be automated".
Status validate_gate_policies(const tasks::StringMap& policies);

// Keys "scope_initial", "scope_full" and the five later stages. Errors: "Unknown stage in stage
// models: {}", "Invalid model '{}' for stage {}: must be one of haiku, sonnet, opus".
Status validate_stage_models(const tasks::StringMap& models);

// The page's command bodies (blocking pool): validate, then replace the setting under the task's
// lock with a "gate_policies_updated" / "stage_models_updated" event. The gate policies of a closed
// task are refused (refuse_closed_task) and its record stays as it was.
Result<tasks::TaskFull> set_gate_policies(const std::string& id, const tasks::StringMap& policies, state::AppState& state);
Result<tasks::TaskFull> set_stage_models(const std::string& id, const tasks::StringMap& models, state::AppState& state);

struct SetGatePoliciesArgs {
  std::string id;
  tasks::StringMap policies;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &SetGatePoliciesArgs::id}, util::ArgField{"policies", &SetGatePoliciesArgs::policies}};
  }
};

struct SetStageModelsArgs {
  std::string id;
  tasks::StringMap models;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &SetStageModelsArgs::id}, util::ArgField{"models", &SetStageModelsArgs::models}};
  }
};

}  // namespace quorvel::workflow
