/*
 * Refuses an empty project path, then passes the login command and the folder separately to the
 * platform's terminal launcher.
 */
#include "insight/signin_terminal.hpp"

#include "platform/terminal_launch.hpp"

namespace quorvel::insight {

Status open_claude_login_in_terminal(const std::string& project_path) {
  if (project_path.empty()) return fail("Project path is required to open Terminal at the right cwd.");
  return platform::open_terminal_running({"claude", "/login"}, project_path);
}

}  // namespace quorvel::insight
