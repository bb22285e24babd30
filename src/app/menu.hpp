#pragma once

// The application's native menu bar: four submenus (application, File, Edit, Window). Most items
// only turn a click into a "menu:..." event for the page; "close-window" and "clear-recent" act
// here. File > Open Recent is filled by the recent-projects list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"
#include "util/result.hpp"

namespace quorvel::app {

// The whole menu bar as the shell installs it.
Result<std::vector<platform::shell::MenuItem>> build_menu(platform::shell::AppHandle& app);

// Acts on the id of a clicked item. Never fails: sending and closing errors are ignored.
void handle_menu_event(platform::shell::AppHandle& app, std::string_view id);

// The label of the focused webview window, or none.
std::optional<std::string> focused_window(platform::shell::AppHandle& app);

}  // namespace quorvel::app
