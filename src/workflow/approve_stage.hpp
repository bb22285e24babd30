#pragma once

// Approving the stage a task is in. Approval records the approval and never moves the task; it is
// also where the task worktree is brought up to date: a drift check against the snapshot taken
// when the stage's work was declared complete, a sweep commit of uncommitted work, a sync from the
// base branch and, for review and release, a merge gate that sends the task back to implementation
// when the feature branch cannot merge.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/app_handle_fwd.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

inline constexpr std::string_view kSyncConflictPrefix = "ERR_SYNC_CONFLICT:";
inline constexpr std::string_view kDriftRecoveredPrefix = "ERR_WORKTREE_DRIFT_RECOVERED:";

// What happened beyond success or the error text, for callers that act on a refused merge.
struct ApproveStageReport {
  bool looped_back = false;  // the merge gate refused and the loop-back was written
};

// The shared body of the page's commands and the agent tool. The caller holds the task's lock and
// read `state` from `task_dir`; on success state.json is written. Errors: "Cannot approve {}: task
// is in '{}' stage", worktree::ready_for_sweep's for a worktree git has stopped half-way in or
// that has another branch out (nothing written or committed), "ERR_WORKTREE_DRIFT_RECOVERED: ..."
// (drift records written; not for the work an earlier approval staged or swept before it was
// stopped, see recover_or_proceed_against_snapshot),
// "ERR_SYNC_CONFLICT: ..." (the loop-back written unless it was already applied), the loop-back's
// errors and write_state_json's.
Status approve_stage_core(const std::filesystem::path& repo, const std::filesystem::path& task_dir, tasks::StateJson& state,
                          std::string_view stage, platform::shell::AppHandle* app,
                          ApproveStageReport* report = nullptr);

// The page's `approve_stage` / `approve_scope` body (blocking pool). After a refused merge that
// looped the task back it stops the task's sessions, announces the loop-back and starts the
// implementer before failing with the conflict text.
Result<tasks::TaskFull> approve_stage(const std::string& id, const std::string& stage,
                               std::shared_ptr<platform::shell::AppHandle> app);

struct ApproveStageArgs {
  std::string id;
  std::string stage;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &ApproveStageArgs::id}, util::ArgField{"stage", &ApproveStageArgs::stage}};
  }
};
// `approve_stage` of the scope stage: only `id` is read (a `stage` sent along is ignored).

}  // namespace quorvel::workflow
