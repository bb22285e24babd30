// A headless instance of the program for the two-instance sync test: the real command table and
// application state behind a window shell without a window. It reads one call a line on standard
// input ({"id", "cmd", "args"}), writes each answer ({"id", "ok", "result"|"error"}) and every event
// the program emits ({"event", "payload"}) as JSON lines on standard output, and exits through the
// program's own exit steps when its input closes.

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "app/run.hpp"
#include "state/app_state.hpp"

namespace {

using namespace quorvel;

std::mutex g_out;

void write_line(const nlohmann::json& line) {
  std::lock_guard lk(g_out);
  std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace

int main() {
  auto shell = platform::shell::headless::HeadlessApp::create();
  std::atomic<bool> done{false};

  // Events and work posted to the main thread, passed on as they come.
  std::thread pump([&] {
    std::size_t sent = 0;
    while (!done.load()) {
      shell->run_pending();
      auto events = shell->events();
      for (; sent < events.size(); ++sent) write_line({{"event", events[sent].name}, {"payload", events[sent].payload}});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
    if (!call.is_object()) continue;
    const auto id = call.value("id", 0);
    const std::string name = call.value("cmd", "");
    nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();
    const bool known = commands::dispatch(commands::command_table(), name, &args, commands::Context{shell, shell->state()},
                                          [id](commands::Answer answer) {
                                            if (answer)
                                              write_line({{"id", id}, {"ok", true}, {"result", nlohmann::json(*answer)}});
                                            else
                                              write_line({{"id", id}, {"ok", false}, {"error", answer.error()}});
                                          });
    if (!known) write_line({{"id", id}, {"ok", false}, {"error", commands::not_found_text(name)}});
  }
  app::startup::on_exit(*shell);
  done = true;
  pump.join();
  return 0;
}
