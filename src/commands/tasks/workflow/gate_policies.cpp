/*
 * Validates and stores two per-stage maps of a task, gate policies and stage models. Each public
 * setter checks the id and the whole map first, then passes a pointer to the matching StateJson
 * member to one shared function that does the locked read, change and write. Validation takes
 * place outside the lock, and a single bad entry rejects the whole map, so state.json is never
 * partly updated.
 */
#include "commands/tasks/workflow/gate_policies.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/tasks/record/task_ids.hpp"
#include "commands/tasks/task_helpers.hpp"
#include "state.hpp"

namespace quorvel::commands::tasks {

namespace {

// Scope appears as two keys here because its initial and full runs can use different models, so a
// plain "scope" is rejected; gate policies check their stages with stage_index instead.
constexpr std::array<std::string_view, 7> kStageModelKeys = {"scope_initial",  "scope_full", "design", "architecture",
                                                             "implementation", "review",     "release"};
// The error text in validate_stage_models spells these names out again, so a change here must be
// made there too.
constexpr std::array<std::string_view, 3> kModels = {"haiku", "sonnet", "opus"};

// The array size is deduced, which lets the seven keys and the three models share this search; the
// match is exact and case-sensitive.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

// Stores `map` under the record's `setting`, or removes it when empty, with the event recording
// the submitted map.
Result<TaskFull> replace_setting(const std::string& id, const StringMap& map, state::AppState& state,
                                 std::optional<StringMap> StateJson::*setting, const char* event_type,
                                 const char* event_key) {
  // The member pointer picks the field, while event_type and event_key name the event, so all
  // three must belong to the same setting.
  auto dir = existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  {
    std::unique_lock lock(*state.task_lock(id));
    auto record = read_state_json(*dir);
    if (!record) return fail(record.error());
    const std::string now = now_timestamp();
    record->updated_at = now;
    // The event is added for an empty map too, so removing a setting also leaves a trace in the
    // history.
    record->events.push_back({{"type", event_type}, {"timestamp", now}, {event_key, nlohmann::json(map)}});
    if (map.empty())
      (*record).*setting = std::nullopt;
    else
      (*record).*setting = map;
    // Up to here the changes exist just in memory; if the write fails, the caller gets the error
    // and no record.
    if (Status written = write_state_json(*dir, *record); !written) return fail(written.error());
  }
  // The lock has been released by now, so the record returned may already include a later writer's
  // change.
  return read_task_from_dir(*dir);
}

}  // namespace

Status validate_gate_policies(const StringMap& policies) {
  // The order of the checks decides the message: release with "auto" passes the first two and is
  // refused by the third, release with "never" already fails the second, and release with "stop"
  // is accepted.
  for (const auto& [stage, policy] : policies) {
    if (!stage_index(stage)) return fail("Unknown stage in gate policies: " + stage);
    if (policy != "stop" && policy != "auto")
      return fail("Invalid gate policy '" + policy + "' for stage " + stage + ": must be one of stop, auto");
    if (stage == "release" && policy == "auto") return fail("The release gate cannot be automated");
  }
  return ok();
}

Status validate_stage_models(const StringMap& models) {
  // An empty map skips the loop and is valid, which is what lets a caller remove the setting.
  for (const auto& [stage, model] : models) {
    if (!one_of(kStageModelKeys, stage)) return fail("Unknown stage in stage models: " + stage);
    if (!one_of(kModels, model))
      return fail("Invalid model '" + model + "' for stage " + stage + ": must be one of haiku, sonnet, opus");
  }
  return ok();
}

Result<TaskFull> set_gate_policies(const std::string& id, const StringMap& policies, state::AppState& state) {
  // The id is checked before the map, so a call with both wrong reports the id.
  if (Status valid = validate_task_id(id); !valid) return fail(valid.error());
  if (Status valid = validate_gate_policies(policies); !valid) return fail(valid.error());
  return replace_setting(id, policies, state, &StateJson::gate_policies, "gate_policies_updated", "policies");
}

Result<TaskFull> set_stage_models(const std::string& id, const StringMap& models, state::AppState& state) {
  if (Status valid = validate_task_id(id); !valid) return fail(valid.error());
  if (Status valid = validate_stage_models(models); !valid) return fail(valid.error());
  return replace_setting(id, models, state, &StateJson::stage_models, "stage_models_updated", "models");
}

Answer set_gate_policies_command(Args& args, Context& context) {
  auto a = args.record<SetGatePoliciesArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(set_gate_policies(a.id, a.policies, context.state));
}

Answer set_stage_models_command(Args& args, Context& context) {
  auto a = args.record<SetStageModelsArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(set_stage_models(a.id, a.models, context.state));
}

}  // namespace quorvel::commands::tasks
