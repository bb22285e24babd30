// Ten MCP sessions at once, each calling a cheap read tool over and over as an agent would: a
// keep-alive POST per call, the response read from the session's event stream. Reports the
// latency from sending the POST to receiving the response event (p50, p99) and the calls per
// second of all sessions together. A second case reads a resource, which skips the dispatcher.
// MCP_BENCH_SESSIONS and MCP_BENCH_CALLS change the number of sessions (10) and of calls per
// session (2,000).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "bench_scale.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/args.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "util/file_text.hpp"

namespace {

using namespace quorvel;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 10;
const int kCallsPerSession = quorvel::bench::scaled(2000, 20);

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// The cheap read: the task's document, found and checked the way every task tool finds it.
mcp::tools::ToolOutcome read_task_document(mcp::tools::ToolCall& call) {
  auto id = mcp::tools::str_arg(call.args(), "task_id");
  if (!id) return std::unexpected(id.error());
  auto dir = mcp::tools::get_task_dir(call.state(), *id);
  if (!dir) return std::unexpected(dir.error());
  auto text = util::read_text_file(*dir / "task.md");
  if (!text) return std::unexpected(text.error());
  return mcp::tools::text_content(std::move(*text));
}

constexpr mcp::tools::ToolRoute kRead{"bench_read_task", mcp::tools::Counted::No, mcp::tools::TaskLocked::No,
                                      mcp::tools::blocking(&read_task_document)};

const mcp::tools::ToolRoute* routes(std::string_view name) {
  return name == kRead.name ? &kRead : mcp::tools::find_route(name);
}

// One client session: its event stream and a keep-alive connection for its POSTs.
class Session {
 public:
  Session(std::uint16_t port, const std::string& token) : port_(port), token_(token) {
    stream_.connect({net::ip::address_v4::loopback(), port});
    net::write(stream_, net::buffer("GET /sse HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    read_until(stream_, events_, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
    events_.erase(0, events_.find("\r\n\r\n") + 4);
    std::string endpoint = next_event();
    path_ = endpoint.substr(endpoint.find("/messages"));
    posts_.connect({net::ip::address_v4::loopback(), port});
  }

  // Posts one request and waits for its answer (202, no body) and its response event.
  void call(const std::string& body) {
    std::string request = "POST " + path_ + " HTTP/1.1\r\nHost: " + host() +
                          "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token_ +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    net::write(posts_, net::buffer(request));
    read_until(posts_, answers_, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
    if (answers_.rfind("HTTP/1.1 202", 0) != 0) throw std::runtime_error("unexpected answer: " + answers_);
    answers_.erase(0, answers_.find("\r\n\r\n") + 4);
    (void)next_event();
  }

 private:
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  template <class Done>
  static void read_until(tcp::socket& socket, std::string& buffer, Done done) {
    char chunk[16384];
    while (!done(buffer)) buffer.append(chunk, socket.read_some(net::buffer(chunk)));
  }

  // The data line of the next event in the chunked stream.
  std::string next_event() {
    std::string event;
    read_until(stream_, events_, [&](const std::string& b) {
      std::size_t eol = b.find("\r\n");
      if (eol == std::string::npos) return false;
      std::size_t size = std::stoul(b.substr(0, eol), nullptr, 16);
      if (b.size() < eol + 2 + size + 2) return false;
      event = b.substr(eol + 2, size);
      return true;
    });
    events_.erase(0, events_.find("\r\n") + 2 + event.size() + 2);
    std::string data = event.substr(event.find("data: ") + 6);
    return data.substr(0, data.find('\n'));
  }

  std::uint16_t port_;
  std::string token_;
  net::io_context io_;
  tcp::socket stream_{io_};
  tcp::socket posts_{io_};
  std::string events_;
  std::string answers_;
  std::string path_;
};

void run_sessions(benchmark::State& state, const std::string& body) {
  char pattern[] = "/tmp/quorvel-mcp-bench-XXXXXX";
  const std::filesystem::path repo = ::mkdtemp(pattern);
  std::filesystem::create_directories(repo / ".quorvel/tasks/task-bench");
  std::ofstream(repo / ".quorvel/tasks/task-bench/task.md") << "---\nid: task-bench\n---\n# Bench task\n\nBody.\n";
  auto app = platform::shell::headless::HeadlessApp::create();
  (void)app->state().set_repo_path(repo);
  auto handle = mcp::start_server(app, mcp::ServerOptions{&routes});
  if (!handle) {
    state.SkipWithError(handle.error().c_str());
    return;
  }

  for (auto _ : state) {
    std::vector<std::vector<double>> latencies(kSessions);
    std::vector<std::thread> threads;
    auto started = Clock::now();
    const int sessions = env_or("MCP_BENCH_SESSIONS", kSessions);
    const int calls = env_or("MCP_BENCH_CALLS", kCallsPerSession);
    latencies.resize(sessions);
    for (int s = 0; s < sessions; ++s) {
      threads.emplace_back([&, s] {
        Session session(handle->port(), handle->token());
        latencies[s].reserve(calls);
        for (int i = 0; i < calls; ++i) {
          auto t0 = Clock::now();
          session.call(body);
          latencies[s].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    }
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[all.size() * 99 / 100];
    state.counters["calls_per_s"] = static_cast<double>(all.size()) / seconds;
  }
  std::filesystem::remove_all(repo);
}

void BM_TenSessionsCallingAReadTool(benchmark::State& state) {
  run_sessions(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"bench_read_task","arguments":{"task_id":"task-bench"}}})");
}
BENCHMARK(BM_TenSessionsCallingAReadTool)->Iterations(quorvel::bench::scaled(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TenSessionsReadingAResource(benchmark::State& state) {
  run_sessions(state, R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"quorvel://tasks/task-bench"}})");
}
BENCHMARK(BM_TenSessionsReadingAResource)->Iterations(quorvel::bench::scaled(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
