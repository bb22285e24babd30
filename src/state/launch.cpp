/*
 * Builds the agent's MCP configuration and converts launches to and from the copy kept for a
 * retry. A first start's StageLaunch goes through retry_context_of into a RetryContext, and
 * launch_from_retry later turns that back into a StageLaunch with a new attempt number. The two
 * conversions must stay mirror images: a field left out of either takes its default on a retry,
 * with no error.
 */
#include "state/launch.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::state {

McpConfigPayload McpConfigPayload::for_quorvel_agent(std::uint16_t port, const std::string& token) {
  return {"sse", "http://127.0.0.1:" + std::to_string(port) + "/sse?role=agent", "Bearer " + token};
}

Result<std::string> McpConfigPayload::to_cli_json() const {
  // ordered_json keeps insertion order, so type, url and headers come out in the order they are
  // set here.
  nlohmann::ordered_json headers;
  headers["Authorization"] = authorization;
  nlohmann::ordered_json entry;
  entry["type"] = server_type;
  entry["url"] = url;
  entry["headers"] = std::move(headers);
  nlohmann::ordered_json servers;
  servers["quorvel"] = std::move(entry);
  nlohmann::ordered_json payload;
  payload["mcpServers"] = std::move(servers);
  // dump() throws on text that is not valid UTF-8, for example in the token; the catch turns that
  // into an error result.
  try {
    return payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Failed to serialize MCP config: ") + e.what());
  }
}

// Drops resume_session_id and retry_count, and stores both enums as bools.
RetryContext retry_context_of(const StageLaunch& l) {
  return RetryContext{
      .cwd = l.cwd,
      .task_id = l.task_id,
      .stage = l.stage,
      .mode = l.mode,
      .prompt = l.prompt,
      .system_prompt = l.system_prompt,
      .permission_mode = l.permission_mode,
      .max_turns = l.max_turns,
      .mcp_config = l.mcp_config,
      .disallowed_tools = l.disallowed_tools,
      .tools = l.tools,
      .allowed_tools = l.allowed_tools,
      .idle_timeout_secs = l.idle_timeout_secs,
      .max_duration_secs = l.max_duration_secs,
      .print = l.print == PrintMode::Print,
      .max_retries = l.max_retries,
      .model = l.model,
      .effort = l.effort,
      .exclude_dynamic_system_prompt_sections = l.dynamic_sections == DynamicSections::Exclude,
  };
}

// The caller supplies the attempt number, since the context holds none. Designators must follow
// StageLaunch's declaration order, which is why mode comes near the end here.
StageLaunch launch_from_retry(const RetryContext& c, std::uint32_t retry_count) {
  return StageLaunch{
      .cwd = c.cwd,
      .task_id = c.task_id,
      .stage = c.stage,
      .prompt = c.prompt,
      .system_prompt = c.system_prompt,
      .permission_mode = c.permission_mode,
      .max_turns = c.max_turns,
      .mcp_config = c.mcp_config,
      .disallowed_tools = c.disallowed_tools,
      .tools = c.tools,
      .allowed_tools = c.allowed_tools,
      .idle_timeout_secs = c.idle_timeout_secs,
      .max_duration_secs = c.max_duration_secs,
      .resume_session_id = std::nullopt,
      .print = c.print ? PrintMode::Print : PrintMode::Interactive,
      .retry_count = retry_count,
      .max_retries = c.max_retries,
      .model = c.model,
      .effort = c.effort,
      .mode = c.mode,
      .dynamic_sections = c.exclude_dynamic_system_prompt_sections ? DynamicSections::Exclude : DynamicSections::Keep,
  };
}

}  // namespace quorvel::state
