/*
 * Keeps the recent-projects list in a JSON file and shows it in a menu. Adding a directory reads
 * the stored list, moves the entry to the front, cuts the tail and writes the file; the menu is
 * rebuilt only after the write has succeeded, so both show the same list. Nothing is cached here:
 * a list comes from the file or from the caller. A failed read yields an empty list, whereas a
 * failed write is reported.
 */
#include "recent/recent.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/shell/shell.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace quorvel::recent {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::shell::MenuItem;

namespace {

// Drops the reason for a failed read, since the caller treats a failure as an empty list.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = util::read_text_file(path);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// The whole document or nothing: one bad entry rejects the file.
std::optional<std::vector<RecentProject>> parse_projects(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  auto list = doc.find("projects");
  if (list == doc.end() || !list->is_array()) return std::nullopt;
  std::vector<RecentProject> projects;
  for (const auto& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    // Gives a pointer into doc instead of a copy, or null when the key is absent or its value is
    // not a string. The pointers stay valid because doc is not modified while the entries are
    // copied out.
    auto field = [&](const char* key) -> const std::string* {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) return nullptr;
      return &it->get_ref<const std::string&>();
    };
    const std::string* path = field("path");
    const std::string* name = field("name");
    const std::string* opened_at = field("openedAt");
    if (!path || !name || !opened_at) return std::nullopt;
    projects.push_back({*path, *name, *opened_at});
  }
  return projects;
}

// Used in place of a bool so that each call of plain_item shows what the argument means.
enum class Clickable { No, Yes };

MenuItem plain_item(std::string id, std::string text, Clickable clickable) {
  MenuItem item;
  item.kind = MenuItem::Kind::Item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = clickable == Clickable::Yes;
  return item;
}

}  // namespace

// The keys must match those parse_projects asks for; a key renamed only here would make the next
// read reject the whole file.
nlohmann::ordered_json RecentProject::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = path;
  j["name"] = name;
  j["openedAt"] = opened_at;
  return j;
}

std::string project_name(const std::string& path) {
  // Components as a path library sees them: separators collapse, and "." counts only when it
  // leads, so "/work/app/" and "/work/app/." are both named "app".
  std::vector<std::string_view> components;
  std::string_view rest = path;
  // For "/work/app/" the parts are "", "work" and "app"; the empty one is skipped, and removing
  // the last slash leaves nothing, which ends the loop.
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty() && !(part == "." && !components.empty())) components.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A path made of slashes only, such as "/", has no components and serves as its own label.
  if (components.empty()) return path;
  std::string_view last = components.back();
  // "./" and "/work/.." end in a component that names nothing useful, so the whole path is the
  // label.
  if (last == "." || last == ".." || !util::is_valid_utf8(last)) return path;
  return std::string(last);
}

Result<fs::path> recent_projects_path(platform::shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  // Tests the error code and not the return value, because create_directories also returns false
  // when the directory already exists.
  if (ec)
    return fail("Failed to create app data directory: " + util::os_error(ec));
  return *dir / kRecentProjectsFile;
}

std::vector<RecentProject> read_recent_projects_file(platform::shell::AppHandle& app) {
  auto path = recent_projects_path(app);
  if (!path) return {};
  auto text = read_text(*path);
  if (!text) return {};
  auto projects = parse_projects(*text);
  if (!projects) return {};
  return std::move(*projects);
}

Status write_recent_projects_file(platform::shell::AppHandle& app, const std::vector<RecentProject>& projects) {
  auto path = recent_projects_path(app);
  if (!path) return fail(path.error());
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // Set even for an empty list, because parse_projects rejects a document without a "projects"
  // array.
  doc["projects"] = nlohmann::ordered_json::array();
  for (const auto& project : projects) doc["projects"].push_back(project.to_json());
  std::string text;
  try {
    // By default dump throws on a string that is not valid UTF-8, which a path can be; the catch
    // turns that into an error result.
    text = doc.dump(2);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(std::string("Failed to serialize recent projects: ") + e.what());
  }
  // Rewritten through a temporary file, so a crash mid-write never empties the list.
  auto written = util::atomic_write(*path, text);
  if (!written) return fail("Failed to write recent projects file: " + written.error().cause);
  return ok();
}

Status add_recent_project_internal(platform::shell::AppHandle& app, const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_directory(path, ec)) return fail("Directory does not exist: " + path);

  RecentProject entry{path, project_name(path), util::format_seconds(util::now())};
  std::vector<RecentProject> projects = read_recent_projects_file(app);
  // Compares the path text exactly, so "/work/app" and "/work/app/" are two entries although both
  // are labelled "app".
  std::erase_if(projects, [&](const RecentProject& p) { return p.path == path; });
  projects.insert(projects.begin(), std::move(entry));
  // With ten stored entries and a new path the list has eleven here, and the oldest, at the back,
  // is dropped.
  if (projects.size() > kMaxRecentProjects) projects.resize(kMaxRecentProjects);

  QV_TRY(write_recent_projects_file(app, projects));
  update_recent_menu(app, projects);
  return ok();
}

std::vector<MenuItem> recent_menu_items(const std::vector<RecentProject>& projects) {
  std::vector<MenuItem> items;
  if (projects.empty()) {
    items.push_back(plain_item("no-recent", "No Recent Projects", Clickable::No));
    return items;
  }
  // The id carries the full path after "recent:", so two projects with the same name still get
  // different ids.
  for (const auto& project : projects) items.push_back(plain_item("recent:" + project.path, project.name, Clickable::Yes));
  MenuItem separator;
  separator.kind = MenuItem::Kind::Separator;
  items.push_back(std::move(separator));
  items.push_back(plain_item("clear-recent", "Clear Recent", Clickable::Yes));
  return items;
}

void update_recent_menu(platform::shell::AppHandle& app, const std::vector<RecentProject>& projects) {
  if (!app.has_menu()) return;
  // A menu without File > Open Recent, or a toolkit failure, leaves the menu as it is.
  (void)app.replace_submenu_items("file", "open-recent", recent_menu_items(projects));
}

void populate_recent_menu_on_startup(platform::shell::AppHandle& app) {
  auto projects = read_recent_projects_file(app);
  // An empty list leaves the submenu as it was built, without putting in the "No Recent Projects"
  // item.
  if (!projects.empty()) update_recent_menu(app, projects);
}

}  // namespace quorvel::recent
