// Read-only views of the open project for an orchestrating client: its tasks, one task whole, and
// the project's status.

#include <filesystem>
#include <system_error>

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "state/app_state.hpp"
#include "tasks/list_tasks.hpp"
#include "tasks/task_full.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each handler gathers its data from the app state or the tasks folder, builds a JSON value and
// returns it as text. A step wrapped in QV_TRY_ASSIGN ends the call with its error. The folder
// count serves only the status reply and turns failures into a number: no tasks path gives 0, and
// an error during the walk ends it with the count so far.
std::size_t count_task_directories(state::AppState& state) {
  auto tasks = state.get_tasks_path();
  if (!tasks) return 0;
  std::size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(*tasks, ec), end; !ec && it != end; it.increment(ec)) {
    // Each entry has its own error code: with a shared one, a single unreadable entry would end
    // the whole walk instead of just going uncounted.
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) ++count;
  }
  return count;
}

}  // namespace

ToolOutcome handle_list_tasks(ToolCall& call) {
  QV_TRY_ASSIGN(const fs::path tasks, call.state().get_tasks_path());
  std::error_code ec;
  // A tasks path that is not a directory, or does not exist yet, counts as an empty list rather
  // than an error.
  if (!fs::is_directory(tasks, ec)) return text_content("[]");
  // The probe is opened only for its error code, so an unreadable folder is reported here; the
  // loop below has no error branch.
  if (fs::directory_iterator probe(tasks, ec); ec) return fail("Failed to read tasks directory: " + util::os_error(ec));

  json rows = json::array();
  for (const auto& s : tasks::list_tasks_at_path(tasks))
    rows.push_back({{"createdAt", s.created_at},
                    {"id", s.id},
                    {"stage", s.stage},
                    {"status", s.status.text()},
                    {"title", s.untitled ? std::string() : s.title},
                    {"updatedAt", s.updated_at}});
  QV_TRY_ASSIGN(std::string text, pretty_json(rows, "tasks"));
  return text_content(std::move(text));
}

ToolOutcome handle_read_task(ToolCall& call) {
  QV_TRY_ASSIGN(const std::string_view id, str_arg(call.args(), "id"));
  QV_TRY_ASSIGN(const fs::path dir, get_task_dir(call.state(), id));
  QV_TRY_ASSIGN(const tasks::TaskFull task, tasks::read_task_from_dir(dir));
  QV_TRY_ASSIGN(std::string text, pretty_json(json(to_json(task)), "task"));
  return text_content(std::move(text));
}

ToolOutcome handle_get_project_status(ToolCall& call) {
  state::AppState& state = call.state();
  // The path and port may both be missing: the reply then carries an empty repoPath and a null
  // mcpPort instead of failing.
  auto repo = state.get_repo_path();
  std::size_t sessions = 0;
  // The lock ends with this if statement, before the folder walk below. A poisoned registry leaves
  // the count at 0.
  if (auto registry = state.pty_manager.lock(); !registry.poisoned()) sessions = registry->sessions.size();
  auto port = state.get_mcp_port();
  json status = {{"activePtySessions", sessions},
                 {"mcpPort", port ? json(*port) : json(nullptr)},
                 {"repoPath", repo ? util::lossy_utf8(repo->native()) : std::string()},
                 {"taskCount", count_task_directories(state)}};
  QV_TRY_ASSIGN(std::string text, pretty_json(status, "project status"));
  return text_content(std::move(text));
}

}  // namespace quorvel::mcp::tools
