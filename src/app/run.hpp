#pragma once

// The spine of the process: start-up until the event loop runs, the setup hook that runs once the
// loop has started, and the exit steps when the application ends.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/context.hpp"
#include "platform/shell/shell.hpp"

namespace quorvel::observability::tracing_init {
class TxnGuard;
}

namespace quorvel::app {

// Starts the application with the given window shell and never returns: the process ends when
// the application does.
[[noreturn]] void run(int argc, char** argv, platform::shell::ShellRunner runner);

namespace startup {

// The builder's login shell: SHELL when set and valid UTF-8, else the shell of the user's passwd
// entry, else "/bin/sh".
std::string login_shell_program();

// The last line of a login shell's output that reads as a PATH, trimmed: no control characters,
// and at least one of its colon-separated entries an absolute folder. None when no line does. A
// profile's greeting before PATH, and what a logout script prints after it (a farewell, the escape
// codes of `clear`), must not become PATH: every program started later would then not be found.
std::optional<std::string> path_line(std::string_view output);

// PATH as the login shell sets it: the shell run as an interactive login shell ("-ilc",
// "echo $PATH") in a session of its own, so it never waits for a terminal. None when it cannot be
// started, fails, prints nothing, or has not finished within `limit` (then its whole process
// group is ended).
std::optional<std::string> path_from_login_shell(const std::string& shell, std::chrono::milliseconds limit);

// TERM and COLORTERM for the agents' terminals, when unset or not valid UTF-8.
void apply_terminal_defaults();

// The directory after the first "--path" that names an existing directory, exactly as passed.
std::optional<std::string> initial_path_from_args(const std::vector<std::string>& args);

// "--automation": let a WebDriver session drive the window (tests only).
bool automation_requested(const std::vector<std::string>& args);

// Background work the setup hook starts; tests replace it.
struct SetupTasks {
  // The builder identity resolution (identity::resolve_identity_async).
  std::function<void(std::shared_ptr<platform::shell::AppHandle>)> resolve_identity;
  // The MCP server's start task (mcp::spawn_start_task).
  std::function<void(std::shared_ptr<platform::shell::AppHandle>)> start_mcp_server;
  // The builder's MCP consent brought into line with the agent CLI's settings, in the background:
  // it looks for the CLI, which waits for the builder's PATH (mcp_consent::reconcile_on_startup).
  std::function<void()> reconcile_consent;
  // The private folders (agents' MCP configuration with its token) that runs of the program
  // killed outright left behind, removed in the background
  // (platform::remove_abandoned_private_dirs).
  std::function<void()> remove_abandoned_private_files;
};
SetupTasks default_setup_tasks();

// Loads the telemetry preferences into the state, creates the analytics manager and starts its
// session in the background (steps 7-8 of the setup).
void start_analytics(state::AppState& st);

// The setup hook's steps, on the main thread. `transaction` is finished at the end.
void setup(const std::shared_ptr<platform::shell::AppHandle>& app, const std::optional<std::string>& initial_path,
           const std::shared_ptr<observability::tracing_init::TxnGuard>& transaction, const SetupTasks& tasks = default_setup_tasks());

// The exit steps: presence and background sync stopped, agent process groups ended and this
// process's private folders removed, analytics session closed, port file of the open project
// removed. A step whose lock is poisoned is skipped.
void on_exit(platform::shell::AppHandle& app);

}  // namespace startup

}  // namespace quorvel::app
