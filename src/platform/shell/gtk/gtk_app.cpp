/*
 * Runs the application's one GTK window from creation to exit status. run_application initialises
 * GTK, builds the window, bridge and page, queues the setup hook and enters the loop; once exit
 * has stopped the loop, run_loop calls the exit hook and may replace the process with a fresh one.
 * Requests to focus or close the window check its label first and do their GTK work in closures
 * posted to the main loop. Stop signals, the window's destruction and a restart all end through
 * exit, whose first call decides the status.
 */
#include "platform/shell/gtk/gtk_app.hpp"

#include <glib-unix.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "observability/log.hpp"
#include "platform/self_info.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "platform/shell/protocol.hpp"

namespace quorvel::platform::shell::gtk {

namespace {

constexpr const char* kTarget = "quorvel::platform::shell";

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // Removing the source after one run also makes GLib call free_posted, so the closure is deleted
  // exactly once.
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// XDG_DATA_HOME when it is an absolute path, else ~/.local/share; then "quorvel".
Result<std::filesystem::path> data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "";
  if (dir.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) dir = pw->pw_dir;
  }
  if (dir.empty()) return fail("no home directory");
  return std::filesystem::path(dir) / ".local" / "share";
}

void on_active_changed(GObject* window, GParamSpec*, gpointer self) {
  static_cast<GtkApp*>(self)->focused_ = gtk_window_is_active(GTK_WINDOW(window));
}

void on_destroy(GtkWidget*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  // The pointers are cleared because closures posted earlier may still run, and they test window_
  // for null.
  app->window_alive_ = false;
  app->window_ = nullptr;
  app->view_ = nullptr;
  app->exit(0);
}

gboolean on_stop_signal(gpointer self) {
  static_cast<GtkApp*>(self)->exit(0);
  // The handler stays installed, so a second signal is absorbed too: exit finds quitting_ set and
  // returns.
  return G_SOURCE_CONTINUE;
}

}  // namespace

// launch_ must be declared before started_at_, which reads the moved-in value. The constructing
// thread is recorded as the main one, so build this on the thread that runs the loop.
GtkApp::GtkApp(Launch launch)
    : launch_(std::move(launch)), main_thread_(std::this_thread::get_id()), started_at_(launch_.started_at) {}

GtkApp::~GtkApp() = default;

state::AppState& GtkApp::state() { return *launch_.state; }

// The closure moves to the heap and belongs to the source. The default priority, above GLib's
// usual idle one, keeps it from waiting until the loop has nothing else to do.
void GtkApp::post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

// The product name is joined here to the base from data_home. Missing directories are created, and
// one that exists already is no error.
Result<std::filesystem::path> GtkApp::app_data_dir() {
  auto base = data_home();
  if (!base) return fail(base.error());
  std::filesystem::path dir = *base / launch_.context.product_name;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

std::vector<std::string> GtkApp::window_labels() {
  if (!window_alive_) return {};
  return {launch_.context.window.label};
}

std::optional<std::string> GtkApp::focused_window() {
  if (!window_alive_ || !focused_) return std::nullopt;
  return launch_.context.window.label;
}

Status GtkApp::focus_window(std::string_view label) {
  if (!window_alive_ || label != launch_.context.window.label)
    return fail("Window " + std::string(label) + " not found");
  // Success means only that the label matched. The window can go before the closure runs, so
  // window_ is tested again there; the shared pointer keeps the app itself alive.
  post_to_main([self = shared_from_this()] {
    if (self->window_) gtk_window_present(GTK_WINDOW(self->window_));
  });
  return ok();
}

Status GtkApp::request_close_window(std::string_view label) {
  if (!window_alive_ || label != launch_.context.window.label)
    return fail("Window " + std::string(label) + " not found");
  // Exactly what the close button does: the delete request, which close handlers may refuse.
  post_to_main([self = shared_from_this()] {
    if (self->window_) gtk_window_close(GTK_WINDOW(self->window_));
  });
  return ok();
}

Status GtkApp::open_url(std::string_view url) {
  if (!protocol::is_web_link(url)) return fail("Only http and https links are opened: " + std::string(url));
  post_to_main([url = std::string(url)] {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      observability::log::warn(kTarget, "Failed to open link", {{"error", error ? error->message : "unknown"}});
      g_clear_error(&error);
    }
  });
  return ok();
}

void GtkApp::exit(int code) {
  auto quit = [self = shared_from_this(), code] {
    // After exit(3), the exit(0) of a window being destroyed finds quitting_ set, so the status
    // stays 3.
    if (self->quitting_) return;
    self->quitting_ = true;
    self->exit_code_ = code;
    gtk_main_quit();
  };
  if (on_main_thread()) {
    quit();
  } else {
    post_to_main(quit);
  }
}

void GtkApp::restart() {
  post_to_main([self = shared_from_this()] {
    // Set before exit, since run_loop reads it once the loop has ended.
    self->restart_requested_ = true;
    self->exit(0);
  });
}

void GtkApp::create_window() {
  const AppContext& ctx = launch_.context;
  const WindowConfig& wc = ctx.window;
  create_web_view();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), wc.resizable);
  // Four bytes a pixel: a size of 32 needs exactly 32 * 32 * 4 = 4096 bytes. With another length
  // the icon is skipped, as GdkPixbuf would read past a shorter buffer.
  if (ctx.icon_size > 0 && ctx.icon_rgba.size() == static_cast<std::size_t>(ctx.icon_size * ctx.icon_size * 4)) {
    // The pixbuf borrows these bytes instead of copying them, so launch_ must keep icon_rgba
    // unchanged while the icon is in use.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon_size,
                                               ctx.icon_size, ctx.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);

  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);

  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (wc.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  window_alive_ = true;
  observability::log::debug(kTarget, "Window created",
             {{"since_start_ms", static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - started_at_)
                                                       .count())}});
}

int GtkApp::run_loop() {
  // An interrupt or termination request ends the application the orderly way, so the exit
  // steps (agent process groups ended, port file removed) still run.
  g_unix_signal_add(SIGINT, on_stop_signal, this);
  g_unix_signal_add(SIGTERM, on_stop_signal, this);
  g_unix_signal_add(SIGHUP, on_stop_signal, this);

  gtk_main();

  // The exit event, once, before anything of the window is torn down.
  if (launch_.on_exit) launch_.on_exit(*this);

  if (restart_requested_) {
    // execv wants a null-terminated array of mutable pointers. These point into launch_.argv,
    // which must not change before the call.
    std::vector<char*> argv;
    for (auto& a : launch_.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv discards the stdio buffers with the old image, so unwritten output is flushed first.
    std::fflush(nullptr);
    // The file the program was started from, which an installed update has replaced; the
    // running image itself (/proc/self/exe) would be the old version.
    auto program = platform::current_executable();
    ::execv(program ? program->c_str() : "/proc/self/exe", argv.data());
    // Reached only when execv fails, as success does not return; the process then ends with
    // exit_code_.
    observability::log::error(kTarget, "Failed to restart", {{"error", std::system_category().message(errno)}});
  }
  return exit_code_;
}

int run_application(Launch launch) {
  // GTK takes the default window class from the program name as it initialises, so the name is set
  // first.
  g_set_prgname(launch.context.product_name.c_str());
  g_set_application_name(launch.context.window.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    window_opened();
    std::fprintf(stderr, "error while building the application: cannot open the display\n");
    return 1;
  }
  // `launch` is moved from here on. The app must be owned by a shared pointer, or shared_from_this
  // in its methods would throw.
  auto app = std::make_shared<GtkApp>(std::move(launch));
  app->create_window();
  app->install_bridge();
  app->load_page();
  window_opened();
  // The setup hook runs first once the loop runs, before the loop serves anything else.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      run_posted,
      new std::function<void()>([app] {
        if (app->launch_.setup) app->launch_.setup(app);
      }),
      free_posted);
  return app->run_loop();
}

}  // namespace quorvel::platform::shell::gtk
