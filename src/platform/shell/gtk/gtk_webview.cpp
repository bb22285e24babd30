// The web view of the GTK shell: its context and settings, chosen for a page that lives in the
// program (no browsing, no cache worth keeping), and what happens when its web process ends.

#include <malloc.h>

#include <cstdio>

#include "observability/log.hpp"
#include "platform/shell/gtk/gtk_app.hpp"
#include "platform/shell/web_view_policy.hpp"

namespace quorvel::platform::shell::gtk {

namespace {

constexpr const char* kTarget = "quorvel::platform::shell";

// The web process's memory budget. Above a third of it the process drops what it can rebuild
// (caches), above half also garbage and compiled script; it is never ended for its size.
constexpr guint kWebProcessMemoryLimitMiB = 192;
// How often the web process compares its footprint with that budget (the engine's default is 30 s).
constexpr gdouble kMemoryPollSeconds = 10.0;
// After a page load the UI process's heap holds the start-up's garbage (the page's assets were
// decompressed, the start-up answers built); handed back to the system once the page has settled.
constexpr guint kTrimAfterLoadSeconds = 5;

gboolean trim_heap(gpointer) {
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void on_page_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add_seconds(kTrimAfterLoadSeconds, trim_heap, nullptr);
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkApp*>(self)->view_;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->launch_.context.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(app->launch_.context.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), self);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<GtkApp*>(self)->web_process_ended(reason);
}

void on_notice_response(GtkInfoBar* bar, gint response, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  gtk_widget_hide(GTK_WIDGET(bar));
  if (response == GTK_RESPONSE_ACCEPT) app->load_page();
}

const char* reason_name(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

}  // namespace

void GtkApp::create_web_view() {
  const WindowConfig& wc = launch_.context.window;
  gpu_ = gpu_available();

  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // The page is served from memory by the program and never browses: caching its resources or
  // earlier documents only holds memory.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (launch_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  content_manager_ = webkit_user_content_manager_new();

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, wc.user_agent.c_str());
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  if (launch_.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Without a GPU, compositing runs on the software GL rasteriser: the web process crashed there
  // while an agent's terminal drew, and it holds far more memory than drawing the page directly.
  const bool compositing = gpu_;
  if (!compositing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_, "settings", settings, "is-controlled-by-automation",
                                       launch_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_page_loaded), nullptr);
  observability::log::debug(kTarget, "Web view created", {{"gpu", gpu_}, {"compositing", compositing}});
}

// Handed to the page with its HTML: whether terminals can draw on a GPU, and the answers the
// program gives ahead for the page's first commands (saving a round trip each before the first
// screen is drawn). A failing hook leaves the page to ask.
nlohmann::json GtkApp::startup_data() {
  nlohmann::json data{{"gpu", gpu_}};
  if (launch_.startup_answers) {
    try {
      data["answers"] = launch_.startup_answers(shared_from_this());
    } catch (const std::exception& e) {
      observability::log::warn(kTarget, "Start-up answers failed", {{"error", e.what()}});
    }
  }
  return data;
}

// The backend and the agents do not depend on the page: they go on while the page is loaded
// again, and the page catches up from the backend when it starts (its sessions, its tasks). The
// builder is told above the page, where a page that keeps failing cannot hide it.
void GtkApp::web_process_ended(WebKitWebProcessTerminationReason reason) {
  bool reload = reload_budget_.allow_reload(ReloadBudget::Clock::now());
  observability::log::error(kTarget, "The page's web process ended", {{"reason", reason_name(reason)}, {"reloading", reload}});
  page_reset();
  std::string text = std::string("The window's page ") + reason_name(reason) +
                     (reload ? " and was loaded again. Agents and tasks kept running."
                             : " again and again, so it was not loaded again. Agents and tasks keep running.");
  show_notice(text, !reload);
  if (reload) load_page();
}

void GtkApp::show_notice(const std::string& text, bool offer_reload) {
  if (!layout_) return;
  if (!notice_) {
    notice_ = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(notice_), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice_), TRUE);
    notice_label_ = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(notice_label_), TRUE);
    gtk_widget_set_halign(notice_label_, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice_))), notice_label_);
    notice_reload_ = gtk_info_bar_add_button(GTK_INFO_BAR(notice_), "Reload", GTK_RESPONSE_ACCEPT);
    g_signal_connect(notice_, "response", G_CALLBACK(on_notice_response), this);
    // Between the menu bar and the page.
    gtk_box_pack_start(GTK_BOX(layout_), notice_, FALSE, FALSE, 0);
    if (menu_bar_) gtk_box_reorder_child(GTK_BOX(layout_), notice_, 1);
  }
  gtk_label_set_text(GTK_LABEL(notice_label_), text.c_str());
  gtk_widget_set_visible(notice_reload_, offer_reload);
  gtk_widget_show_all(notice_);
  gtk_widget_set_visible(notice_reload_, offer_reload);
  observability::log::info(kTarget, "Told the builder", {{"text", text}});
}

}  // namespace quorvel::platform::shell::gtk
