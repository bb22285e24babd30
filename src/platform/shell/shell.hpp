#pragma once

// The window shell seen by the rest of the program: windows with labels, the native menu, events
// pushed to the page, the application data directory, work posted to the main thread, opening
// links, restarting. The GTK implementation lives in platform/shell/gtk (only in the program);
// tests use the headless implementation, which records what was done.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}

namespace quorvel::platform::shell {

inline constexpr const char* kNoMenuText = "No application menu is installed";

// One entry of the native menu. Submenus carry children; standard items are the toolkit's own
// (quit, copy, minimize, ...), named by `standard`.
struct MenuItem {
  enum class Kind { Item, Separator, Submenu, Standard };
  Kind kind = Kind::Item;
  std::string id;        // empty for separators and standard items
  std::string text;
  std::string shortcut;  // accelerator text such as "CmdOrCtrl+Shift+O"; empty for none
  bool enabled = true;
  // For Kind::Standard: "about", "hide", "quit", "undo", "redo", "cut", "copy", "paste",
  // "select_all", "minimize", "maximize", "fullscreen". `text` overrides the toolkit's label.
  std::string standard;
  std::vector<MenuItem> children;
};

// The menu-model half of `replace_submenu_items`, shared by the shells: finds the top-level
// submenu `top_id`, in it the submenu `submenu_id`, and replaces that submenu's children.
inline Status replace_submenu_in_model(std::vector<MenuItem>& menu, std::string_view top_id,
                                       std::string_view submenu_id, const std::vector<MenuItem>& items) {
  for (auto& top : menu) {
    if (top.kind != MenuItem::Kind::Submenu || top.id != top_id) continue;
    for (auto& child : top.children) {
      if (child.kind != MenuItem::Kind::Submenu || child.id != submenu_id) continue;
      child.children = items;
      return ok();
    }
    return fail("Submenu " + std::string(submenu_id) + " not found");
  }
  return fail("Submenu " + std::string(top_id) + " not found");
}

// A handle to the running application. Copies share the application; any thread may hold one.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual state::AppState& state() = 0;

  // Sends an event to every page listener, from any thread. Events sent before the page has
  // started (its first command call after loading) are kept and delivered then. Failures are the
  // caller's to ignore.
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Sends bytes of an output stream (a terminal's output) as the event `event` with the payload
  // {"sessionId": session_id, "data": the bytes in Base64}. A shell may join the bytes of one
  // session that wait for the page into one event: the page gets the same bytes in the same order,
  // in fewer events. This form sends each call as one event.
  virtual Status emit_output(std::string_view event, std::string_view session_id, std::string_view bytes);

  // The per-user data directory of this application (created when missing).
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  // Runs `fn` on the main thread (the thread of the event loop and the synchronous commands).
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Menu bar: installs a whole menu, replaces the items of one submenu found by the ids of its
  // top-level submenu and of the submenu itself. Errors: kNoMenuText without a menu, or
  // "Submenu <id> not found" when either id is missing.
  virtual Status set_menu(const std::vector<MenuItem>& top_level) = 0;
  virtual bool has_menu() = 0;
  virtual Status replace_submenu_items(std::string_view top_id, std::string_view submenu_id,
                                       const std::vector<MenuItem>& items) = 0;

  // Receives the id of every clicked menu item that is not a standard item, on the main thread.
  // A later registration replaces the earlier one.
  virtual void on_menu_event(std::function<void(const std::string& id)> handler) = 0;

  // Windows, by label ("main").
  virtual std::vector<std::string> window_labels() = 0;
  virtual std::optional<std::string> focused_window() = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status request_close_window(std::string_view label) = 0;

  // Opens an http(s) URL with the desktop's default application; any other address is refused
  // with "Only http and https links are opened: <url>".
  virtual Status open_url(std::string_view url) = 0;

  // Ends or restarts the application.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

// Sends an event when there is a page to send it to. A failure is ignored: the record the event
// announces is what counts.
inline void emit_to(AppHandle* app, std::string_view event, const nlohmann::json& payload) {
  if (app) (void)app->emit(event, payload);
}

}  // namespace quorvel::platform::shell
