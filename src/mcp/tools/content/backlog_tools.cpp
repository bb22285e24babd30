// The backlog groomer's tools: it lists the existing items and recent tasks, writes the fields it
// decided into one item, and marks the item's grooming complete. An item is named by its id alone;
// each change is committed in the background and announced to the page.

#include <fmt/format.h>

#include "backlog/backlog_service.hpp"
#include "backlog/candidates.hpp"
#include "backlog/grooming_records.hpp"
#include "backlog/rules.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/handlers.hpp"
#include "state/app_state.hpp"

namespace quorvel::mcp::tools {

namespace {

using nlohmann::json;

// A member of another JSON type than the tool expects counts as absent.
const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& args, const char* key) {
  const json* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A text the tool may also clear with null.
backlog::OptionalTextChange clearable_member(const json& args, const char* key) {
  const json* v = member(args, key);
  if (!v) return std::nullopt;
  if (v->is_null()) return std::optional<std::string>{};
  if (v->is_string()) return std::optional<std::string>(v->get<std::string>());
  return std::nullopt;
}

// The string elements of an array, in order; other elements are dropped.
std::optional<std::vector<std::string>> texts_member(const json& args, const char* key) {
  const json* v = member(args, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

Result<std::string> item_id_arg(const json& args) {
  QV_TRY_ASSIGN(const std::string_view id, str_arg(args, "item_id"));
  QV_TRY(backlog::validate_item_id(id));
  return std::string(id);
}

void announce(ToolCall& call, const std::string& item_id) {
  backlog::enqueue_backlog_commit(call.state(), "update " + item_id);
  emit_to_frontend(call.app(), backlog::kBacklogChanged, json::object());
}

}  // namespace

ToolOutcome handle_update_backlog_item(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string item_id, item_id_arg(args));
  backlog::ItemChanges changes;
  changes.title = text_member(args, "title");
  changes.type = text_member(args, "type");
  changes.epic = clearable_member(args, "epic");
  changes.module = clearable_member(args, "module");
  changes.size = clearable_member(args, "size");
  changes.duplicate_of = clearable_member(args, "duplicate_of");
  changes.labels = texts_member(args, "labels");
  changes.depends_on = texts_member(args, "depends_on");
  QV_TRY_ASSIGN(const std::filesystem::path folder, backlog_dir_from_state(call.state()));
  QV_TRY_ASSIGN(const backlog::BacklogItem item, backlog::update_item_in_dir(folder, item_id, changes));
  announce(call, item.id);
  return text_content(fmt::format("Updated backlog item {} (status: {})", item.id, item.grooming_status));
}

ToolOutcome handle_complete_grooming(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string item_id, item_id_arg(args));
  QV_TRY_ASSIGN(const std::string_view summary, str_arg(args, "summary"));
  QV_TRY_ASSIGN(const std::filesystem::path folder, backlog_dir_from_state(call.state()));
  QV_TRY_ASSIGN(const backlog::BacklogItem item,
                backlog::complete_grooming_in_dir(folder, item_id, std::string(summary)));
  announce(call, item.id);
  return text_content(fmt::format("Grooming completed for {} \xE2\x80\x94 {}", item.id, summary));
}

ToolOutcome handle_list_backlog_candidates(ToolCall& call) {
  const json& args = call.args();
  const std::optional<std::string> query = text_member(args, "query");
  const std::optional<std::string> exclude = text_member(args, "exclude_item_id");
  QV_TRY_ASSIGN(const std::filesystem::path folder, backlog_dir_from_state(call.state()));
  QV_TRY_ASSIGN(const std::filesystem::path tasks_dir, call.state().get_tasks_path());
  backlog::BacklogCandidatesResponse response;
  response.backlog_items = backlog::collect_backlog_candidates(backlog::list_items_in_dir(folder), exclude, query);
  response.recent_tasks = backlog::collect_recent_task_candidates(tasks_dir, query);
  try {
    return text_content(backlog::to_json(response).dump(2));
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize backlog candidates: {}", e.what()));
  }
}

}  // namespace quorvel::mcp::tools
