// The page bridge of the GTK shell: the "quorvel" URI scheme serving the embedded assets, the
// "ipc" script-message handler answering command calls, the navigation policy that keeps the
// view on the app's own origin, and events delivered into the page.

#include <libsoup/soup.h>

#include <chrono>
#include <ctime>

#include "observability/log.hpp"
#include "platform/shell/gtk/gtk_app.hpp"
#include "platform/shell/protocol.hpp"

namespace quorvel::platform::shell::gtk {

namespace {

constexpr const char* kTarget = "quorvel::platform::shell";

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!protocol::is_app_origin(uri)) return finish_not_found(request, "Unknown address " + uri);

  std::string path = protocol::uri_path(uri);
  if (path.starts_with(BulkAnswers::kPathPrefix)) {
    auto held = app->bulk_answers_.take(path);
    if (!held) return finish_not_found(request, "No answer at " + path);
    // The stream reads the text where it is: no copy of a multi-megabyte answer here.
    auto* text = new std::string(std::move(*held));
    GBytes* body = g_bytes_new_with_free_func(text->data(), text->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
    return;
  }
  protocol::AssetLookup found = protocol::find_asset(path);
  if (found.fell_back_to_index)
    observability::log::debug(kTarget, "Asset `" + protocol::percent_decode(path) + "` not found; fallback to index.html");
  if (!found.asset) return finish_not_found(request, "No page is embedded in this build");
  auto bytes = protocol::decompress(*found.asset);
  if (!bytes) return finish_not_found(request, bytes.error());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string content_type(found.asset->content_type);
  if (found.asset->path.ends_with(".html")) {
    std::vector<std::string_view> hashes(assets::script_hashes().begin(), assets::script_hashes().end());
    auto page = protocol::prepare_html(std::move(*bytes), app->launch_.context.content_security_policy, hashes,
                                       protocol::make_nonce());
    *bytes = protocol::with_startup_data(std::move(page.html), app->startup_data());
    soup_message_headers_append(headers, "Content-Security-Policy", page.content_security_policy.c_str());
  }
  GBytes* body = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// The answer as the page receives it: the JSON text of the value, or the error's text.
using EncodedAnswer = std::expected<std::string, std::string>;

EncodedAnswer encoded(const InvokeAnswer& a) {
  if (!a) return std::unexpected(a.error());
  return protocol::encode_answer(*a);
}

// One pending answer to the page. The reply object belongs to the main thread; answers computed
// elsewhere are encoded where they were computed and posted there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(GtkApp* app, EncodedAnswer a) {
    if (a) {
      std::string text = app->bulk_answers_.reply_for(std::move(*a));
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, a.error().c_str());
    }
  }
  void answer(GtkApp* app, const InvokeAnswer& a) { answer(app, encoded(a)); }
};

// The reply and its script context may only be touched on the window's thread, releasing them
// included: a command answered elsewhere can drop the last hold on them there, and releasing a
// script context off its thread corrupts the script engine. The last hold hands them back.
std::shared_ptr<PendingReply> pending_reply(GtkApp* app, WebKitScriptMessageReply* reply, JSCContext* js) {
  std::weak_ptr<GtkApp> owner = app->shared_from_this();
  return std::shared_ptr<PendingReply>(new PendingReply(reply, js), [owner](PendingReply* p) {
    auto app = owner.lock();
    if (!app) return;  // the window is gone with its thread: left for the exit to reclaim
    if (app->on_main_thread()) {
      delete p;
      return;
    }
    app->post_to_main([p] { delete p; });
  });
}

std::function<void(InvokeAnswer)> responder_for(GtkApp* app, std::shared_ptr<PendingReply> pending) {
  auto self = app->shared_from_this();
  return [self, pending = std::move(pending)](InvokeAnswer a) mutable {
    if (self->on_main_thread()) {
      pending->answer(self.get(), a);
      return;
    }
    // Encoding a large answer takes a while: not on the window's thread.
    self->post_to_main([self, pending, text = encoded(a)]() mutable { pending->answer(self.get(), std::move(text)); });
  };
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  auto pending = pending_reply(app, reply, jsc_value_get_context(message));

  // Only the app's own page may call: the view never leaves the app's origin (see the navigation
  // policy), and a page that somehow did is refused here.
  const char* page_uri = app->view_ ? webkit_web_view_get_uri(app->view_) : nullptr;
  bool from_app_page = page_uri && protocol::is_app_origin(page_uri);
  if (!from_app_page) {
    pending->answer(app, InvokeAnswer(std::unexpected(std::string("Commands are accepted only from the application's own page"))));
    return TRUE;
  }
  app->page_started();

  std::string text;
  if (jsc_value_is_string(message)) {
    char* s = jsc_value_to_string(message);
    text = s ? s : "";
    g_free(s);
  } else {
    char* s = jsc_value_to_json(message, 0);
    text = s ? s : "";
    g_free(s);
  }
  auto call = protocol::parse_ipc_message(text);
  if (!call) {
    pending->answer(app, InvokeAnswer(std::unexpected(call.error())));
    return TRUE;
  }

  auto respond = responder_for(app, pending);
  if (call->cmd.starts_with("plugin:")) {
    auto allowed = protocol::check_plugin_command(app->launch_.context.permissions, call->cmd,
                                                  app->launch_.context.window.label, from_app_page);
    if (!allowed) {
      respond(std::unexpected(allowed.error()));
      return TRUE;
    }
    app->run_plugin_command(call->cmd, call->args, respond);
    return TRUE;
  }

  bool taken = false;
  try {
    taken = app->launch_.invoke && app->launch_.invoke(call->cmd, &call->args, app->shared_from_this(), respond);
  } catch (const std::exception& e) {
    // The dispatcher answers its own failures; this only guards the bridge itself.
    observability::log::error(kTarget, "Command dispatch failed", {{"command", call->cmd}, {"error", e.what()}});
    respond(std::unexpected(std::string(e.what())));
    return TRUE;
  }
  if (!taken) respond(std::unexpected("Command " + call->cmd + " not found"));
  return TRUE;
}

bool allowed_document(std::string_view uri) {
  return protocol::is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = request ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_document(uri)) return FALSE;

  webkit_policy_decision_ignore(decision);
  // A link the builder followed to the web opens in the desktop's browser instead.
  if (protocol::is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    (void)app->open_url(uri);
  } else {
    observability::log::warn(kTarget, "Refused navigation away from the application", {{"uri", uri}});
  }
  return TRUE;
}

double unix_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long since_start_ms(GtkApp* app) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - app->started_at_)
                               .count());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (event == WEBKIT_LOAD_STARTED) app->page_reset();
  if (event == WEBKIT_LOAD_FINISHED && !app->page_loaded_) {
    app->page_loaded_ = true;
    observability::log::debug(kTarget, "Page loaded", {{"since_start_ms", since_start_ms(app)}});
  }
}

// The first frame drawn after the page rendered (its first command call comes from its first
// render) is the first paint of the page's own content.
gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (!app->first_paint_logged_ && app->page_started_) {
    app->first_paint_logged_ = true;
    observability::log::debug(kTarget, "First page paint",
               {{"since_start_ms", since_start_ms(app)}, {"unix_ms", static_cast<long long>(unix_ms())}});
  }
  return FALSE;
}

}  // namespace

void GtkApp::install_bridge() {
  webkit_web_context_register_uri_scheme(web_context_, std::string(protocol::kScheme).c_str(), on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(protocol::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(protocol::kScheme).c_str());

  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, "ipc", nullptr);
  g_signal_connect(content_manager_, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect_after(view_, "draw", G_CALLBACK(on_view_draw), this);
}

void GtkApp::load_page() {
  std::string uri = std::string(protocol::kOrigin) + "/" + launch_.context.window.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

}  // namespace quorvel::platform::shell::gtk
