#pragma once

// The window shell without a window, for tests. It keeps what the program did to it so a test can
// look afterwards: events emitted (name and payload), the installed menu, close requests, opened
// URLs, exit and restart requests. Work posted to the main thread waits in a queue until the test
// calls `run_pending()`: the test's own thread plays the main thread. Events are recorded at once
// (there is no page to wait for). The application data directory is a fresh temporary directory,
// removed with the app. Failures can be arranged (`fail_emit`, `fail_app_data_dir`, ...).
//
//   auto app = platform::shell::headless::HeadlessApp::create();  // own AppState, temp data dir
//   commands::Context ctx{app, app->state()};
//   ... call the code under test with `app` or `*app` ...
//   app->run_pending();                                      // runs what was posted to main
//   auto sent = app->events_named("quorvel:identity-resolved");
//   ASSERT_EQ(sent.size(), 1u);
//   EXPECT_EQ(sent[0]["display_name"], "Local builder");
//
// Every method may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace quorvel::platform::shell::headless {

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

class HeadlessApp final : public AppHandle {
 public:
  // An app with an application state of its own, or sharing the given one. The shell knows the
  // state only by name: a state of its own is made where the caller sees its definition.
  template <class State = state::AppState>
  static std::shared_ptr<HeadlessApp> create() {
    return create(std::make_shared<State>());
  }
  static std::shared_ptr<HeadlessApp> create(std::shared_ptr<state::AppState> state);
  ~HeadlessApp() override;

  // --- AppHandle ---------------------------------------------------------------------------
  state::AppState& state() override;
  Status emit(std::string_view event, const nlohmann::json& payload) override;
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

  // --- What happened -----------------------------------------------------------------------
  std::vector<EmittedEvent> events() const;
  // Payloads of the events with this name, in emission order.
  std::vector<nlohmann::json> events_named(std::string_view name) const;
  void clear_events();
  // The events emitted since the last call, taken out (a host that passes them on as they come).
  std::vector<EmittedEvent> take_events();
  // Waits (bounded) until an event with this name has been emitted; its first payload, or none.
  std::optional<nlohmann::json> wait_for_event(std::string_view name, std::chrono::milliseconds timeout);

  // The installed menu (none before `set_menu`), with every later submenu replacement applied.
  std::optional<std::vector<MenuItem>> menu() const;
  // Finds an item anywhere in the installed menu by id.
  std::optional<MenuItem> find_menu_item(std::string_view id) const;

  std::vector<std::string> close_requests() const;
  std::vector<std::string> opened_urls() const;  // only http(s) ones: others are refused
  std::optional<int> exit_code() const;
  int restart_count() const;

  // Runs the work posted to the main thread, including work posted meanwhile; returns how many
  // functions ran.
  std::size_t run_pending();

  // Delivers a menu click to the registered handler as the toolkit would (on the calling
  // thread). False when no handler is registered.
  bool click_menu(const std::string& id);

  // --- Arranging the situation -------------------------------------------------------------
  void set_windows(std::vector<std::string> labels);
  void set_focused_window(std::optional<std::string> label);  // default: "main"
  void set_app_data_dir(std::filesystem::path dir);
  void fail_app_data_dir(std::string error);  // app_data_dir() then answers this error
  void fail_emit(std::string error);          // emit() records nothing and answers this error
  void fail_set_menu(std::string error);      // set_menu() installs nothing and answers this error

 private:
  explicit HeadlessApp(std::shared_ptr<state::AppState> state);

  std::shared_ptr<state::AppState> state_;
  std::filesystem::path temp_root_;

  mutable std::mutex mu_;
  std::condition_variable events_cv_;
  std::vector<EmittedEvent> events_;
  std::deque<std::function<void()>> posted_;
  std::optional<std::vector<MenuItem>> menu_;
  std::function<void(const std::string&)> menu_handler_;
  std::vector<std::string> windows_{"main"};
  std::optional<std::string> focused_{"main"};
  std::filesystem::path data_dir_;
  std::optional<std::string> data_dir_error_;
  std::optional<std::string> emit_error_;
  std::optional<std::string> set_menu_error_;
  std::vector<std::string> close_requests_;
  std::vector<std::string> opened_urls_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
};

}  // namespace quorvel::platform::shell::headless
