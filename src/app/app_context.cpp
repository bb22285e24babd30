/*
 * Assembles the fixed description of the program that the window shell starts from.
 * generate_context fills in the identity and the window, then takes the icon, the security policy
 * and the command permissions from the helpers above it and the update settings from the updater.
 * The permissions come from one table of components, which lists for each what exists and what the
 * page may call. The window label "main" ties the parts together: the grants name it, so they
 * apply to the window created under that label.
 */
#include "app/app_context.hpp"

#include <cmath>
#include <utility>

#include "build_info.hpp"
#include "updater/settings.hpp"

namespace quorvel::app {

namespace {

using platform::shell::AppContext;
using platform::shell::CommandGrant;
using platform::shell::PermissionSet;

// The names are views into string literals, which live as long as the program, so copies of this
// table stay valid. `granted` has to be a subset of `commands`: nothing checks it, and a name
// found only in `granted` would end up allowed but not known.
struct Component {
  std::string_view name;                      // as in the command key: "window", "dialog", ...
  std::vector<std::string_view> commands;     // every command it provides
  std::vector<std::string_view> granted;      // those the window "main" may call
};

// The command that reports the window shell's own version is named "shell_version" here.
std::vector<Component> components() {
  // The full list for windows; the shorter one below is what the page gets. A command added here
  // alone becomes known but stays refused.
  std::vector<std::string_view> window_all = {
      "available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
      "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
      "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
  // Nearly all of these only read the state of windows and monitors. The exceptions are set_title
  // and internal_toggle_maximize; closing, moving or resizing a window from the page is not
  // granted.
  std::vector<std::string_view> window_granted = {
      "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "internal_toggle_maximize", "set_title"};
  std::vector<std::string_view> menu_all = {
      "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
      "set_enabled", "set_icon", "set_text", "text"};
  // Lists such as this one are used twice in the table below, as provided and as granted, so
  // adding a name here also opens it to the page at once.
  std::vector<std::string_view> path_all = {"basename", "dirname", "extname", "is_absolute",
                                            "join", "normalize", "resolve", "resolve_directory"};
  std::vector<std::string_view> tray_all = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                            "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                                            "set_title", "set_tooltip", "set_visible"};
  std::vector<std::string_view> image_all = {"from_bytes", "from_path", "new", "rgba", "size"};
  std::vector<std::string_view> event_all = {"emit", "emit_to", "listen", "unlisten"};
  std::vector<std::string_view> dialog_all = {"ask", "confirm", "message", "open", "save"};
  std::vector<std::string_view> updater_all = {"check", "download", "download_and_install", "install"};
  // The split matters most where a component can do much: of "process" the page may call restart
  // but not exit, and of "shell" only open, not execute, spawn, kill or stdin_write.
  return {
      {"app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "shell_version", "version"},
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"}},
      {"event", event_all, event_all},
      {"image", image_all, image_all},
      {"menu", menu_all, menu_all},
      {"path", path_all, path_all},
      {"resources", {"close"}, {"close"}},
      {"tray", tray_all, tray_all},
      {"webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window", window_all, window_granted},
      {"dialog", dialog_all, dialog_all},
      {"process", {"exit", "restart"}, {"restart"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
      {"updater", updater_all, updater_all},
  };
}

// The 32 x 32 window icon: the product mark, a light chevron on a dark square.
std::vector<std::uint8_t> window_icon(int size) {
  // Four bytes per pixel in the order red, green, blue, alpha, row by row from the top: 32 x 32
  // gives 4096 bytes.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size * size * 4));
  auto dist_to_segment = [](double px_, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    // The position of the nearest point along the segment, 0 at its start and 1 at its end. The
    // division needs a segment of some length; both strokes used below have a squared length of 12
    // * 12 + 8 * 8 = 208.
    double t = ((px_ - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    // Clamping keeps the nearest point on the segment. Without it the strokes would run on as
    // endless lines across the icon; with it their ends come out round.
    t = std::fmax(0.0, std::fmin(1.0, t));
    double cx = ax + t * dx - px_, cy = ay + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Distances are measured from the middle of the pixel, not its corner.
      double fx = x + 0.5, fy = y + 0.5;
      // The chevron is two strokes that meet at (22, 16). Its coordinates are fixed for a 32-pixel
      // square and do not scale with `size`, so a larger icon would show it in the upper left part
      // only.
      double d = std::fmin(dist_to_segment(fx, fy, 10, 8, 22, 16), dist_to_segment(fx, fy, 22, 16, 10, 24));
      // A reach of 2.5 on each side makes strokes 5 pixels wide. Pixel (22, 15) has its middle at
      // (22.5, 15.5), about 0.7 from the tip, and is light; pixel (0, 0) is about 12.1 from the
      // nearest stroke and stays dark.
      bool mark = d <= 2.5;
      std::uint8_t* p = &px[static_cast<std::size_t>((y * size + x) * 4)];
      p[0] = mark ? 0xe8 : 0x1c;
      p[1] = mark ? 0xea : 0x1f;
      p[2] = mark ? 0xf0 : 0x26;
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

std::string content_security_policy() {
  // The two hosts are joined by a space, as the policy separates sources, because they appear in
  // both script-src and connect-src. Kinds of content without a directive of their own, such as
  // fonts, fall back to default-src and load from the program itself only.
  std::string analytics = std::string(kAnalyticsIngestHost) + " " + std::string(kAnalyticsAssetsHost);
  return "default-src 'self'; script-src 'self' " + analytics +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; connect-src 'self' http://127.0.0.1:* " +
         analytics + " https://*.sentry.io https://*.ingest.sentry.io https://*.ingest.us.sentry.io " +
         std::string(kReleaseHost) + "; worker-src 'self' blob:";
}

PermissionSet page_permissions() {
  PermissionSet set;
  for (const auto& c : components()) {
    // Every provided command goes into `known`, granted or not, which keeps a refused command
    // apart from one that does not exist: "plugin:window|close" is known but not allowed, while
    // "plugin:window|set_title" is both.
    for (auto cmd : c.commands) set.known.insert("plugin:" + std::string(c.name) + "|" + std::string(cmd));
    for (auto cmd : c.granted)
      set.allowed["plugin:" + std::string(c.name) + "|" + std::string(cmd)].push_back(CommandGrant{"main", true});
  }
  return set;
}

AppContext generate_context() {
  AppContext ctx;
  ctx.product_name = "quorvel";
  ctx.version = build_info::version;
  ctx.identifier = "dev.quorvel.desktop";
  ctx.description = "Drives AI coding agents through a staged delivery workflow on a local git repository";
  ctx.icon_size = 32;
  // Reads icon_size, so the size has to be set first; the pixels and the size must agree.
  ctx.icon_rgba = window_icon(ctx.icon_size);
  ctx.window = platform::shell::WindowConfig{
      .label = "main",
      .title = "quorvel>",
      .page = "index.html",
      .user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                    "Chrome/120.0.0.0 Safari/605.1.15 quorvel/0.3.1",
      .width = 1280,
      .height = 800,
      .min_width = 960,
      .min_height = 600,
      .maximized = true,
      .resizable = true,
  };
  ctx.content_security_policy = content_security_policy();
  ctx.permissions = page_permissions();
  // No endpoint and no key unless configured: then no update is found, and none is installed
  // whose signature does not verify against the key.
  auto updates = updater::configured_settings();
  ctx.updater = platform::shell::UpdaterConfig{updates.endpoints, updates.pubkey};
  return ctx;
}

}  // namespace quorvel::app
