// Discussions on a task's sections, for agents: thin adaptors over the task records' discussion
// operations, which the page's commands share. Agents' discussions carry the author
// "local_agent" / "quorvel".

#include <fmt/format.h>
#include <optional>
#include <string>

#include "mcp/tools/args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/handlers.hpp"
#include "tasks/discussions.hpp"

namespace quorvel::mcp::tools {

namespace {


// Two-space pretty JSON without a final line feed.
template <class Value>
ToolOutcome pretty(const Value& value, std::string_view what) {
  // dump throws when a string is not valid UTF-8. Catching it turns that into a failed tool
  // result, but by then the discussion operation has already run, so a failure here does not mean
  // that nothing was changed.
  try {
    return text_content(value.dump(2));
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("Failed to serialize {}: {}", what, e.what()));
  }
}

}  // namespace

ToolOutcome handle_add_discussion(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  // Only a missing path falls back to task.md; a path that was given is passed on without a check
  // here.
  const std::string artifact_path = opt_str_arg(args, "artifact_path").value_or("task.md");
  QV_TRY_ASSIGN(const std::string_view section_id, str_arg(args, "section_id"));
  const std::optional<std::string> parent_id = opt_str_arg(args, "parent_id");
  QV_TRY_ASSIGN(const std::string_view body, str_arg(args, "body"));
  QV_TRY_ASSIGN(const std::filesystem::path dir, get_task_dir(call.state(), task_id));
  // The author pair is fixed here and not read from the arguments, so an agent cannot post under
  // another author. A missing parent_id is handed on as an empty optional.
  QV_TRY_ASSIGN(const tasks::Discussion added,
                tasks::add_discussion_core(dir, std::string(task_id), artifact_path, std::string(section_id),
                                           "local_agent", "quorvel", std::string(body), parent_id));
  return pretty(tasks::to_json(added), "discussion");
}

ToolOutcome handle_resolve_discussion(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view discussion_id, str_arg(args, "discussion_id"));
  QV_TRY_ASSIGN(const std::filesystem::path dir, get_task_dir(call.state(), task_id));
  // The reply is built from the discussion this operation returns, so it shows the state after
  // resolving.
  QV_TRY_ASSIGN(const tasks::Discussion resolved, tasks::resolve_discussion_core(dir, std::string(discussion_id)));
  return pretty(tasks::to_json(resolved), "discussion");
}

ToolOutcome handle_list_discussions(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  const std::optional<std::string> section_id = opt_str_arg(args, "section_id");
  const std::optional<std::string> status = opt_str_arg(args, "status");
  QV_TRY_ASSIGN(const std::filesystem::path dir, get_task_dir(call.state(), task_id));
  // Both filters go through unchecked, and a missing one stays an empty optional.
  QV_TRY_ASSIGN(const std::vector<tasks::Discussion> found, tasks::list_discussions_core(dir, section_id, status));
  // It starts as an explicit array because a default-constructed value is null: with no
  // discussions found the reply is "[]" and not "null".
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const tasks::Discussion& d : found) list.push_back(tasks::to_json(d));
  return pretty(list, "discussions");
}

}  // namespace quorvel::mcp::tools
