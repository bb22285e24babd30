#pragma once

// Sending a task in review or release back to implementation: the approvals of implementation,
// review and release are cleared, the loop-back is recorded in `loopBackHistory` and the event
// log, and the task is in implementation in state.json and task.md.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app_handle_fwd.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

enum class LoopBackOutcome : bool {
  Applied,         // state.json (and task.md when present) now show the task in implementation
  AlreadyApplied,  // a release whose newest merge failure was already looped back: nothing written
};

// True when, within the task's current visit to release (the events after its newest
// "stage_advanced" to "release"), the newest "worktree_merge_conflict" / "worktree_merge_failed"
// record with a string timestamp is matched by a "stage_looped_back" record whose timestamp is not
// earlier. Merge failures of an earlier visit never count, so a task that fails to merge again
// after returning to release is looped back again.
bool release_loop_back_already_applied(const tasks::StateJson& state);

// The checks, then apply_loop_back, then state.json and the task.md front matter (which is skipped
// when the task has no task.md). The caller holds the task's lock and has read `state` from
// `task_dir`. Errors: "Cannot loop back a cancelled task", refuse_closed_task's for an archived
// task, "Task is already on the implementation stage — loop-back is a no-op",
// "loop_back_to_implementation can only be called from the review or release stage (task is in
// '{}')", write_state_json's, and the task.md errors of set_task_md_stage (state.json already
// written then).
Result<LoopBackOutcome> loop_back_core(const std::filesystem::path& task_dir, tasks::StateJson& state, tasks::LoopBackActor actor,
                                       const std::string& reason, const std::optional<std::string>& detail);

// The checks of loop_back_core alone, without changing anything: the refusal text, or nothing
// when a loop-back would be applied or is already applied.
Status check_loop_back_allowed(const tasks::StateJson& state);

// The JSON payload of "quorvel:looped-back".
nlohmann::json looped_back_payload(const std::string& task_id, const std::string& from_stage,
                                   const tasks::LoopBackActor& actor, const std::string& reason,
                                   const std::string& occurred_at);

// The whole loop-back as the page and the agent tool run it: the checks under the task's lock
// (nothing is stopped when they refuse), the task's sessions stopped, loop_back_core under the
// lock, then "quorvel:looped-back", "task.looped_back" and the implementer started (a start
// failure is only logged, as "[{caller}] failed to auto-start implementer session"). An already
// applied release loop-back stops, announces and starts nothing. The lock may already be held by
// the calling thread.
Result<LoopBackOutcome> run_loop_back(std::shared_ptr<platform::shell::AppHandle> app, const std::string& id,
                                      const std::filesystem::path& task_dir, const tasks::LoopBackActor& actor,
                                      const std::string& reason, const std::optional<std::string>& detail,
                                      std::string_view caller);

// The page's command body (blocking pool): checks the reason and whether the loop-back is
// allowed, stops the task's sessions, loops back under the task's lock, announces it, tracks
// "task.looped_back" and starts the implementer (a start failure is only logged).
Result<tasks::TaskFull> loop_back_to_implementation(const std::string& id, const std::string& reason,
                                             const std::optional<std::string>& detail,
                                             std::shared_ptr<platform::shell::AppHandle> app);

struct LoopBackToImplementationArgs {
  std::string id;
  std::string reason;
  std::optional<std::string> detail;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &LoopBackToImplementationArgs::id},
                      util::ArgField{"reason", &LoopBackToImplementationArgs::reason},
                      util::ArgField{"detail", &LoopBackToImplementationArgs::detail}};
  }
};

}  // namespace quorvel::workflow
