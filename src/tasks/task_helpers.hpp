#pragma once

// Helpers shared by the task commands: finding an existing task's directory in the open project
// and asking the background sync to commit a task's files.

#include <filesystem>
#include <string>
#include <string_view>

#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

inline constexpr const char* kTasksLogTarget = "quorvel::commands::tasks";

// Checks the id, finds `.quorvel/tasks/<id>` of the open project and requires it to be a
// directory. Errors: the id check's, the open project's, "Task directory not found: {id}".
Result<std::filesystem::path> existing_task_dir(std::string_view id, state::AppState& state);

// Refuses work on a closed task (cancelled, completed, archived): "Cannot {what}: task {id} is
// {status}. Re-open it or create a follow-up task to work on it again." Every way to start an
// agent, a terminal or phase work on a task asks this first, whoever the caller.
Status refuse_closed_task(std::string_view id, const StateJson& state, std::string_view what);

// The same for the task in `task_dir` (its id the folder's name), read from its state.json. A
// record that cannot be read refuses nothing: the operation then reports it in its own words.
Status refuse_closed_task_in(const std::filesystem::path& task_dir, std::string_view what);

// Asks the open project's background sync to commit `.quorvel/tasks/<id>` with `message`; nothing
// to do when no sync runs. Never fails the caller.
void enqueue_task_artifact_commit(const std::string& task_id, const std::string& message, state::AppState& state);

}  // namespace quorvel::tasks
