/*
 * Serves project documents by URI: task files, the configuration, design tokens and a small
 * repository profile. read_resource matches the URI and calls one reader, which asks the app state
 * for its base path, reads or builds the text and wraps it as a single item with a MIME type. File
 * contents go through read_text_within, which resolves links and refuses files outside the given
 * root. Errors come back as text in the Result, while an absent configuration or token file has a
 * fallback answer.
 */
#include "mcp/resources/resources.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "project/port_file.hpp"
#include "state/app_state.hpp"
#include "tasks/task_ids.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::resources {

namespace fs = std::filesystem;
using protocol::McpContent;

namespace {

constexpr std::string_view kTasksPrefix = "quorvel://tasks/";

// The design system's answer when the project has no tokens file: 111 bytes, final line feed.
constexpr std::string_view kDefaultDesignTokens =
    "{\n  \"colors\": {},\n  \"typography\": {},\n  \"spacing\": {},\n  \"breakpoints\": {},\n"
    "  \"shadows\": {},\n  \"borders\": {}\n}\n";

std::vector<McpContent> one_item(std::string text, std::string mime_type) {
  McpContent item;
  item.text = std::move(text);
  item.mime_type = std::move(mime_type);
  return {std::move(item)};
}

// With its default error handler dump throws on invalid UTF-8, so callers must pass valid text;
// read_config converts the project path for that reason.
std::string pretty(const nlohmann::json& value) { return value.dump(2); }

// The error_code overload does not throw for a failed check: a path that is missing or cannot be
// examined simply counts as no directory.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A file or a directory, links followed (a dangling link does not count).
bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// rest is the URI after the prefix. With T1 as a valid id, "T1" reads task.md and "T1/design"
// reads design.md. sub keeps "no slash" apart from "slash with nothing after it", so "T1/" is
// refused as an unknown sub-resource, and so is "T1/design/x".
Result<std::vector<McpContent>> read_task_resource(state::AppState& state, std::string_view rest) {
  std::size_t slash = rest.find('/');
  std::string_view task_id = rest.substr(0, slash);
  std::optional<std::string_view> sub;
  if (slash != std::string_view::npos) sub = rest.substr(slash + 1);
  if (task_id.empty()) return fail("Missing task ID in URI");
  // The id becomes a path component below, so it has to pass validation before the path is built.
  if (auto valid = tasks::validate_task_id(task_id); !valid) return fail(valid.error());
  auto tasks = state.get_tasks_path();
  if (!tasks) return fail(tasks.error());
  fs::path dir = *tasks / std::string(task_id);
  if (!is_dir(dir)) return fail("Task not found: " + std::string(task_id));
  std::string file;
  if (!sub) file = "task.md";
  else if (*sub == "design") file = "design.md";
  else if (*sub == "architecture") file = "architecture.md";
  else return fail("Unknown task sub-resource: " + std::string(*sub));
  // The root is the parent of the tasks directory, not the task's own, so a link from a task to a
  // neighbouring directory under that parent is still followed.
  auto text = read_text_within(tasks->parent_path(), dir / file);
  if (!text) return fail("Failed to read " + file + ": " + text.error());
  return one_item(std::move(*text), "text/markdown");
}

Result<std::vector<McpContent>> read_config(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  const fs::path qdir = *repo / ".quorvel";
  const fs::path config = qdir / "config.yaml";
  // Only a missing or non-regular config.yaml leads to the status answer below. One that is there
  // but cannot be read gives an error, so the client does not mistake it for an absent one.
  if (is_regular(config)) {
    auto text = read_text_within(qdir, config);
    if (!text) return fail("Failed to read config.yaml: " + text.error());
    return one_item(std::move(*text), "text/yaml");
  }
  std::uint64_t task_count = 0;
  std::error_code ec;
  if (is_dir(qdir / "tasks")) {
    // Opening and advancing the iterator report through ec, and a failure ends the loop with the
    // count reached so far. entry_ec is separate so that an entry that cannot be examined is left
    // out without ending the loop.
    for (fs::directory_iterator it(qdir / "tasks", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      // Two directories and one loose file give 2; the names are not checked against the task id
      // rules.
      if (it->is_directory(entry_ec)) ++task_count;
    }
  }
  nlohmann::json status = {{"hasQuorvel", is_dir(qdir)},
                           {"projectPath", util::lossy_utf8(repo->native())},
                           {"taskCount", task_count}};
  return one_item(pretty(status), "application/json");
}

Result<std::vector<McpContent>> read_design_system(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  const fs::path qdir = *repo / ".quorvel";
  const fs::path tokens = qdir / "design-system" / "design-tokens.json";
  // A project without tokens is not an error. A file that exists is returned as it stands, without
  // being parsed as JSON.
  if (!is_regular(tokens)) return one_item(std::string(kDefaultDesignTokens), "application/json");
  auto text = read_text_within(qdir, tokens);
  if (!text) return fail("Failed to read design-tokens.json: " + text.error());
  return one_item(std::move(*text), "application/json");
}

Result<std::vector<McpContent>> read_repo_profile(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  // Only existence is reported and no content, so these paths do not go through read_text_within,
  // even where a link leads out of the repository.
  nlohmann::json profile = {{"hasPackageJson", exists_following_links(*repo / "package.json")},
                            {"hasCargoToml", exists_following_links(*repo / "Cargo.toml")},
                            {"hasTsconfigJson", exists_following_links(*repo / "tsconfig.json")}};
  return one_item(pretty(profile), "application/json");
}

}  // namespace

// In the first three URIs {id} is literal text that a client replaces with a task id before
// reading. Nothing ties this list to read_resource, so a new entry needs its own branch there.
std::vector<protocol::McpResourceDefinition> list_resource_definitions() {
  return {
      {"quorvel://tasks/{id}", "Task document", "Full task.md content for a specific task", "text/markdown"},
      {"quorvel://tasks/{id}/architecture", "Task architecture", "Architecture artifacts for a specific task",
       "text/markdown"},
      {"quorvel://tasks/{id}/design", "Task design", "Design artifacts for a specific task", "text/markdown"},
      {"quorvel://config", "Project configuration",
       "config.yaml contents when available, otherwise project path and status", "application/json"},
      {"quorvel://design-system", "Design system",
       "Design tokens and guidelines from .quorvel/design-system/design-tokens.json", "application/json"},
      {"quorvel://repo-profile", "Repository profile",
       "Detected project files: package.json, Cargo.toml, tsconfig.json", "application/json"},
  };
}

Result<std::vector<McpContent>> read_resource(state::AppState& state, std::string_view uri) {
  if (uri == "quorvel://design-system") return read_design_system(state);
  if (uri == "quorvel://config") return read_config(state);
  if (uri == "quorvel://repo-profile") return read_repo_profile(state);
  if (uri.starts_with(kTasksPrefix)) return read_task_resource(state, uri.substr(kTasksPrefix.size()));
  return fail("Unknown resource URI: " + std::string(uri));
}

// Both paths are made canonical first, so links and ".." are resolved before the comparison; this
// also means that file and root must exist.
Result<std::string> read_text_within(const fs::path& root, const fs::path& file, std::optional<std::size_t> max_bytes) {
  std::error_code ec;
  fs::path real_file = fs::canonical(file, ec);
  if (ec) return fail(util::os_error(ec.value()));
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail(util::os_error(ec.value()));
  // Compares whole path components. With root /p/.quorvel, the file /p/.quorvel/tasks/a matches up
  // to the root's end, while /p/.quorvel-old/a differs at the last root component and is refused,
  // though a plain text prefix test would accept it.
  auto [root_end, file_it] = std::mismatch(real_root.begin(), real_root.end(), real_file.begin(), real_file.end());
  if (root_end != real_root.end()) return fail("the path leads out of .quorvel/");
  // Resources are served without the token; a committed link to the port file would hand it out.
  if (real_file == real_root / project::kPortFileName) return fail("the path names the MCP port file");
  if (max_bytes) {
    auto size = fs::file_size(real_file, ec);
    // A file of exactly max_bytes passes. If the size cannot be determined, the limit is not
    // applied and the read below decides.
    if (!ec && size > *max_bytes) return fail("file is larger than " + std::to_string(*max_bytes) + " bytes");
  }
  // Reads the resolved path, the one the checks were made on, rather than the path passed in.
  return util::read_text_file(real_file);
}

}  // namespace quorvel::mcp::resources
