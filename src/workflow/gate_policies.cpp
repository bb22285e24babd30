/*
 * Checks and stores two optional per-stage maps on a task, its gate policies and its stage models.
 * Each setter validates the id, then the whole map, and only then calls the shared
 * replace_setting, so a rejected map never reaches the task's record. replace_setting does its
 * read, change and write under the task's lock and picks the field to change through a pointer to
 * member.
 */
#include "workflow/gate_policies.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include "state/app_state.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::workflow {

namespace {

// Scope has two keys here, so "scope_full" passes while a plain "scope" is refused as a model key.
constexpr std::array<std::string_view, 7> kStageModelKeys = {"scope_initial",  "scope_full", "design", "architecture",
                                                             "implementation", "review",     "release"};
constexpr std::array<std::string_view, 3> kModels = {"haiku", "sonnet", "opus"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

// Stores `map` under the record's `setting`, or removes it when empty, with the event recording
// the submitted map. With `closed_refusal` set, a closed task is refused as "Cannot {closed_refusal}"
// and its record stays as it was.
Result<tasks::TaskFull> replace_setting(const std::string& id, const tasks::StringMap& map, state::AppState& state,
                                 std::optional<tasks::StringMap> tasks::StateJson::*setting, const char* event_type,
                                 const char* event_key, std::string_view closed_refusal = {}) {
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  {
    // Held from the read to the write, so a change saved by another holder of this lock cannot be
    // overwritten with stale data.
    std::unique_lock lock(*state.task_lock(id));
    auto record = tasks::read_state_json(*dir);
    if (!record) return fail(record.error());
    if (!closed_refusal.empty()) QV_TRY(tasks::refuse_closed_task(id, *record, closed_refusal));
    const std::string now = tasks::now_timestamp();
    record->updated_at = now;
    // An empty map is logged too, so a removal leaves its own event.
    record->events.push_back({{"type", event_type}, {"timestamp", now}, {event_key, nlohmann::json(map)}});
    // Removal resets the optional, so an empty map is not stored as a second form of unset.
    if (map.empty())
      (*record).*setting = std::nullopt;
    else
      (*record).*setting = map;
    if (Status written = tasks::write_state_json(*dir, *record); !written) return fail(written.error());
  }
  // Read after the lock is released, so the returned task may already hold a later writer's
  // change.
  return tasks::read_task_from_dir(*dir);
}

}  // namespace

Status validate_gate_policies(const tasks::StringMap& policies) {
  for (const auto& [stage, policy] : policies) {
    if (!tasks::stage_index(stage)) return fail("Unknown stage in gate policies: " + stage);
    if (policy != "stop" && policy != "auto")
      return fail("Invalid gate policy '" + policy + "' for stage " + stage + ": must be one of stop, auto");
    // Comes after the value check: release with "stop" passes, with "auto" gets this refusal, and
    // with "on" has already failed as an invalid policy.
    if (stage == "release" && policy == "auto") return fail("The release gate cannot be automated");
  }
  return ok();
}

// An empty map passes without entering the loop, which lets the setter use it to remove the
// setting.
Status validate_stage_models(const tasks::StringMap& models) {
  for (const auto& [stage, model] : models) {
    if (!one_of(kStageModelKeys, stage)) return fail("Unknown stage in stage models: " + stage);
    if (!one_of(kModels, model))
      return fail("Invalid model '" + model + "' for stage " + stage + ": must be one of haiku, sonnet, opus");
  }
  return ok();
}

Result<tasks::TaskFull> set_gate_policies(const std::string& id, const tasks::StringMap& policies, state::AppState& state) {
  if (Status valid = tasks::validate_task_id(id); !valid) return fail(valid.error());
  if (Status valid = validate_gate_policies(policies); !valid) return fail(valid.error());
  return replace_setting(id, policies, state, &tasks::StateJson::gate_policies, "gate_policies_updated", "policies",
                         "set the gate policies");
}

Result<tasks::TaskFull> set_stage_models(const std::string& id, const tasks::StringMap& models, state::AppState& state) {
  if (Status valid = tasks::validate_task_id(id); !valid) return fail(valid.error());
  if (Status valid = validate_stage_models(models); !valid) return fail(valid.error());
  return replace_setting(id, models, state, &tasks::StateJson::stage_models, "stage_models_updated", "models",
                         "set the stage models");
}

}  // namespace quorvel::workflow
