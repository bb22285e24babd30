#pragma once

// What an agent session is started with: the launch record handed to `spawn_stage_pty`, the copy
// of it a failed stage agent is retried with (`RetryContext`), and where the agent reaches the
// local MCP server (`McpConfigPayload`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::state {

// The agent CLI's MCP configuration: one server "quorvel" of type "sse" with a bearer token.
struct McpConfigPayload {
  std::string server_type;    // "sse"
  std::string url;            // "http://127.0.0.1:{port}/sse?role=agent"
  std::string authorization;  // "Bearer {token}"

  static McpConfigPayload for_quorvel_agent(std::uint16_t port, const std::string& token);

  // {"mcpServers":{"quorvel":{"type":"sse","url":...,"headers":{"Authorization":...}}}}, compact.
  // Error: "Failed to serialize MCP config: {}". It holds the token: it goes to the agent CLI in
  // a private file, never on a command line.
  Result<std::string> to_cli_json() const;

  bool operator==(const McpConfigPayload&) const = default;
};

// The launch values a retry reuses. It holds neither the attempt number nor a resume id: a retry
// always starts the same prompt afresh.
struct RetryContext {
  std::string cwd;
  std::string task_id;
  std::string stage;
  std::string mode;
  std::string prompt;
  std::string system_prompt;
  std::string permission_mode;
  std::uint32_t max_turns = 200;
  std::optional<McpConfigPayload> mcp_config;
  std::optional<std::vector<std::string>> disallowed_tools;
  std::optional<std::vector<std::string>> tools;
  std::optional<std::vector<std::string>> allowed_tools;
  std::uint64_t idle_timeout_secs = 0;
  std::uint64_t max_duration_secs = 0;
  bool print = false;
  std::uint32_t max_retries = 0;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool exclude_dynamic_system_prompt_sections = false;

  bool operator==(const RetryContext&) const = default;
};

// Whether "-p" is passed; whether "--exclude-dynamic-system-prompt-sections" is passed.
enum class PrintMode { Interactive, Print };
enum class DynamicSections { Keep, Exclude };

// The launch record of one agent session (every starter fills it; the retry builds it from a
// RetryContext). What the starters pass:
//
//   starter                     stage label                  permission           turns idle/total print retries exclude mode
//   stage agent                 the stage                    per stage/tiers      200   0/0        no    config  yes     stage mode
//   chat                        "chat"                       "plan"               200   0/0        no    0       yes     ""
//   build                       "build"                      "bypassPermissions"  200   0/0        no    0       no      ""
//   backlog grooming            "backlog-groomer"            "bypassPermissions"  12    0/0        yes   0       yes     ""
//   memory consolidation        "consolidation"              "bypassPermissions"  50    600/600    yes   0       yes     ""
//   design-system extraction    "design-system-extraction"   "bypassPermissions"  200   0/0        yes   0       yes     ""
//   project-profile extraction  "project-profile-extraction" "bypassPermissions"  200   0/0        yes   0       yes     ""
struct StageLaunch {
  std::string cwd;      // the agent's working directory
  std::string task_id;  // or the identifier a non-task starter uses in its place
  std::string stage;    // the stage label
  std::string prompt;   // the positional argument
  std::string system_prompt;    // "--append-system-prompt"
  std::string permission_mode;  // "--permission-mode"
  std::uint32_t max_turns = 200;
  std::optional<McpConfigPayload> mcp_config;
  std::optional<std::vector<std::string>> disallowed_tools;
  // "--tools": the only built-in tools the agent has; "--allowedTools": the tool uses it may make
  // without asking (with permission mode "dontAsk", every other use is refused).
  std::optional<std::vector<std::string>> tools;
  std::optional<std::vector<std::string>> allowed_tools;
  std::uint64_t idle_timeout_secs = 0;  // both 0: no watchdog
  std::uint64_t max_duration_secs = 0;
  std::optional<std::string> resume_session_id;  // "--resume", the agent CLI's own id
  PrintMode print = PrintMode::Interactive;
  std::uint32_t retry_count = 0;  // the attempt number: 0 for a first start
  std::uint32_t max_retries = 0;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::string mode;  // the stage agent's mode; empty for other kinds
  DynamicSections dynamic_sections = DynamicSections::Keep;
};

// The copy a session keeps so a retry can start it again.
RetryContext retry_context_of(const StageLaunch& launch);
// The launch of attempt `retry_count` from a stored context (no resume id).
StageLaunch launch_from_retry(const RetryContext& context, std::uint32_t retry_count);

}  // namespace quorvel::state
