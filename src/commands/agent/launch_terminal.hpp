#pragma once

// The launcher's steps on the terminal-session registry: finding a running session to reuse,
// counting running sessions, and starting and registering the agent.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}
namespace quorvel::state {
class AppState;
}

namespace quorvel::commands::agent {

struct McpEndpoint {
  std::uint16_t port = 0;
  std::string token;
};

// What a stage agent is started with.
struct StageAgentLaunch {
  std::filesystem::path cwd;
  std::string task_id;
  std::string stage;
  std::string mode;
  std::string prompt;
  std::string system_prompt;
  std::string permission_mode;
  std::optional<McpEndpoint> mcp;
  std::vector<std::string> disallowed_tools;
  std::optional<std::string> resume_session_id;
  std::uint32_t max_retries = 0;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// The id of a running session of the task with this stage and mode. Error: "Failed to lock PTY
// manager: {}".
Result<std::optional<std::string>> find_running_stage_session(state::AppState& state, const std::string& task_id,
                                                              const std::string& stage, const std::string& mode);

// Running sessions of every kind. Error: "Failed to lock PTY manager: {}".
Result<std::uint32_t> count_running_sessions(state::AppState& state);

// Starts the agent CLI in a terminal and registers the session under the registry's cap; the new
// session's id.
Result<std::string> spawn_and_register_stage_agent(std::shared_ptr<platform::shell::AppHandle> app,
                                                   StageAgentLaunch launch);

}  // namespace quorvel::commands::agent
