#pragma once

// Moving a task from its approved (or skipped) stage to the next one. Approval and advance are
// separate steps: approving records the approval, the advance moves the task.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app_handle_fwd.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

struct StageTransitionResult {
  std::string from;
  std::string to;
  std::optional<std::string> skipped_stage;  // the requested stage when it was passed over
  std::optional<std::string> reason;         // why, as stored in the "stage_skipped" event
  friend bool operator==(const StageTransitionResult&, const StageTransitionResult&) = default;
};

// The stage after `stage` in the fixed sequence. Errors: "Already at final stage: release",
// "Unknown stage: {}".
Result<std::string> next_stage(std::string_view stage);

// What refuses an advance, checked before anything runs: "Cannot advance a cancelled task",
// "Unknown stage: {}" (the requested stage is not one of the six), "Stage '{}' must be approved
// before advancing" (the current stage's stored status is neither approved nor skipped).
Status check_advance_allowed(const tasks::StateJson& state, std::string_view requested);

// Moves the task to `requested`, or to the stage its workflow template takes instead, skipping
// architecture when the task needs none; records "stage_skipped" / "stage_advanced", updates the
// stage records, writes state.json and then the task.md front matter. The caller holds the task's
// lock and read `state` from `task_dir`. When the task.md step fails, state.json already holds
// the new stage.
Result<StageTransitionResult> advance_stage(const std::filesystem::path& task_dir, tasks::StateJson& state,
                                            std::string_view requested);

// The page's advance: the drift check against the stage's newest "stage_work_complete" snapshot
// (its outcome does not stop the advance), the advance, then "quorvel:stage-advanced" when an
// application handle is given.
Result<StageTransitionResult> update_stage_internal(const std::filesystem::path& task_dir, tasks::StateJson& state,
                                                    const std::string& task_id, std::string_view requested,
                                                    platform::shell::AppHandle* app);

// The page's command body (blocking pool): the advance under the task's lock, the activation
// milestone, and the task read back. Stops and starts no agent.
// With `from`, a task that is no longer in that stage (moved on from another window) is refused
// and left as it is: the advance the page asked for has happened or no longer applies.
Result<tasks::TaskFull> update_stage(const std::string& id, const std::string& stage, platform::shell::AppHandle& app,
                                     const std::optional<std::string>& from = std::nullopt);

struct UpdateStageArgs {
  std::string id;
  std::string stage;
  // The stage the page moves the task on from, as it showed it; absent, whatever stage it is in.
  std::optional<std::string> from;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &UpdateStageArgs::id}, util::ArgField{"stage", &UpdateStageArgs::stage},
                      util::ArgField{"from", &UpdateStageArgs::from}};
  }
};

}  // namespace quorvel::workflow
