#pragma once

// Ending a task: cancelling it with a reason (its worktree removed), or deleting its directory.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

// Whether the task may be cancelled with that reason, changing nothing: the refusals of
// cancel_task_core, so callers can check before they stop the task's agents.
Status check_cancel_allowed(const StateJson& state, const std::optional<std::string>& reason);

// Marks an active or paused task cancelled and appends "task_cancelled"; writes state.json.
// Errors: "Task is already cancelled", "Cannot cancel task: status is '{}' (...)",
// "Invalid cancel reason: '{}'. Must be one of: ...", and write_state_json's.
Status cancel_task_core(const std::filesystem::path& task_dir, StateJson& state, const std::optional<std::string>& reason,
                        const std::optional<std::string>& duplicate_of);

// When the record names a worktree: removes it and its branch, forgets it, appends
// "worktree_removed" and writes state.json (that write's error is returned).
Status cancel_task_worktree_cleanup(const std::filesystem::path& repo, const std::filesystem::path& task_dir,
                                    const std::string& task_id, StateJson& state);

// Deletes the task directory: "Failed to delete task directory: {}", or
// "Task directory not found: {last path component}" when it is not a directory. The task leaves
// its place in one step (move_task_dir_aside), so a deletion that is stopped part-way never leaves
// part of a task behind; once it has left, the deletion succeeds even when its files cannot all be
// removed at once (they are logged and swept later).
Status delete_task_core(const std::filesystem::path& task_dir);

// The step that takes the task away: renames the task directory to a temporary name in the folder
// above the tasks folder (".<id>.<ULID>.tmp" in `.quorvel/`), which no task listing reads, git
// ignores and the next opening's sweep of left-over temporaries removes. Returns the new path.
// Errors: delete_task_core's, before anything moved.
Result<std::filesystem::path> move_task_dir_aside(const std::filesystem::path& task_dir);

// The page's commands. Both stop the task's agent sessions first. A cancellation that removes a
// worktree keeps a journal (worktree/journal.hpp) from before its record until the record of the
// removal, for finish_interrupted_cancellations.
Result<TaskFull> cancel_task(const std::string& id, const std::optional<std::string>& reason,
                             const std::optional<std::string>& duplicate_of, state::AppState& state);
Status delete_task(const std::string& id, platform::shell::AppHandle& app, state::AppState& state);

// At the project's open: a cancellation a kill stopped part-way, as its journal tells, is finished
// when the record says cancelled (the worktree and branch removed, the removal recorded) and
// forgotten when it does not (nothing was changed). Problems are logged; the ids settled.
std::vector<std::string> finish_interrupted_cancellations(const std::filesystem::path& repo, state::AppState& state);

struct CancelTaskArgs {
  std::string id;
  std::optional<std::string> reason;
  std::optional<std::string> duplicate_of;

  static constexpr auto arg_fields() {
    using A = CancelTaskArgs;
    return std::tuple{util::ArgField{"id", &A::id}, util::ArgField{"reason", &A::reason}, util::ArgField{"duplicateOf", &A::duplicate_of}};
  }
};

}  // namespace quorvel::tasks
