/*
 * Implements the shell without a display: windows, menu, events and requests are plain data, so
 * opening a link or exiting is only recorded for the caller to read back. One mutex guards this
 * state, and emit() also wakes threads blocked in wait_for_event(). Posted functions do not run by
 * themselves but queue until run_pending() is called. They and the menu handler are run with the
 * mutex released, so they may call back into the object. The fail_ methods plant an error that the
 * matching call then returns.
 */
#include "platform/shell/headless/headless_app.hpp"

#include <utility>

#include <stdlib.h>

#include <system_error>

#include "platform/shell/protocol.hpp"

namespace quorvel::platform::shell::headless {

namespace {

// mkdtemp creates the directory and writes its unique name over the six X's in place, which is why
// the pattern is a writable string. An empty path signals failure, and the destructor checks for
// it.
std::filesystem::path make_temp_root() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "quorvel-headless-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

// Searches depth first, an item before its children, so the first of several equal ids wins. Items
// without an id never match, but their children are still searched. The result points into the
// given vector and is lost when that changes.
const MenuItem* find_in(const std::vector<MenuItem>& items, std::string_view id) {
  for (const auto& item : items) {
    if (!item.id.empty() && item.id == id) return &item;
    if (const MenuItem* found = find_in(item.children, id)) return found;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<HeadlessApp> HeadlessApp::create(std::shared_ptr<state::AppState> state) {
  return std::shared_ptr<HeadlessApp>(new HeadlessApp(std::move(state)));
}

HeadlessApp::HeadlessApp(std::shared_ptr<state::AppState> state) : state_(std::move(state)) {
  temp_root_ = make_temp_root();
  // Only the path is set here; app_data_dir() creates the directory when it is asked for.
  data_dir_ = temp_root_ / "app-data";
}

HeadlessApp::~HeadlessApp() {
  if (temp_root_.empty()) return;
  // The error code overload reports a failed removal without throwing, which a destructor must not
  // do; leftovers are ignored.
  std::error_code ec;
  std::filesystem::remove_all(temp_root_, ec);
}

state::AppState& HeadlessApp::state() { return *state_; }

Status HeadlessApp::emit(std::string_view event, const nlohmann::json& payload) {
  {
    std::lock_guard lk(mu_);
    // A planted error leaves the event unrecorded and wakes nobody.
    if (emit_error_) return fail(*emit_error_);
    events_.push_back(EmittedEvent{std::string(event), payload});
  }
  events_cv_.notify_all();
  return ok();
}

Result<std::filesystem::path> HeadlessApp::app_data_dir() {
  std::filesystem::path dir;
  {
    std::lock_guard lk(mu_);
    if (data_dir_error_) return fail(*data_dir_error_);
    // Copied under the lock so that the disk work below can run without holding it.
    dir = data_dir_;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

void HeadlessApp::post_to_main(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  posted_.push_back(std::move(fn));
}

Status HeadlessApp::set_menu(const std::vector<MenuItem>& top_level) {
  std::lock_guard lk(mu_);
  if (set_menu_error_) return fail(*set_menu_error_);
  // After a planted error the earlier menu stays as it was. An empty list still counts as a menu:
  // has_menu() is then true.
  menu_ = top_level;
  return ok();
}

bool HeadlessApp::has_menu() {
  std::lock_guard lk(mu_);
  return menu_.has_value();
}

Status HeadlessApp::replace_submenu_items(std::string_view top_id, std::string_view submenu_id,
                                          const std::vector<MenuItem>& items) {
  std::lock_guard lk(mu_);
  if (!menu_) return fail(kNoMenuText);
  return replace_submenu_in_model(*menu_, top_id, submenu_id, items);
}

void HeadlessApp::on_menu_event(std::function<void(const std::string& id)> handler) {
  std::lock_guard lk(mu_);
  menu_handler_ = std::move(handler);
}

std::vector<std::string> HeadlessApp::window_labels() {
  std::lock_guard lk(mu_);
  return windows_;
}

std::optional<std::string> HeadlessApp::focused_window() {
  std::lock_guard lk(mu_);
  return focused_;
}

Status HeadlessApp::focus_window(std::string_view label) {
  std::lock_guard lk(mu_);
  for (const auto& w : windows_) {
    if (w == label) {
      focused_ = w;
      return ok();
    }
  }
  return fail("Window " + std::string(label) + " not found");
}

Status HeadlessApp::request_close_window(std::string_view label) {
  std::lock_guard lk(mu_);
  for (const auto& w : windows_) {
    if (w == label) {
      // The window stays in the list; closing is only requested, and repeated requests are each
      // recorded.
      close_requests_.push_back(w);
      return ok();
    }
  }
  return fail("Window " + std::string(label) + " not found");
}

Status HeadlessApp::open_url(std::string_view url) {
  // A refused link is not recorded, so opened_urls() holds only links that passed this check.
  if (!protocol::is_web_link(url)) return fail("Only http and https links are opened: " + std::string(url));
  std::lock_guard lk(mu_);
  opened_urls_.emplace_back(url);
  return ok();
}

void HeadlessApp::exit(int code) {
  std::lock_guard lk(mu_);
  exit_code_ = code;
}

void HeadlessApp::restart() {
  std::lock_guard lk(mu_);
  ++restarts_;
}

std::vector<EmittedEvent> HeadlessApp::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

std::vector<nlohmann::json> HeadlessApp::events_named(std::string_view name) const {
  std::lock_guard lk(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

void HeadlessApp::clear_events() {
  std::lock_guard lk(mu_);
  events_.clear();
}

std::vector<EmittedEvent> HeadlessApp::take_events() {
  std::lock_guard lk(mu_);
  // Reading and emptying happen under one lock. With events() followed by clear_events(), an event
  // emitted between the two would be lost.
  return std::exchange(events_, {});
}

std::optional<nlohmann::json> HeadlessApp::wait_for_event(std::string_view name, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  std::optional<nlohmann::json> found;
  // The condition is tested before the first wait, so an event already recorded returns at once.
  // The oldest match is copied and stays in the list: a second call finds it again unless the
  // events were cleared or taken. On timeout the result is empty.
  events_cv_.wait_for(lk, timeout, [&] {
    for (const auto& e : events_) {
      if (e.name == name) {
        found = e.payload;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<std::vector<MenuItem>> HeadlessApp::menu() const {
  std::lock_guard lk(mu_);
  return menu_;
}

std::optional<MenuItem> HeadlessApp::find_menu_item(std::string_view id) const {
  std::lock_guard lk(mu_);
  if (!menu_) return std::nullopt;
  const MenuItem* item = find_in(*menu_, id);
  if (!item) return std::nullopt;
  // Copied while the lock is held, because the pointer leads into menu_, which another thread may
  // replace afterwards.
  return *item;
}

std::vector<std::string> HeadlessApp::close_requests() const {
  std::lock_guard lk(mu_);
  return close_requests_;
}

std::vector<std::string> HeadlessApp::opened_urls() const {
  std::lock_guard lk(mu_);
  return opened_urls_;
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lk(mu_);
  return exit_code_;
}

int HeadlessApp::restart_count() const {
  std::lock_guard lk(mu_);
  return restarts_;
}

// Takes one function at a time and runs it unlocked, so it may post more, and those run in this
// same call: one function that posts a second gives a count of 2. A function that always posts
// itself again would keep this from returning.
std::size_t HeadlessApp::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      if (posted_.empty()) return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
}

bool HeadlessApp::click_menu(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lk(mu_);
    // The handler is copied so that it can run unlocked and even replace itself. The id is not
    // looked up in the menu; the result tells only whether a handler was set.
    handler = menu_handler_;
  }
  if (!handler) return false;
  handler(id);
  return true;
}

void HeadlessApp::set_windows(std::vector<std::string> labels) {
  std::lock_guard lk(mu_);
  // The focused window is left alone, even if its label is no longer listed.
  windows_ = std::move(labels);
}

void HeadlessApp::set_focused_window(std::optional<std::string> label) {
  // Unlike focus_window(), this accepts a label that is not in the window list.
  std::lock_guard lk(mu_);
  focused_ = std::move(label);
}

void HeadlessApp::set_app_data_dir(std::filesystem::path dir) {
  std::lock_guard lk(mu_);
  data_dir_ = std::move(dir);
  // Choosing a directory also lifts an error planted by fail_app_data_dir().
  data_dir_error_.reset();
}

void HeadlessApp::fail_app_data_dir(std::string error) {
  std::lock_guard lk(mu_);
  data_dir_error_ = std::move(error);
}

void HeadlessApp::fail_emit(std::string error) {
  std::lock_guard lk(mu_);
  emit_error_ = std::move(error);
}

void HeadlessApp::fail_set_menu(std::string error) {
  std::lock_guard lk(mu_);
  set_menu_error_ = std::move(error);
}

}  // namespace quorvel::platform::shell::headless
