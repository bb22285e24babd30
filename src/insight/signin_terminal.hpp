#pragma once

// A terminal window in which the builder signs the agent CLI in: `claude /login`, started in the
// project folder. The folder is the process's working directory, never part of a shell line.

#include <string>

#include "util/result.hpp"

namespace quorvel::insight {

// Errors: "Project path is required to open Terminal at the right cwd." for an empty path,
// "Failed to launch terminal: {}" when no terminal program opens (open_terminal_running).
Status open_claude_login_in_terminal(const std::string& project_path);

}  // namespace quorvel::insight
