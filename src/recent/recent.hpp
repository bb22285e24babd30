#pragma once

// The repositories the builder opened most recently, newest first, at most ten, kept in
// recent-projects.json in the application data directory and mirrored by File > Open Recent.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
struct MenuItem;
}  // namespace quorvel::platform::shell

namespace quorvel::recent {

inline constexpr std::size_t kMaxRecentProjects = 10;
inline constexpr const char* kRecentProjectsFile = "recent-projects.json";

struct RecentProject {
  std::string path;       // exactly as it was added; the entry's identity
  std::string name;       // last component of the path, the menu label
  std::string opened_at;  // "YYYY-MM-DDTHH:MM:SSZ", kept as text

  nlohmann::ordered_json to_json() const;  // keys path, name, openedAt
  bool operator==(const RecentProject&) const = default;
};

// The menu label for a path: its last component, else the whole path as given.
std::string project_name(const std::string& path);

// <app data dir>/recent-projects.json, creating the directory when missing.
Result<std::filesystem::path> recent_projects_path(platform::shell::AppHandle& app);
// The stored list; empty when the file is missing, unreadable or malformed.
std::vector<RecentProject> read_recent_projects_file(platform::shell::AppHandle& app);
Status write_recent_projects_file(platform::shell::AppHandle& app, const std::vector<RecentProject>& projects);

// Puts the directory at the front of the list (once), saves it and rebuilds the menu.
Status add_recent_project_internal(platform::shell::AppHandle& app, const std::string& path);

// The items of the "open-recent" submenu for a list.
std::vector<platform::shell::MenuItem> recent_menu_items(const std::vector<RecentProject>& projects);
// Replaces the "open-recent" submenu of the "file" menu; menu failures are ignored.
void update_recent_menu(platform::shell::AppHandle& app, const std::vector<RecentProject>& projects);
// Fills the submenu from the file when the list is not empty.
void populate_recent_menu_on_startup(platform::shell::AppHandle& app);

}  // namespace quorvel::recent
