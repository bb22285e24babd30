#pragma once

// Completing a task: merge (or, in pull-request mode, only remove) its worktree, mark it
// completed, refresh the README, fold its record into the squash commit or commit it standalone,
// report it. The callers then count it toward the next memory consolidation.

#include <filesystem>
#include <string>
#include <string_view>

#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::workflow {

// The refusals checked before anything is merged or removed: "Task is already completed",
// "Cannot complete task: task is in '{}' stage, expected 'release'".
Status check_task_completable(const tasks::StateJson& state);

// "ERR_RELEASE_BLOCKED: ..." when the newest merge event failed or conflicted (checked after a
// merge attempt, or before stopping anything when nothing is merged).
Status check_release_unblocked(const tasks::StateJson& state);

// The git side of completion; events on `state`, then state.json written. The error is only that
// write's; merge, removal and emission failures are recorded or logged.
Status complete_task_worktree_cleanup(const std::filesystem::path& repo, const std::filesystem::path& task_dir,
                                      const std::string& task_id, tasks::StateJson& state, platform::shell::AppHandle* app);

// Marks the task completed and writes state.json. Errors: the two refusals above, and
// "ERR_RELEASE_BLOCKED: the most recent merge attempt did not complete cleanly. Resolve the
// conflict or re-run release." when the newest merge event failed or conflicted.
Status complete_task_core(const std::filesystem::path& task_dir, tasks::StateJson& state);

// The `complete_task` command body (blocking pool). Holds the task's lock while it reads, cleans
// up and writes the record.
Result<tasks::TaskFull> complete_task(const std::string& id, platform::shell::AppHandle& app);

}  // namespace quorvel::workflow
