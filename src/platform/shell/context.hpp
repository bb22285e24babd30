#pragma once

// What a window shell needs to start the application: the fixed application context (who the
// application is, its one window, the page's security policy, the commands of the shell and its
// plugins that the page may call, the updater's settings) and the program's hooks (command
// handler, setup, exit). The program builds both at start-up; the shell only reads them.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::state {
class AppState;
}

namespace quorvel::platform::shell {

class AppHandle;

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;        // path of the page inside the embedded assets, e.g. "index.html"
  std::string user_agent;  // sent instead of the web view's own
  int width = 0;           // logical pixels; the size when not maximized
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  bool resizable = true;
};

// Who may call one shell or plugin command: the page of this application (never a remote
// address), in a window whose label matches `window_label`.
struct CommandGrant {
  std::string window_label;
  bool local_only = true;
};

// The commands of the shell and its plugins, keyed "plugin:<component>|<command>": every command
// that exists, and the allowed subset with its grants.
struct PermissionSet {
  std::set<std::string, std::less<>> known;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<std::uint8_t> icon_rgba;  // icon_size x icon_size pixels, 4 bytes each
  int icon_size = 0;
  WindowConfig window;
  std::string content_security_policy;  // the policy of HTML responses before per-page additions
  PermissionSet permissions;
  UpdaterConfig updater;
};

// The program's answer to one command call from the page.
using InvokeAnswer = std::expected<nlohmann::ordered_json, std::string>;
using InvokeResponder = std::function<void(InvokeAnswer)>;
// Returns false when the name is not a command of the program (the shell then answers
// "Command <name> not found"); otherwise `respond` is called exactly once, maybe later and
// from another thread.
using InvokeHandler = std::function<bool(std::string_view name, const nlohmann::json* body,
                                         std::shared_ptr<AppHandle> app, InvokeResponder respond)>;

struct Launch {
  std::shared_ptr<state::AppState> state;
  AppContext context;
  InvokeHandler invoke;
  // The answers handed to the page with its HTML (command name -> the command's result), for the
  // commands it asks without arguments as it starts; called on the main thread for each load.
  std::function<nlohmann::json(std::shared_ptr<AppHandle>)> startup_answers;
  // Runs once on the main thread after the windows exist, before the loop serves anything else.
  std::function<void(std::shared_ptr<AppHandle>)> setup;
  // The exit event: runs once on the main thread when the application is about to end.
  std::function<void(AppHandle&)> on_exit;
  // Lets a WebDriver session drive the window (tests only).
  bool automation = false;
  // The command line, for restarting the same way.
  std::vector<std::string> argv;
  // When the process started, for the start-up timings in the log.
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
};

// Starts the window shell with the launch description and runs its event loop until the
// application ends; returns the process's exit status.
using ShellRunner = int (*)(Launch launch);

}  // namespace quorvel::platform::shell
