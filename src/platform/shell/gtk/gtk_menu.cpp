// The native menu bar of the GTK shell, built from the menu model. The model is kept beside the
// widgets so other threads can change it and get a truthful answer at once; the widgets follow
// on the main thread.

#include <cctype>

#include "platform/shell/gtk/gtk_app.hpp"

namespace quorvel::platform::shell::gtk {

namespace {

// One of these goes with each clickable item. fill_menu allocates it and hands it to the signal
// connection, which frees it through free_click. With `standard` set, `id` holds a name from
// standard_info; otherwise it is the model item's own id, passed to the menu handler. `app` is a
// plain pointer and does not keep the application alive.
struct ClickData {
  GtkApp* app;
  std::string id;
  bool standard;
};

// Runs when the signal connection is dropped, which destroying the menu item brings about, so
// rebuilding a menu releases the old click data without tracking it.
void free_click(gpointer data, GClosure*) { delete static_cast<ClickData*>(data); }

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* click = static_cast<ClickData*>(data);
  if (click->standard) {
    click->app->activate_standard(click->id);
  } else {
    click->app->deliver_menu_click(click->id);
  }
}

// The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
// which a plain char can hold for bytes outside ASCII.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A null label marks an unknown name, which valid_model turns into an error. No entry sets both
// `shortcut` and `shown`.
struct StandardInfo {
  const char* label;
  const char* shortcut;  // shown and bound
  const char* shown;     // shown only: the web view handles these keys itself
};

// Labels and keys of this desktop for the toolkit's standard items.
StandardInfo standard_info(const std::string& which) {
  if (which == "about") return {"About", nullptr, nullptr};
  if (which == "hide") return {"Hide", nullptr, nullptr};
  if (which == "quit") return {"Quit", "CmdOrCtrl+Q", nullptr};
  // The page's terminals need Ctrl+C and friends: these keys reach the web view, which performs
  // the editing itself, so the menu only shows them.
  if (which == "undo") return {"Undo", nullptr, "CmdOrCtrl+Z"};
  if (which == "redo") return {"Redo", nullptr, "CmdOrCtrl+Shift+Z"};
  if (which == "cut") return {"Cut", nullptr, "CmdOrCtrl+X"};
  if (which == "copy") return {"Copy", nullptr, "CmdOrCtrl+C"};
  if (which == "paste") return {"Paste", nullptr, "CmdOrCtrl+V"};
  if (which == "select_all") return {"Select All", nullptr, "CmdOrCtrl+A"};
  if (which == "minimize") return {"Minimize", nullptr, nullptr};
  if (which == "maximize") return {"Maximize", nullptr, nullptr};
  if (which == "fullscreen") return {"Fullscreen", "F11", nullptr};
  return {nullptr, nullptr, nullptr};
}

// Only writes the key text into the item's label and leaves accel_group_ alone, so GTK does not
// intercept the key. A shortcut that does not parse leaves the label as it was.
void show_accelerator(GtkWidget* item, const std::string& shortcut) {
  guint key = 0;
  GdkModifierType mods{};
  if (!parse_accelerator(shortcut, &key, &mods)) return;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

// Walks the tree depth first and stops at the first problem; `error` is written only when the
// result is false. Callers run it before touching the stored model, so a refused menu leaves the
// current one in place. Shortcuts are checked on items of every kind, though fill_menu binds a
// model shortcut only for Kind::Item.
bool valid_model(const std::vector<MenuItem>& items, std::string* error) {
  for (const auto& item : items) {
    if (!item.shortcut.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      if (!parse_accelerator(item.shortcut, &key, &mods)) {
        *error = "Invalid accelerator " + item.shortcut;
        return false;
      }
    }
    if (item.kind == MenuItem::Kind::Standard && !standard_info(item.standard).label) {
      *error = "Unknown standard menu item " + item.standard;
      return false;
    }
    if (!valid_model(item.children, error)) return false;
  }
  return true;
}

}  // namespace

// Splits the text at "+", collects the modifiers in GTK's notation and lets GTK parse the result:
// "CmdOrCtrl+Shift+O" becomes "<Control><Shift>o". An early false leaves `key` and `mods`
// untouched, so callers set them to zero first.
bool parse_accelerator(const std::string& shortcut, guint* key, GdkModifierType* mods) {
  std::string spec;
  std::string rest = shortcut;
  std::string key_name;
  while (!rest.empty()) {
    // "+" alone is a key too ("CmdOrCtrl++").
    std::size_t plus = rest.find('+', 1);
    // For "CmdOrCtrl++" the search from index 1 finds the plus at 9, giving the part "CmdOrCtrl"
    // and the rest "+". The next pass finds no plus from index 1 on, so "+" itself is the last
    // part and becomes the key "plus".
    std::string part = plus == std::string::npos ? rest : rest.substr(0, plus);
    rest = plus == std::string::npos ? "" : rest.substr(plus + 1);
    std::string p = lower(part);
    // Text still left means this part must be a modifier; only the last part names the key.
    if (!rest.empty()) {
      if (p == "cmdorctrl" || p == "commandorcontrol" || p == "ctrl" || p == "control" || p == "cmd" ||
          p == "command") {
        spec += "<Control>";
      } else if (p == "shift") {
        spec += "<Shift>";
      } else if (p == "alt" || p == "option") {
        spec += "<Alt>";
      } else if (p == "super" || p == "meta") {
        spec += "<Super>";
      } else {
        return false;
      }
      continue;
    }
    // GTK looks keys up by name, so punctuation needs its key name, while letters and digits are
    // their own. Longer names such as "F11" pass through as written, because GTK's key names are
    // case-sensitive.
    if (part.size() == 1) {
      static const std::pair<char, const char*> names[] = {{',', "comma"}, {'.', "period"}, {'/', "slash"},
                                                           {';', "semicolon"}, {'-', "minus"}, {'=', "equal"},
                                                           {'+', "plus"}, {'[', "bracketleft"}, {']', "bracketright"}};
      key_name = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(part[0]))));
      for (auto& [c, n] : names)
        if (part[0] == c) key_name = n;
    } else {
      key_name = part;
    }
  }
  if (key_name.empty()) return false;
  // GTK reports text it cannot parse by setting the key to 0.
  gtk_accelerator_parse((spec + key_name).c_str(), key, mods);
  return *key != 0;
}

// May be called from any thread. The model is replaced before returning, so has_menu and
// replace_submenu_items see it at once, while off the main thread the widgets may still show the
// old menu when this returns ok.
Status GtkApp::set_menu(const std::vector<MenuItem>& top_level) {
  std::string error;
  if (!valid_model(top_level, &error)) return fail(error);
  {
    std::lock_guard lk(menu_mu_);
    menu_model_ = top_level;
  }
  if (on_main_thread()) {
    build_menu_bar(top_level);
  } else {
    // The closure holds its own copy of the model and a share in the application, since the
    // caller's vector may be gone by the time the main loop runs it.
    post_to_main([self = shared_from_this(), top_level] { self->build_menu_bar(top_level); });
  }
  return ok();
}

bool GtkApp::has_menu() {
  std::lock_guard lk(menu_mu_);
  return menu_model_.has_value();
}

// Changes the model first and the widgets after. If no menu is set or the model refuses the
// replacement, the error is returned and the widgets stay untouched.
Status GtkApp::replace_submenu_items(std::string_view top_id, std::string_view submenu_id,
                                     const std::vector<MenuItem>& items) {
  std::string error;
  if (!valid_model(items, &error)) return fail(error);
  {
    std::lock_guard lk(menu_mu_);
    if (!menu_model_) return fail(kNoMenuText);
    auto replaced = replace_submenu_in_model(*menu_model_, top_id, submenu_id, items);
    if (!replaced) return replaced;
  }
  // The key has the form fill_menu registers, for example "file/recent". The ids are copied into
  // strings because the views may not outlive this call.
  auto rebuild = [self = shared_from_this(), key = std::string(top_id) + "/" + std::string(submenu_id),
                  sub = std::string(submenu_id), items] {
    // Looked up when the closure runs, not when it is posted: build_menu_bar may have replaced
    // every menu in between, and a pointer taken earlier would then dangle.
    auto it = self->submenus_.find(key);
    if (it == self->submenus_.end()) return;
    GtkWidget* menu = it->second;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    // The list is a copy of the container's children, so destroying them while walking it is fine.
    // The GtkMenu itself stays, which keeps its entry in submenus_ valid.
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    self->fill_menu(menu, items, sub);
    gtk_widget_show_all(menu);
  };
  if (on_main_thread()) {
    rebuild();
  } else {
    post_to_main(rebuild);
  }
  return ok();
}

void GtkApp::on_menu_event(std::function<void(const std::string& id)> handler) {
  std::lock_guard lk(menu_mu_);
  menu_handler_ = std::move(handler);
}

void GtkApp::deliver_menu_click(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lk(menu_mu_);
    // Copied under the lock and called outside it: a handler that calls set_menu or on_menu_event
    // takes menu_mu_ again, and would deadlock if it were still held.
    handler = menu_handler_;
  }
  if (handler) handler(id);
}

// Rebuilds the whole bar rather than comparing models. Without a window it does nothing.
void GtkApp::build_menu_bar(const std::vector<MenuItem>& model) {
  if (!window_) return;
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  // The registered menus went with the old bar, so their pointers must be dropped before fill_menu
  // registers the new ones.
  submenus_.clear();
  menu_bar_ = gtk_menu_bar_new();
  for (const auto& top : model) {
    GtkWidget* item = gtk_menu_item_new_with_label(top.text.c_str());
    if (top.kind == MenuItem::Kind::Submenu) {
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accel_group_);
      fill_menu(menu, top.children, top.id);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), item);
  }
  gtk_box_pack_start(GTK_BOX(layout_), menu_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(layout_), menu_bar_, 0);  // above a notice shown before it
  gtk_widget_show_all(menu_bar_);
}

// Recursion passes on only the submenu's own id, not the full path: "recent" in "file" is
// registered as "file/recent", and "older" inside it as "recent/older". If two submenus share a
// parent id and an id, the later one takes the entry.
void GtkApp::fill_menu(GtkWidget* menu, const std::vector<MenuItem>& items, const std::string& parent_id) {
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel_group_);
        fill_menu(sub, item.children, item.id);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        submenus_[parent_id + "/" + item.id] = sub;
        break;
      }
      case MenuItem::Kind::Standard: {
        StandardInfo info = standard_info(item.standard);
        widget = gtk_menu_item_new_with_label(item.text.empty() ? info.label : item.text.c_str());
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                              new ClickData{this, item.standard, true}, free_click, GConnectFlags(0));
        guint key = 0;
        GdkModifierType mods{};
        if (info.shortcut && parse_accelerator(info.shortcut, &key, &mods))
          gtk_widget_add_accelerator(widget, "activate", accel_group_, key, mods, GTK_ACCEL_VISIBLE);
        if (info.shown) show_accelerator(widget, info.shown);
        break;
      }
      case MenuItem::Kind::Item: {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ClickData{this, item.id, false},
                              free_click, GConnectFlags(0));
        guint key = 0;
        GdkModifierType mods{};
        if (!item.shortcut.empty() && parse_accelerator(item.shortcut, &key, &mods))
          gtk_widget_add_accelerator(widget, "activate", accel_group_, key, mods, GTK_ACCEL_VISIBLE);
        break;
      }
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
}

// Window actions are handled here; editing names go to the web view as commands, and an unknown
// name does nothing.
void GtkApp::activate_standard(const std::string& which) {
  if (!window_) return;
  GtkWindow* win = GTK_WINDOW(window_);
  if (which == "about") {
    // The application's name and version, nothing else.
    GtkWidget* about = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), launch_.context.window.title.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), launch_.context.version.c_str());
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(about), nullptr);
    gtk_window_set_transient_for(GTK_WINDOW(about), win);
    // Shown without a loop of its own: a dialog run in a nested loop would keep a quit (the
    // menu's, SIGTERM at logout) from ending the program until someone closed the dialog.
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
    // Any response, closing the dialog included, destroys it; nothing else holds on to the widget.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
  } else if (which == "hide" || which == "minimize") {
    gtk_window_iconify(win);
  } else if (which == "quit") {
    // Inside a member function this is GtkApp::exit, not the C library's.
    exit(0);
  } else if (which == "maximize") {
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
  } else if (which == "fullscreen") {
    // The state is read from the window itself rather than a flag kept here, so the toggle stays
    // right when the window manager changed it. A window not yet realized has no GdkWindow and
    // counts as not fullscreen.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    if (full) {
      gtk_window_unfullscreen(win);
    } else {
      gtk_window_fullscreen(win);
    }
  } else if (view_) {
    const char* command = which == "undo"         ? WEBKIT_EDITING_COMMAND_UNDO
                          : which == "redo"       ? WEBKIT_EDITING_COMMAND_REDO
                          : which == "cut"        ? WEBKIT_EDITING_COMMAND_CUT
                          : which == "copy"       ? WEBKIT_EDITING_COMMAND_COPY
                          : which == "paste"      ? WEBKIT_EDITING_COMMAND_PASTE
                          : which == "select_all" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                                                  : nullptr;
    if (command) webkit_web_view_execute_editing_command(view_, command);
  }
}

}  // namespace quorvel::platform::shell::gtk
