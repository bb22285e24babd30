#pragma once

// What the task tools share: reading the named task's record, appending the call's event records
// under one timestamp, the optional arguments' lenient forms, pretty JSON answers, and finding the
// task's running agent session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/app_state_fwd.hpp"
#include "state/pty_manager.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::mcp::tools {

// A task as one tool call has read it.
struct ToolTask {
  std::string id;
  std::filesystem::path dir;
  tasks::StateJson record;
};

// get_task_dir, then read_state_json; their texts unchanged. A folder whose record names another
// task (copied by hand) is refused with check_state_id_names_folder's text: its record carries the
// other task's worktree, which no tool may act on under this name.
Result<ToolTask> load_tool_task(state::AppState& state, std::string_view task_id);

// Appends the records (each already stamped with `now`), sets `updatedAt` to `now` and writes
// state.json; the write's error text unchanged.
Status append_and_write(ToolTask& task, const std::string& now, std::initializer_list<nlohmann::json> events);

// An event's member as a JSON integer within the signed 64-bit range (no fraction or exponent,
// not a text); none otherwise.
std::optional<std::int64_t> event_integer(const nlohmann::json& event, std::string_view key);
// An event's member when it is a text; the empty text otherwise.
std::string event_text(const nlohmann::json& event, std::string_view key);

// An optional text argument: a JSON string gives its text, anything else the empty text.
std::string text_or_empty(const nlohmann::json& args, std::string_view key);

// An optional array argument copied unchanged; anything else an empty array.
nlohmann::json array_or_empty(const nlohmann::json& args, std::string_view key);

// The value as pretty JSON, two spaces, every object's keys in byte order, no final line feed.
// "Failed to serialize {what}: {}" when it cannot be printed (a text that is not UTF-8).
Result<std::string> pretty_json(const nlohmann::json& value, std::string_view what);

// The task's running agent session as `PtyManager::find_by_task_id` finds it (never a run
// terminal), with what the tools read of it.
struct RunningAgent {
  std::string session_id;
  std::string started_at;
  std::uint64_t started_epoch_secs = 0;
  std::optional<std::string> retry_stage;  // the stage of its retry context, when it has one
};

// "Failed to lock PTY manager: {}" when the registry's lock is poisoned.
Result<std::optional<RunningAgent>> find_running_agent(state::AppState& state, const std::string& task_id);

}  // namespace quorvel::mcp::tools
