// The shell's own and plugin commands the page may call ("plugin:<component>|<command>"), after
// the permission check: native dialogs, opening web links, restarting, and the window's title
// and state. Allowed commands this shell does not provide are answered with an error.

#include "platform/shell/gtk/gtk_app.hpp"
#include "platform/shell/protocol.hpp"
#include "util/args.hpp"

namespace quorvel::platform::shell::gtk {

namespace {

using util::Args;
using Json = nlohmann::ordered_json;

// Dialog options travel either whole under "options" or as the arguments themselves.
const nlohmann::json& options_of(const nlohmann::json& args) {
  // The returned reference points into args, or is args itself, so it is valid only as long as
  // args is. {"options": {"title": "A"}} yields the inner object; {"title": "A"}, or an "options"
  // that is not an object, yields args unchanged.
  if (args.is_object()) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
  }
  return args;
}

// Carries the page's reply from the call that shows a dialog to the signal handler that runs once
// the user has answered. Each shown dialog has its own heap copy, which its response handler
// deletes after replying.
struct DialogCall {
  GtkApp::PluginReply reply;
  bool multiple = false;
  std::string kind;  // "message", "ask", "confirm"
};

// Any response but accept answers null, so the page sees a cancelled dialog as "nothing chosen"
// and not as an error. With multiple set the answer is an array even for a single file; otherwise
// it is one string.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK hands over both the list and its strings. The JSON values copy the text, so everything
    // can be freed below before the reply is sent.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    if (call->multiple) {
      answer = Json::array();
      for (GSList* f = files; f; f = f->next) answer.push_back(static_cast<const char*>(f->data));
    } else if (files) {
      answer = static_cast<const char*>(files->data);
    }
    g_slist_free_full(files, g_free);
  }
  // The reply lives inside call, so it has to run before the delete. The unref gives back the
  // reference that file_dialog got when it created the dialog.
  call->reply(answer);
  delete call;
  g_object_unref(dialog);
}

// "message" answers null whichever way it is closed. "ask" is true for Yes and "confirm" for OK;
// closing the dialog by Escape or the window button counts as false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  if (call->kind == "message") {
    call->reply(Json(nullptr));
  } else {
    call->reply(Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
  }
  delete call;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Returns as soon as the dialog is shown; the answer comes later through on_file_response. Bad
// arguments are answered at once, before a dialog exists.
void file_dialog(GtkApp* app, std::string_view command, const nlohmann::json& args, GtkApp::PluginReply reply) {
  const nlohmann::json& opts = options_of(args);
  Args a(command, &opts);
  bool save = command == "save";
  auto directory = a.get<std::optional<bool>>("directory");
  auto multiple = a.get<std::optional<bool>>("multiple");
  auto title = a.get<std::optional<std::string>>("title");
  auto default_path = a.get<std::optional<std::string>>("defaultPath");
  if (!a.ok()) return reply(std::unexpected(a.error()));

  // Saving wins over "directory": a save call with directory true still gets a save dialog.
  GtkFileChooserAction action = save                        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory.value_or(false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title ? title->c_str() : nullptr, app->window_ ? GTK_WINDOW(app->window_) : nullptr,
                                  action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (!save) gtk_file_chooser_set_select_multiple(chooser, multiple.value_or(false));
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An existing directory becomes the starting folder for either command. A path that is not a
  // directory is used only when saving; for "open" it is dropped and GTK picks the place.
  if (default_path && !default_path->empty()) {
    if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
    } else if (save) {
      gtk_file_chooser_set_filename(chooser, default_path->c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Has to match the selection mode set above: for "save", multiple is forced to false, so the
  // handler answers with a string and not an array.
  auto* call = new DialogCall{std::move(reply), !save && multiple.value_or(false), {}};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The text is read from the arguments themselves, but title and kind from options_of. In
// {"message": "Quit?", "options": {"kind": "warning"}} the two readers therefore look at different
// objects, and each keeps an error of its own that has to be checked.
void message_dialog(GtkApp* app, std::string_view command, const nlohmann::json& args, GtkApp::PluginReply reply) {
  Args a(command, &args);
  auto message = a.get<std::string>("message");
  const nlohmann::json& opts = options_of(args);
  Args o(command, &opts);
  auto title = o.get<std::optional<std::string>>("title");
  auto kind = o.get<std::optional<std::string>>("kind");
  if (!a.ok()) return reply(std::unexpected(a.error()));
  if (!o.ok()) return reply(std::unexpected(o.error()));

  // An explicit warning or error kind decides the icon; otherwise the command does, since an
  // absent kind equals neither string. The buttons depend on the command alone: "ask" with kind
  // "error" shows the error icon with Yes and No.
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                        : command == "message" ? GTK_MESSAGE_INFO
                                               : GTK_MESSAGE_QUESTION;
  GtkButtonsType buttons = command == "ask" ? GTK_BUTTONS_YES_NO
                           : command == "confirm" ? GTK_BUTTONS_OK_CANCEL
                                                  : GTK_BUTTONS_OK;
  auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  // The message goes in as an argument to "%s" because GTK treats this parameter as a printf
  // format; a text such as "100% done" would otherwise be parsed as one.
  GtkWidget* dialog = gtk_message_dialog_new(app->window_ ? GTK_WINDOW(app->window_) : nullptr, flags, type, buttons,
                                             "%s", message.c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // The kind stored here is the command name, which on_message_response uses to shape the answer,
  // not the "kind" option that chose the icon.
  auto* call = new DialogCall{std::move(reply), false, std::string(command)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show(dialog);
}

}  // namespace

// Branches that handle a command return; a command unknown to its branch falls through to the
// program's own hook at the end. The reply is moved only where the function returns, so it is
// still usable there.
void GtkApp::run_plugin_command(const std::string& key, const nlohmann::json& args, PluginReply reply) {
  // For "plugin:dialog|open" the bar is at 13, giving component "dialog" (6 characters from 7) and
  // command "open". Without a bar the component is all the rest and the command is empty. The key
  // must have at least 7 characters, or substr throws.
  std::size_t bar = key.find('|');
  std::string component = key.substr(7, bar - 7);  // after "plugin:"
  std::string command = bar == std::string::npos ? "" : key.substr(bar + 1);
  const std::string& label = launch_.context.window.label;
  GtkWindow* win = window_ ? GTK_WINDOW(window_) : nullptr;

  if (component == "dialog") {
    if (command == "open" || command == "save") return file_dialog(this, command, args, std::move(reply));
    if (command == "message" || command == "ask" || command == "confirm")
      return message_dialog(this, command, args, std::move(reply));
  } else if (component == "shell" && command == "open") {
    Args a(command, &args);
    auto path = a.get<std::string>("path");
    if (!a.ok()) return reply(std::unexpected(a.error()));
    // Only web links leave the application; files and other schemes are not opened for the page.
    auto opened = open_url(path);
    if (!opened) return reply(std::unexpected(opened.error()));
    return reply(Json(nullptr));
  } else if (component == "process") {
    if (command == "restart") {
      // Answered first, because the page may not be there to receive a reply once the restart is
      // under way. "exit" below keeps the same order.
      reply(Json(nullptr));
      return restart();
    }
    if (command == "exit") {
      Args a(command, &args);
      auto code = a.get<std::optional<std::uint32_t>>("code");
      if (!a.ok()) return reply(std::unexpected(a.error()));
      reply(Json(nullptr));
      return exit(static_cast<int>(code.value_or(0)));
    }
  } else if (component == "window") {
    Args a(command, &args);
    auto target = a.get<std::optional<std::string>>("label");
    if (!a.ok()) return reply(std::unexpected(a.error()));
    // A missing label means this window. The check comes before the command is looked at, so a
    // wrong label is refused here even for a window command that the hook might have answered.
    if (!win || target.value_or(label) != label) return reply(std::unexpected("window not found"));
    if (command == "set_title") {
      auto value = a.get<std::string>("value");
      if (!a.ok()) return reply(std::unexpected(a.error()));
      gtk_window_set_title(win, value.c_str());
      return reply(Json(nullptr));
    }
    // GTK returns null while no title is set, and a JSON string cannot be built from a null
    // pointer, hence the empty string.
    if (command == "title") return reply(Json(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
    // GTK's booleans are plain integers; without the cast the page would receive 1 or 0 in place
    // of true or false.
    if (command == "is_focused") return reply(Json(static_cast<bool>(gtk_window_is_active(win))));
    if (command == "is_maximized") return reply(Json(static_cast<bool>(gtk_window_is_maximized(win))));
    if (command == "is_visible") return reply(Json(static_cast<bool>(gtk_widget_is_visible(window_))));
    if (command == "internal_toggle_maximize") {
      activate_standard("maximize");
      return reply(Json(nullptr));
    }
  } else if (component == "app") {
    if (command == "name") return reply(Json(launch_.context.product_name));
    if (command == "version") return reply(Json(launch_.context.version));
    if (command == "identifier") return reply(Json(launch_.context.identifier));
  }
  // Components the program itself provides (the updater): its command table answers them,
  // after the same permission check.
  if (launch_.invoke && launch_.invoke(key, &args, shared_from_this(), reply)) return;
  // Reached when there is no hook or it returned false. A hook that returns false must not have
  // replied, or the page would be answered twice.
  reply(std::unexpected("Command " + key + " is not available in this window shell"));
}

}  // namespace quorvel::platform::shell::gtk
