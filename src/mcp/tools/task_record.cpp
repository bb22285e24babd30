/*
 * Gives the task tools a shared path from a task id to its stored record and back. A handler loads
 * the record into a ToolTask, changes it in memory, and one write puts the whole record on disk.
 * The JSON readers turn missing or wrongly typed members into empty values, so a loose argument or
 * an odd event does not fail a call.
 */
#include "mcp/tools/task_record.hpp"

#include <limits>

#include "mcp/tools/args.hpp"
#include "state/app_state.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::mcp::tools {

using nlohmann::json;

// The first failing step ends the load. The folder check comes last because it needs both the
// folder and the id stored in the record.
Result<ToolTask> load_tool_task(state::AppState& state, std::string_view task_id) {
  ToolTask task;
  task.id = std::string(task_id);
  QV_TRY_ASSIGN(task.dir, get_task_dir(state, task_id));
  QV_TRY_ASSIGN(task.record, tasks::read_state_json(task.dir));
  QV_TRY(tasks::check_state_id_names_folder(task.dir, task.record.id));
  return task;
}

// The record is changed before the write, so after a failed write the caller's copy already holds
// the events and a second call would append them twice. An empty list only stamps and writes.
Status append_and_write(ToolTask& task, const std::string& now, std::initializer_list<json> events) {
  task.record.updated_at = now;
  for (const json& event : events) task.record.events.push_back(event);
  return tasks::write_state_json(task.dir, task.record);
}

std::optional<std::int64_t> event_integer(const json& event, std::string_view key) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find(key);
  if (it == event.end()) return std::nullopt;
  // Asked first because is_number_integer is also true for unsigned values: 9223372036854775808
  // would turn negative in a signed read, and is refused here instead.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::string event_text(const json& event, std::string_view key) {
  if (!event.is_object()) return {};
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string text_or_empty(const json& args, std::string_view key) { return opt_str_arg(args, key).value_or(""); }

json array_or_empty(const json& args, std::string_view key) {
  if (!args.is_object()) return json::array();
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return json::array();
  return *it;
}

Result<std::string> pretty_json(const json& value, std::string_view what) {
  try {
    return value.dump(2);
  } catch (const json::exception& e) {
    return fail("Failed to serialize " + std::string(what) + ": " + e.what());
  }
}

Result<std::optional<RunningAgent>> find_running_agent(state::AppState& state, const std::string& task_id) {
  // Held until the return, so the id lookup and the session's fields are read under one hold of
  // the lock.
  auto registry = state.pty_manager.lock();
  if (registry.poisoned())
    return fail(std::string("Failed to lock ") + state::kManagerLockName + ": " + platform::kPoisonedLockCause);
  auto id = registry->find_by_task_id(task_id);
  // No running agent is a success with an empty optional, which callers must tell apart from the
  // lock error above.
  if (!id) return std::optional<RunningAgent>{};
  RunningAgent agent;
  agent.session_id = *id;
  if (auto session = registry->get(*id)) {
    agent.started_at = (*session)->started_at;
    agent.started_epoch_secs = (*session)->started_epoch_secs;
    if ((*session)->retry_context) agent.retry_stage = (*session)->retry_context->stage;
  }
  return std::optional<RunningAgent>{std::move(agent)};
}

}  // namespace quorvel::mcp::tools
