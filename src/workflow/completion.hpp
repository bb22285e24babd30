#pragma once

// Completing a task: merge (or, in pull-request mode, only remove) its worktree, mark it
// completed, refresh the README, fold its record into the squash commit or commit it standalone,
// report it. The callers then count it toward the next memory consolidation.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/result.hpp"

namespace quorvel::worktree {
class OperationJournal;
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
// With the completion's `journal`, the squash merge writes its commits to it before it changes
// anything.
Status complete_task_worktree_cleanup(const std::filesystem::path& repo, const std::filesystem::path& task_dir,
                                      const std::string& task_id, tasks::StateJson& state, platform::shell::AppHandle* app,
                                      worktree::OperationJournal* journal = nullptr);

// Marks the task completed and writes state.json. Errors: the two refusals above, and
// "ERR_RELEASE_BLOCKED: the most recent merge attempt did not complete cleanly. Resolve the
// conflict or re-run release." when the newest merge event failed or conflicted.
Status complete_task_core(const std::filesystem::path& task_dir, tasks::StateJson& state);

// The `complete_task` command body (blocking pool). Holds the task's lock while it reads, cleans
// up and writes the record. A journal in the repository's git directory spans the merge, the
// record and the metadata commit: a completion that a kill interrupted is taken up by the task's
// next completion, and one that only lacks its steps after the record by the project's open.
Result<tasks::TaskFull> complete_task(const std::string& id, platform::shell::AppHandle& app);

// At the project's open: every worktree operation a killed run left is settled (creations undone,
// syncs finished, squash merges settled, cancellations finished or forgotten), and completions
// whose record already says completed get their trailing steps. Problems are logged.
void settle_interrupted_operations_at_open(const std::filesystem::path& repo, state::AppState& app_state);

}  // namespace quorvel::workflow
