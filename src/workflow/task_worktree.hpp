#pragma once

// Where a stage agent works. A task on the worktree branch strategy gets its git worktree created
// on first use (and again when its recorded directory has gone), or synced from its base branch
// when it exists; review and release must also pass the sync gate, else the task goes back to
// implementation and the start is refused. Other tasks work in the repository root.

#include <filesystem>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"
#include "workflow/approve_stage.hpp"

namespace quorvel::workflow {

// The text a refused review or release start begins with; the launcher answers it by starting
// the implementer.
using workflow::kSyncConflictPrefix;

// The task's worktree that came along when the project folder was moved or copied whole is made
// this project's own (worktree::repair_moved_worktree), and a record of it at the folder's old
// place (`<elsewhere>/.quorvel-worktrees/<task_id>`) names it here again, written to state.json.
// Nothing happens for a record of another shape, or without a finished checkout here.
Status adopt_moved_task_worktree(const std::filesystem::path& repo, const std::string& task_id,
                                 const std::filesystem::path& task_dir, tasks::StateJson& state);

// Works on the caller's `state` (read from `task_dir`) and writes state.json after each change,
// so the caller goes on with the updated record. `app` (may be null) receives the sync and
// loop-back notifications. Returns the agent's working directory. Errors: "Failed to read
// task.md: {}", the task-file parser's, worktree creation's, state.json writes', the loop-back's,
// and "ERR_SYNC_CONFLICT: feature branch cannot auto-merge with {base} — launch refused, task
// routed back to implementer." when the gate refuses. Takes no application lock.
Result<std::filesystem::path> ensure_task_worktree(const std::filesystem::path& repo, const std::string& task_id,
                                                   const std::filesystem::path& task_dir, tasks::StateJson& state,
                                                   platform::shell::AppHandle* app);

}  // namespace quorvel::workflow
