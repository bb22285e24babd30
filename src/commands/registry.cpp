/*
 * Builds the single table of the page's commands by letting each module's registration function
 * add its own entries. Callers get it as const, so a module has to be registered in this function
 * for its commands to be found.
 */
#include "commands/registry.hpp"

namespace quorvel::commands {

const CommandTable& command_table() {
  // Built by the first call and kept for the rest of the program. C++ makes other threads wait for
  // that first build, so no lock is needed here.
  static const CommandTable table = [] {
    CommandTable t;
    register_permission_commands(t);
    register_identity_commands(t);
    register_recent_commands(t);
    register_build_info_commands(t);
    register_watcher_commands(t);
    register_config_commands(t);
    register_project_session_commands(t);
    register_task_commands(t);
    register_mcp_consent_commands(t);
    register_worktree_commands(t);
    register_agent_commands(t);
    register_terminal_commands(t);
    register_mcp_reply_commands(t);
    register_chat_record_commands(t);
    register_build_record_commands(t);
    register_workflow_commands(t);
    register_chat_session_commands(t);
    register_build_session_commands(t);
    register_sync_commands(t);
    register_agent_cli_commands(t);
    register_file_view_commands(t);
    register_project_insight_commands(t);
    register_onboarding_commands(t);
    register_telemetry_commands(t);
    register_updater_commands(t);
    register_backlog_commands(t);
    register_memory_commands(t);
    return t;
  }();
  return table;
}

}  // namespace quorvel::commands
