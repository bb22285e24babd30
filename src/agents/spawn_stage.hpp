#pragma once

// Starting the agent CLI `claude` in a pseudo-terminal: every agent session of the program (stage
// agents, chats, builds, grooming, consolidation, extraction, retries) goes through
// `spawn_stage_pty`. It checks the CLI is installed and recent enough, opens a 24 x 80 terminal,
// starts the CLI with the argument list of the launch record, starts the session's reader thread
// and, when a time limit is set, its watchdog, and returns the session. It does not register it:
// the caller inserts it into the registry (`PtyManager::insert`) and emits its own start event.
//
//   state::StageLaunch launch{.cwd = worktree, .task_id = id, .stage = "implementation",
//                           .prompt = prompt, .system_prompt = system, .permission_mode = "acceptEdits",
//                           .mcp_config = state::McpConfigPayload::for_quorvel_agent(port, token),
//                           .max_retries = 2, .mode = "default",
//                           .dynamic_sections = state::DynamicSections::Exclude};
//   auto session = agents::spawn_stage_pty(app, std::move(launch));
//   if (!session) return fail(session.error());
//   auto registry = state.pty_manager.lock();
//   ... registry->insert(std::move(*session)) ...
//
// The MCP configuration holds the bearer token, so it never goes on the command line: it is
// written to a 0600 file in a private runtime directory, "--mcp-config" gets that file's path,
// and the file is removed when the session ends.

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state.hpp"
#include "state/launch.hpp"
#include "state/pty_manager.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

inline constexpr const char* kClaudeNotFound =
    "Claude Code CLI not found. Install it with: npm install -g @anthropic-ai/claude-code";

// Linux refuses one command-line argument of this many bytes or more (with its terminating NUL).
inline constexpr std::size_t kMaxArgumentBytes = 131072;

// `project`: the project the session belongs to, where its end is recorded; none: the project
// open now. A retry passes its failed session's: a project switch may have opened another meanwhile.
Result<state::PtySession> spawn_stage_pty(std::shared_ptr<platform::shell::AppHandle> app, state::StageLaunch launch,
                                          std::optional<state::ProjectFolder> project = std::nullopt);

// The agent CLI's argument list for a launch (without the program name), "--mcp-config" naming
// `mcp_config_path` when the launch has a configuration.
std::vector<std::string> build_claude_args(const state::StageLaunch& launch, const std::string& mcp_config_path);

}  // namespace quorvel::agents
