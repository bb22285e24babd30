#include "app/run.hpp"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/app_context.hpp"
#include "app/menu.hpp"
#include "app/observability_start.hpp"
#include "commands/answers_ahead.hpp"
#include "commands/dispatcher.hpp"
#include "identity/identity.hpp"
#include "mcp/server.hpp"
#include "memory/app_bridge.hpp"
#include "mcp_consent/consent.hpp"
#include "observability/log.hpp"
#include "observability/tracing_init.hpp"
#include "platform/login_path.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "project/port_file.hpp"
#include "project/project_services.hpp"
#include "recent/recent.hpp"
#include "state/abort.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_files.hpp"
#include "telemetry/client.hpp"
#include "telemetry/preferences.hpp"
#include "telemetry/session.hpp"
#include "telemetry/user_files.hpp"
#include "platform/runtime.hpp"
#include "platform/self_info.hpp"
#include "platform/shell/web_view_policy.hpp"
#include "util/utf8.hpp"

namespace quorvel::app {

namespace {

constexpr const char* kTarget = "quorvel::startup";
constexpr std::chrono::milliseconds kLoginShellLimit{5000};
// How long a child a background task still waits for gets, at exit, between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kExitChildGrace{2000};
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool env_valid(const char* name) {
  const char* v = std::getenv(name);
  return v && util::is_valid_utf8(v);
}

// Builds the generated application context on a thread with an 8 MiB stack and waits for it.
platform::shell::AppContext build_context_on_large_stack() {
  struct Job {
    std::optional<platform::shell::AppContext> context;
    std::string failure;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        try {
          j->context = app::generate_context();
        } catch (...) {
          j->failure = platform::describe_exception(std::current_exception());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    print_line("unable to create thread with 8MiB stack");
    std::fflush(nullptr);
    std::_Exit(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    print_line("the generated application context panicked during creation: " + job.failure);
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

namespace startup {

std::string login_shell_program() {
  const char* shell = std::getenv("SHELL");
  if (shell && *shell && util::is_valid_utf8(shell)) return shell;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
  return "/bin/sh";
}

namespace {

bool reads_as_path(std::string_view line) {
  bool absolute_entry = false;
  for (std::size_t start = 0; start <= line.size();) {
    std::size_t colon = std::min(line.find(':', start), line.size());
    if (colon > start && line[start] == '/') absolute_entry = true;
    start = colon + 1;
  }
  return absolute_entry &&
         std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<std::string> path_line(std::string_view output) {
  std::string text = util::lossy_utf8(output);
  std::string_view rest = text;
  std::optional<std::string> last;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string_view trimmed = util::trim(line);
    if (reads_as_path(trimmed)) last = std::string(trimmed);
  }
  return last;
}

std::optional<std::string> path_from_login_shell(const std::string& shell, std::chrono::milliseconds limit) {
  // The shell runs in a session of its own: an interactive shell that finds our terminal would
  // otherwise stop itself waiting to become its foreground job. `sh` reports its process id
  // (which the shell keeps, as leader of the new session and group) before it becomes the
  // shell, so a shell that overruns the limit can be ended with everything it started. The
  // shell's path travels as an argument, never inside the script.
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "echo \"$$\" >&2; exec setsid \"$0\" -ilc 'echo $PATH'", shell};
  spec.timeout = limit;
  spec.new_process_group = false;  // setsid must not be a group leader, or it would fork
  auto out = platform::run_process(spec);
  if (!out) return std::nullopt;
  if (out->timed_out) {
    std::string_view err = out->err;
    std::string first(err.substr(0, err.find('\n')));
    char* end = nullptr;
    long pgid = std::strtol(first.c_str(), &end, 10);
    if (end && *end == '\0' && pgid > 1)
      platform::terminate_process_group(static_cast<int>(pgid), std::chrono::milliseconds(300));
    return std::nullopt;
  }
  if (!out->success()) return std::nullopt;
  return path_line(out->out);
}

void apply_terminal_defaults() {
  if (!env_valid("TERM")) ::setenv("TERM", "xterm-256color", 1);
  if (!env_valid("COLORTERM")) ::setenv("COLORTERM", "truecolor", 1);
}

std::optional<std::string> initial_path_from_args(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--path") continue;
    std::error_code ec;
    if (std::filesystem::is_directory(args[i + 1], ec)) return args[i + 1];
  }
  return std::nullopt;
}

bool automation_requested(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") return true;
  return false;
}

SetupTasks default_setup_tasks() {
  auto resolve = [](std::shared_ptr<platform::shell::AppHandle> app) {
    std::weak_ptr<platform::shell::AppHandle> weak = app;
    identity::resolve_identity_async(std::move(app), [weak](const identity::BuilderIdentity& who) {
      if (auto a = weak.lock()) state::set_identity_from_state(a->state(), who);
    });
  };
  // Reading the consent status does the same reconciliation, so nothing waits for this one.
  auto reconcile = [] { platform::Runtime::global().post_blocking([] { mcp_consent::reconcile_on_startup(); }); };
  auto sweep = [] {
    platform::Runtime::global().post_blocking([] {
      if (std::size_t removed = platform::remove_abandoned_private_dirs(); removed > 0)
        observability::log::info(kTarget, "Removed the private files of agents of a program that ended without cleaning up",
                                 {{"folders", std::to_string(removed)}});
    });
  };
  return SetupTasks{resolve, &mcp::spawn_start_task, reconcile, sweep};
}

void start_analytics(state::AppState& st) {
  // The per-user directory; without a home of our own, no analytics files at all (never a
  // shared folder another user could read or plant files in).
  auto home = telemetry::per_user_dir();
  telemetry::preferences::Stored stored = home ? telemetry::preferences::load(*home) : telemetry::preferences::Stored{};
  {
    auto slot = st.preferences.lock();
    if (!slot.poisoned()) *slot = stored.preferences;
  }
  if (!home) {
    print_line("Failed to initialize telemetry: no home directory for the analytics files");
    return;
  }
  auto client = telemetry::Client::create(
      telemetry::ClientOptions{.home_dir = *home, .upload = telemetry::upload_when_shared(stored.share_usage)});
  if (!client) {
    print_line("Failed to initialize telemetry: " + client.error());
    return;
  }
  std::shared_ptr<telemetry::Client> manager = *client;
  platform::Runtime::global().post_blocking([manager, home = *home, minimal = telemetry::preferences::minimal(stored.preferences)] {
    bool connected_github = false;
    if (auto path = identity::default_identity_path())
      if (auto cached = identity::read_cached_identity(*path))
        connected_github = cached->source == identity::IdentitySource::Github;
    telemetry::analytics_session_start(
        *manager, {home, minimal, manager->first_launch(), connected_github, util::now()});
  });
  {
    auto slot = st.telemetry.lock();
    if (!slot.poisoned()) *slot = manager;
  }
  print_line("Telemetry initialized");
}

void setup(const std::shared_ptr<platform::shell::AppHandle>& app, const std::optional<std::string>& initial_path,
           const std::shared_ptr<observability::tracing_init::TxnGuard>& transaction, const SetupTasks& tasks) {
  state::AppState& st = app->state();

  // 1. The initial path, for the page to ask for.
  if (initial_path) {
    if (auto s = st.set_initial_path(*initial_path); !s) print_line("Failed to set initial path: " + s.error());
  }

  // 2. Focus the main window.
  for (const auto& label : app->window_labels()) {
    if (label == "main") {
      (void)app->focus_window(label);
      break;
    }
  }

  // 3. The menu bar.
  if (auto bar = app::build_menu(*app); !bar) {
    print_line("Failed to build menu: " + bar.error());
  } else if (auto s = app->set_menu(*bar); !s) {
    print_line("Failed to set menu: " + s.error());
  }

  // 4. Menu clicks, also without a menu of our own.
  std::weak_ptr<platform::shell::AppHandle> weak = app;
  app->on_menu_event([weak](const std::string& id) {
    if (auto a = weak.lock()) app::handle_menu_event(*a, id);
  });

  // 5. File > Open Recent.
  recent::populate_recent_menu_on_startup(*app);

  // Notices from deep inside project memory's file work (a metadata file copied aside).
  memory::set_notice_sink([weak](std::string_view event, const nlohmann::json& payload) {
    if (auto a = weak.lock()) memory::posted_sink(a)(event, payload);
  });

  // 6. The builder's MCP consent, brought into line with the agent CLI's settings.
  if (tasks.reconcile_consent) tasks.reconcile_consent();

  // 7-8. Telemetry preferences and analytics.
  start_analytics(st);

  // 9. The builder identity, resolved in the background.
  if (tasks.resolve_identity) tasks.resolve_identity(app);

  // 10. The MCP server, started in the background; set-up does not wait for it.
  if (tasks.start_mcp_server) tasks.start_mcp_server(app);

  // What a run of the program killed outright left in the private runtime folder: its agents' MCP
  // configuration holds a token, and nothing else would ever remove it.
  if (tasks.remove_abandoned_private_files) tasks.remove_abandoned_private_files();

  // 11. End of the start-up transaction.
  if (transaction) transaction->finish();
}

void on_exit(platform::shell::AppHandle& app) {
  state::AppState& st = app.state();

  // 1. Presence: stop the heartbeat and delete this instance's file. Then the background sync:
  // it commits what it has queued when it can within a short bound, and stops.
  project::stop_project_services(st, project::SyncStop::Flush);

  // 2. Agent sessions: their process groups end now, while the registry stays locked.
  {
    auto registry = st.pty_manager.lock();
    if (!registry.poisoned()) state::terminate_all_sessions_now(*registry);
  }
  state::wait_for_readers_to_finish(st.pty_manager);
  // Their private files too, also those of a session whose handle is still held somewhere.
  platform::remove_own_private_dirs();
  // What a background task still waits for (a git on a remote that does not answer, a `gh` that
  // hangs): nobody would end it once we are gone.
  platform::end_running_processes(kExitChildGrace);

  // 3. Analytics session end.
  {
    auto telemetry = st.telemetry.lock();
    if (!telemetry.poisoned())
      if (auto manager = telemetry::as_manager(*telemetry)) telemetry::analytics_session_end(*manager);
  }

  // 4. The port file of the open project.
  if (auto repo = st.get_repo_path()) project::remove_port_file(*repo);
}

}  // namespace startup

void run(int argc, char** argv, platform::shell::ShellRunner runner) {
  auto started_at = std::chrono::steady_clock::now();
  // The program's file, named now: once an update replaces it the running image has no name.
  (void)platform::current_executable();

  // 1. Terminal variables for the agents; without a GPU, GL off while the window opens. Before
  // the PATH probe's thread starts: variables added later could move the environment under a
  // program it starts.
  startup::apply_terminal_defaults();
  platform::shell::keep_gl_off_while_window_opens();

  // 2. PATH from the builder's login shell, in the background: the window does not need it, and
  // every program started meanwhile waits for it.
  auto login_path_probe = [] { return startup::path_from_login_shell(startup::login_shell_program(), kLoginShellLimit); };
  platform::login_path::remember_probe(login_path_probe);
  platform::login_path::start(login_path_probe);

  // 3. Logging and crash reports; the start-up transaction and span.
  observability::sentry::ClientGuard observability = init_observability();
  auto transaction = std::make_shared<observability::tracing_init::TxnGuard>(
      observability::tracing_init::start_transaction("app.startup", "app.lifecycle"));
  // Stays entered for the rest of the main thread's life.
  static observability::log::Span* startup_span = new observability::log::Span(observability::log::Level::Info, "quorvel", "app.startup");
  (void)startup_span;

  // 4. Command line.
  std::vector<std::string> args(argv, argv + argc);
  std::optional<std::string> initial_path = startup::initial_path_from_args(args);

  // 5. Application state.
  auto state = std::make_shared<state::AppState>();
  tasks::finish_killed_changes_on_lock(*state);

  // 6. The window shell's launch: state, command dispatcher, setup and exit hooks.
  platform::shell::Launch launch;
  launch.state = state;
  launch.invoke = [](std::string_view name, const nlohmann::json* body,
                     std::shared_ptr<platform::shell::AppHandle> app, platform::shell::InvokeResponder respond) {
    state::AppState& st = app->state();
    return commands::dispatch(commands::command_table(), name, body, commands::Context{std::move(app), st},
                              std::move(respond));
  };
  launch.setup = [initial_path, transaction](std::shared_ptr<platform::shell::AppHandle> app) {
    startup::setup(app, initial_path, transaction);
  };
  launch.on_exit = [](platform::shell::AppHandle& app) { startup::on_exit(app); };
  launch.startup_answers = [](std::shared_ptr<platform::shell::AppHandle> app) {
    state::AppState& st = app->state();
    return commands::answers_ahead(commands::command_table(), commands::startup_commands(),
                                   commands::Context{std::move(app), st});
  };
  launch.automation = startup::automation_requested(args);
  launch.argv = args;
  launch.started_at = started_at;

  // 7. The generated application context.
  launch.context = build_context_on_large_stack();

  // 8-9. Build the application and run its event loop until it ends.
  int code = runner(std::move(launch));

  // Pending crash reports go out (bounded) before the process ends; background tasks are not
  // waited for.
  observability.flush(std::chrono::seconds(2));
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorvel::app
