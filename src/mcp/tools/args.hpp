#pragma once

// The helpers every tool handler shares: argument accessors with their fixed error texts, the
// one-item text result, page events, and the two directories tools write in.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/protocol/types.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::mcp::tools {

// A required string argument (an empty one too), or "Missing required argument: {key}". Looking
// a key up in anything but a JSON object finds nothing.
Result<std::string_view> str_arg(const nlohmann::json& args, std::string_view key);

// An optional string argument: absent, or of another JSON type, gives none.
std::optional<std::string> opt_str_arg(const nlohmann::json& args, std::string_view key);

// A required signed 64-bit integer: a JSON integer, or a string holding an optionally signed
// decimal integer (surrounding white space ignored); else
// "Missing or invalid integer argument: {key}". Fractions and exponents are refused, even 3.0.
Result<std::int64_t> int_arg(const nlohmann::json& args, std::string_view key);

// The same forms as `int_arg`; absent or unreadable gives none.
std::optional<std::int64_t> opt_int_arg(const nlohmann::json& args, std::string_view key);

// The success list of one text item.
std::vector<protocol::McpContent> text_content(std::string text);

// Sends a page event from the main thread and returns at once; failures are only logged.
void emit_to_frontend(const std::shared_ptr<platform::shell::AppHandle>& app, std::string event,
                      nlohmann::json payload);

// <repo>/.quorvel/tasks/<task_id> of an existing task: the id is checked first ("Task ID must not
// be empty", "Invalid task ID: {}"), then "Task directory not found: {id}".
Result<std::filesystem::path> get_task_dir(state::AppState& state, std::string_view task_id);

// <repo>/.quorvel/backlog of the open project (it need not exist).
Result<std::filesystem::path> backlog_dir_from_state(state::AppState& state);

}  // namespace quorvel::mcp::tools
