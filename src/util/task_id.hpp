#pragma once

// The shape of a task id, checked wherever an id from the page or an agent could reach the file
// system as part of a path (the task's folder, its lock file).

#include <string_view>

#include "util/result.hpp"

namespace quorvel::util {

// Non-empty and only a-z, 0-9 and "-": "Task ID must not be empty" / "Invalid task ID: {id}".
Status validate_task_id(std::string_view id);

}  // namespace quorvel::util
