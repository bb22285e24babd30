#pragma once

// Internal to the GTK shell: the application object shared by its source files.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/bulk_answers.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/event_queue.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/web_view_policy.hpp"

namespace quorvel::platform::shell::gtk {

class GtkApp final : public AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(Launch launch);
  ~GtkApp() override;

  // --- AppHandle ---------------------------------------------------------------------------
  state::AppState& state() override;
  Status emit(std::string_view event, const nlohmann::json& payload) override;
  Status emit_output(std::string_view event, std::string_view session_id, std::string_view bytes) override;
  Result<std::filesystem::path> app_data_dir() override;
  void post_to_main(std::function<void()> fn) override;
  Status set_menu(const std::vector<MenuItem>& top_level) override;
  bool has_menu() override;
  Status replace_submenu_items(std::string_view top_id, std::string_view submenu_id,
                               const std::vector<MenuItem>& items) override;
  void on_menu_event(std::function<void(const std::string& id)> handler) override;
  std::vector<std::string> window_labels() override;
  std::optional<std::string> focused_window() override;
  Status focus_window(std::string_view label) override;
  Status request_close_window(std::string_view label) override;
  Status open_url(std::string_view url) override;
  void exit(int code) override;
  void restart() override;

  // --- Shell internals (main thread only unless said otherwise) ----------------------------
  void create_window();            // gtk_app.cpp
  void create_web_view();          // gtk_webview.cpp: context, settings, process-end handling
  void web_process_ended(WebKitWebProcessTerminationReason reason);  // gtk_webview.cpp
  void show_notice(const std::string& text, bool offer_reload);      // gtk_webview.cpp
  nlohmann::json startup_data();   // gtk_webview.cpp: handed to the page with its HTML
  void install_bridge();           // gtk_bridge.cpp: scheme, ipc handler, navigation policy
  void load_page();                // gtk_bridge.cpp
  int run_loop();                  // gtk_app.cpp
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Menu bar (gtk_menu.cpp).
  void build_menu_bar(const std::vector<MenuItem>& model);
  // Appends the items; submenus are registered under "<parent id>/<id>".
  void fill_menu(GtkWidget* menu, const std::vector<MenuItem>& items, const std::string& parent_id);
  void activate_standard(const std::string& which);
  void deliver_menu_click(const std::string& id);

  // Page bridge (gtk_bridge.cpp) and events into the page (gtk_events.cpp).
  void enqueue(QueuedEvent item);  // any thread
  void deliver_queued_events();    // the next script, unless the page still runs the last one
  void hold(std::vector<QueuedEvent> items);  // for a page that has not started
  void send(const std::vector<QueuedEvent>& batch);
  void delivered(std::uint64_t generation);  // the page has run the script sent last
  void page_started();  // the loaded page made its first command call: deliver held events
  void page_reset();    // a new document is loading: hold events again
  using PluginReply = std::function<void(InvokeAnswer)>;
  void run_plugin_command(const std::string& key, const nlohmann::json& args, PluginReply reply);  // gtk_plugins.cpp

  Launch launch_;
  std::thread::id main_thread_;
  std::chrono::steady_clock::time_point started_at_;

  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;   // vertical box: menu bar, web view
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* notice_ = nullptr;  // info bar above the page, made when first needed
  GtkWidget* notice_label_ = nullptr;
  GtkWidget* notice_reload_ = nullptr;
  bool gpu_ = false;
  ReloadBudget reload_budget_;

  std::atomic<bool> focused_{false};
  std::atomic<bool> window_alive_{false};
  bool quitting_ = false;
  int exit_code_ = 0;
  bool restart_requested_ = false;

  // Events reach the page only once it has started (its first command call after a load);
  // earlier ones wait in held_events_ so start-up announcements are not lost.
  bool page_started_ = false;               // written on the main thread under events_mu_
  std::vector<QueuedEvent> held_events_;    // main thread only
  std::mutex events_mu_;
  EventQueue queued_events_{kPageEventLimits};  // guarded by events_mu_
  bool delivery_posted_ = false;            // guarded by events_mu_: a delivery will run
  int deliveries_in_flight_ = 0;            // guarded by events_mu_: scripts the page has not run
  std::uint64_t delivery_generation_ = 0;   // guarded by events_mu_: bumped when a new page loads
  bool first_paint_logged_ = false;
  bool page_loaded_ = false;
  BulkAnswers bulk_answers_;  // main thread only: large answers the page fetches (gtk_bridge.cpp)

  mutable std::mutex menu_mu_;  // guards the menu model and the handler (any thread)
  std::optional<std::vector<MenuItem>> menu_model_;
  std::function<void(const std::string&)> menu_handler_;
  std::map<std::string, GtkWidget*> submenus_;  // "top/sub" -> GtkMenu, main thread only
};

// Turns "CmdOrCtrl+Shift+O" into a GTK accelerator key and modifiers; false when it is not one.
bool parse_accelerator(const std::string& shortcut, guint* key, GdkModifierType* mods);

}  // namespace quorvel::platform::shell::gtk
