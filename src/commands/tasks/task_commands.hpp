#pragma once

// Helpers shared by the task lifecycle commands, and their registration in the command table.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}

namespace quorvel::commands::tasks {

inline constexpr const char* kTasksLogTarget = "quorvel::commands::tasks";

// The system's error text as the task records show it: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

// Checks the id, finds `.quorvel/tasks/<id>` of the open project and requires it to be a
// directory. Errors: the id check's, the open project's, "Task directory not found: {id}".
Result<std::filesystem::path> existing_task_dir(state::AppState& state, std::string_view id);

// Asks the open project's background sync to commit `.quorvel/tasks/<id>` with `message`; does
// nothing when no sync runs. Never fails the caller.
void enqueue_task_artifact_commit(state::AppState& state, const std::string& task_id, const std::string& message);

}  // namespace quorvel::commands::tasks
