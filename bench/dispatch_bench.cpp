// One command call as the window shell handles it, without the web view: the page's message text
// decoded, the command routed through the dispatcher and its arguments decoded, the answer
// encoded as the JSON text the page receives.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "commands/dispatcher.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "platform/shell/protocol.hpp"
#include "state/app_state.hpp"

namespace {

using namespace quorvel;
using commands::Answer;
using commands::Args;
using commands::Context;
using commands::Json;

// The table is a function-local static, built on the first call and shared by the benchmarks that
// pass it on; later calls only return the reference.
const commands::CommandTable& small_table() {
  static const commands::CommandTable table = [] {
    commands::CommandTable t;
    t.add("read_task_summary", commands::Mode::Sync, [](Args& a, Context&) -> Answer {
      auto task_id = a.get<std::string>("taskId");
      auto limit = a.get<std::optional<std::uint32_t>>("limit");
      // One check covers both reads above, so a failure in either ends the call before the answer
      // is built.
      if (!a.ok()) return fail(a.error());
      Json out = Json::object();
      out["taskId"] = task_id;
      out["title"] = "Add a settings page";
      out["stage"] = "implementation";
      // A call without a limit answers 0, the same as one that sends 0.
      out["limit"] = limit.value_or(0);
      return out;
    });
    return t;
  }();
  return table;
}

// Expects a message that parses. The callback writes to the local reply by reference, so the
// command has to answer before dispatch returns; an answer arriving later would find reply already
// gone.
std::string call_once(const commands::CommandTable& table, const std::string& message,
                      const std::shared_ptr<platform::shell::headless::HeadlessApp>& app) {
  auto call = platform::shell::protocol::parse_ipc_message(message);
  std::string reply;
  commands::dispatch(table, call->cmd, &call->args, Context{app, app->state()}, [&](Answer a) {
    // A success is encoded as JSON, while a failure passes on its bare error text.
    reply = a ? platform::shell::protocol::encode_answer(*a) : a.error();
  });
  return reply;
}

void BM_SmallCommandRoundTrip(benchmark::State& state) {
  // Made before the loop, so that creating the app is not part of the timing.
  auto app = platform::shell::headless::HeadlessApp::create();
  const std::string message =
      R"({"cmd":"read_task_summary","args":{"taskId":"task-add-a-settings-page-01hx4k2m7q3z","limit":5}})";
  for (auto _ : state) benchmark::DoNotOptimize(call_once(small_table(), message, app));
}
BENCHMARK(BM_SmallCommandRoundTrip);

void BM_RejectedArguments(benchmark::State& state) {
  auto app = platform::shell::headless::HeadlessApp::create();
  // The number 7 stands where the handler reads a string, which aims the call at the error return
  // rather than the built answer.
  const std::string message = R"({"cmd":"read_task_summary","args":{"taskId":7}})";
  for (auto _ : state) benchmark::DoNotOptimize(call_once(small_table(), message, app));
}
BENCHMARK(BM_RejectedArguments);

// The program's own table with a real synchronous command, when it is registered.
void BM_BuildInfoFromProgramTable(benchmark::State& state) {
  const auto& table = commands::command_table();
  if (!table.find("get_build_info")) {
    state.SkipWithError("get_build_info is not registered");
    return;
  }
  auto app = platform::shell::headless::HeadlessApp::create();
  const std::string message = R"({"cmd":"get_build_info"})";
  for (auto _ : state) benchmark::DoNotOptimize(call_once(table, message, app));
}
BENCHMARK(BM_BuildInfoFromProgramTable);

}  // namespace

BENCHMARK_MAIN();
