#pragma once

// The page's commands for the recent-projects list and its menu.

#include "commands/dispatcher.hpp"

namespace quorvel::commands {

Answer get_recent_projects_command(Args& args, Context& context);
Answer add_recent_project_command(Args& args, Context& context);
// The menu mirrors the file only after the write succeeded.
Answer clear_recent_projects_command(Args& args, Context& context);

}  // namespace quorvel::commands
