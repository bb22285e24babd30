/*
 * Builds the menu bar as a tree of MenuItem values and carries out the choice of an item by its
 * id. The ids tie the two halves together: handle_menu_event compares against the same strings
 * build_menu assigns, so a renamed id has to change in both. Choices are passed on as "menu:"
 * events, except closing a window and clearing the recent projects, which are done here.
 */
#include "app/menu.hpp"

#include "build_info.hpp"
#include "recent/recent.hpp"

namespace quorvel::app {

namespace {

using platform::shell::MenuItem;
using Kind = MenuItem::Kind;

// An empty shortcut, the default, leaves the item without a key.
MenuItem item(std::string id, std::string text, std::string shortcut = {}) {
  return MenuItem{.kind = Kind::Item, .id = std::move(id), .text = std::move(text), .shortcut = std::move(shortcut)};
}

MenuItem separator() { return MenuItem{.kind = Kind::Separator}; }

// A toolkit-provided item; an empty text keeps the toolkit's own label.
MenuItem standard(std::string which, std::string text = {}) {
  return MenuItem{.kind = Kind::Standard, .text = std::move(text), .standard = std::move(which)};
}

MenuItem submenu(std::string id, std::string text, std::vector<MenuItem> children) {
  return MenuItem{.kind = Kind::Submenu, .id = std::move(id), .text = std::move(text), .children = std::move(children)};
}

// What follows the prefix is the payload: "recent:/home/me/app" is emitted as "/home/me/app".
constexpr std::string_view kRecentPrefix = "recent:";

}  // namespace

Result<std::vector<MenuItem>> build_menu(platform::shell::AppHandle&) {
  // "Hide Others" and "Show All" have no counterpart on this desktop and are left out.
  std::vector<MenuItem> bar;
  bar.push_back(submenu("quorvel", "quorvel>",
                        {standard("about", "About quorvel>"), separator(),
                         item("settings", "Settings...", "CmdOrCtrl+,"), separator(),
                         standard("hide", "Hide quorvel>"), separator(), standard("quit", "Quit quorvel>")}));
  // Open Recent starts with one disabled placeholder, so the submenu is never empty; its id has no
  // branch in handle_menu_event.
  bar.push_back(submenu("file", "File",
                        {item("open-project", "Open Project...", "CmdOrCtrl+O"),
                         item("open-new-window", "Open in New Window...", "CmdOrCtrl+Shift+O"), separator(),
                         submenu("open-recent", "Open Recent",
                                 {MenuItem{.id = "no-recent", .text = "No Recent Projects", .enabled = false}}),
                         separator(), item("close-tab", "Close Tab", "CmdOrCtrl+W"),
                         item("close-window", "Close Window", "CmdOrCtrl+Shift+W")}));
  bar.push_back(submenu("edit", "Edit",
                        {standard("undo"), standard("redo"), separator(), standard("cut"), standard("copy"),
                         standard("paste"), standard("select_all")}));
  bar.push_back(submenu("window", "Window",
                        {standard("minimize"), standard("maximize", "Zoom"), separator(), standard("fullscreen")}));
  return bar;
}

std::optional<std::string> focused_window(platform::shell::AppHandle& app) { return app.focused_window(); }

// An id that matches no branch is ignored, and the results of emitting and closing are dropped.
void handle_menu_event(platform::shell::AppHandle& app, std::string_view id) {
  if (id == "settings") {
    (void)app.emit("menu:settings", nullptr);
  } else if (id == "open-project") {
    (void)app.emit("menu:open-project", nullptr);
  } else if (id == "open-new-window") {
    (void)app.emit("menu:open-new-window", nullptr);
  } else if (id == "close-tab") {
    // Without a focused window there is no tab the command could mean, so nothing is sent.
    if (focused_window(app)) (void)app.emit("menu:close-tab", nullptr);
  } else if (id == "close-window") {
    if (auto label = focused_window(app)) (void)app.request_close_window(*label);
  } else if (id == "clear-recent") {
    // The file is emptied first and the menu follows only on success, so the menu does not show an
    // empty list while the file still holds the projects.
    if (recent::write_recent_projects_file(app, {})) recent::update_recent_menu(app, {});
  } else if (id.starts_with(kRecentPrefix)) {
    (void)app.emit("menu:open-recent", std::string(id.substr(kRecentPrefix.size())));
  }
}

}  // namespace quorvel::app
