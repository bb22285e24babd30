/*
 * Declares the functions through which command modules put their commands into the table, so that
 * command_table() can call them without including the modules' own headers. Declaring one here has
 * no effect until command_table() calls it, so a new module needs a definition, a declaration here
 * and a call there. The table is passed by reference because the functions add to the one being
 * built.
 */
#pragma once

#include "commands/dispatcher.hpp"

// One registration function per command module; each adds its rows to the table.
namespace quorvel::commands {

void register_permission_commands(CommandTable& table);
void register_identity_commands(CommandTable& table);
void register_recent_commands(CommandTable& table);
void register_build_info_commands(CommandTable& table);
void register_watcher_commands(CommandTable& table);
void register_config_commands(CommandTable& table);
void register_project_session_commands(CommandTable& table);
void register_task_commands(CommandTable& table);
void register_mcp_consent_commands(CommandTable& table);
void register_worktree_commands(CommandTable& table);
void register_agent_commands(CommandTable& table);
void register_terminal_commands(CommandTable& table);
void register_mcp_reply_commands(CommandTable& table);
void register_chat_record_commands(CommandTable& table);
void register_build_record_commands(CommandTable& table);
void register_workflow_commands(CommandTable& table);
void register_chat_session_commands(CommandTable& table);
void register_build_session_commands(CommandTable& table);
void register_sync_commands(CommandTable& table);
void register_agent_cli_commands(CommandTable& table);
void register_file_view_commands(CommandTable& table);
void register_project_insight_commands(CommandTable& table);
void register_onboarding_commands(CommandTable& table);
void register_telemetry_commands(CommandTable& table);
void register_updater_commands(CommandTable& table);
void register_backlog_commands(CommandTable& table);
void register_memory_commands(CommandTable& table);

}  // namespace quorvel::commands
