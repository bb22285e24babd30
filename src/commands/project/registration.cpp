// The project commands in the command table; each adaptor lives beside its command.

#include "commands/project/project_paths.hpp"
#include "commands/project/project_session.hpp"
#include "commands/registry.hpp"

namespace quorvel::commands {

void register_project_session_commands(CommandTable& table) {
  using namespace tasks;
  table.add("open_project", Mode::Sync, open_project_command);
  table.add("switch_project", Mode::Sync, switch_project_command);
  table.add("init_quorvel", Mode::Sync, init_quorvel_command);
  table.add("scan_repo", Mode::Sync, scan_repo_command);
  table.add("validate_repo_path", Mode::Sync, validate_repo_path_command);
  table.add("get_initial_path", Mode::Sync, get_initial_path_command);
  table.add("open_in_new_window", Mode::Sync, open_in_new_window_command);
}

}  // namespace quorvel::commands
