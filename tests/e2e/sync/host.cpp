// A headless instance of the program for the sync tests with several instances: the real command
// table and application state behind a window shell without a window. It reads one call a line on
// standard input ({"id", "cmd", "args"}, or {"id", "tool", "args"} for an MCP tool called as an
// agent would), writes each answer ({"id", "ok", "result"|"error"}) and every event the program
// emits ({"event", "payload"}) as JSON lines on standard output, and exits through the program's
// own exit steps when its input closes.
//
//   sync_e2e_host [--sync-poll-ms N] [--sync-debounce-ms N]
// The two options shorten the background sync's schedule for projects opened from then on.

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "mcp/tools/dispatcher.hpp"
#include "project/project_services.hpp"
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

// The tool's text, or its error text.
nlohmann::json tool_answer(int id, const mcp::tools::ToolOutcome& outcome) {
  if (!outcome) return {{"id", id}, {"ok", false}, {"error", outcome.error()}};
  std::string text;
  for (const auto& item : *outcome) text += item.text.value_or("");
  return {{"id", id}, {"ok", true}, {"result", text}};
}

}  // namespace

int main(int argc, char** argv) {
  project::SyncTiming timing;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::chrono::milliseconds value{std::stoll(argv[i + 1])};
    if (option == "--sync-poll-ms") timing.poll_interval = value;
    if (option == "--sync-debounce-ms") timing.debounce_window = value;
  }
  (void)project::set_sync_timing(timing);

  auto shell = platform::shell::headless::HeadlessApp::create();
  std::atomic<bool> done{false};

  // Events and work posted to the main thread, passed on as they come.
  std::thread pump([&] {
    while (!done.load()) {
      shell->run_pending();
      for (const auto& event : shell->take_events()) write_line({{"event", event.name}, {"payload", event.payload}});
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
    if (call.contains("tool")) {
      mcp::tools::call_tool(shell, call.value("tool", ""), args, {.agent_session = true},
                            [id](mcp::tools::ToolOutcome outcome) { write_line(tool_answer(id, outcome)); });
      continue;
    }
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
