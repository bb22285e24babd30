// Terminal output to the page: 64 MiB written by a child into a pseudo-terminal, read by a
// session's reader and turned into "pty:output" events (Base64 in JSON, one per read), next to
// the same file cat'ed through a pseudo-terminal and read by a minimal loop. Both run in one
// program run; the session's events are decoded afterwards and compared with what the terminal
// should have delivered (every "\n" turned into "\r\n"), so a lost or reordered byte fails.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "agents/spawn_stage.hpp"
#include "bench_scale.hpp"
#include "platform/pty.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "tasks/create_task.hpp"

namespace {

namespace fs = std::filesystem;

const std::size_t kBytes = quorvel::bench::scaled<std::size_t>(64u << 20, 1u << 20);

// A temporary directory with the 64 MiB file and a fake agent CLI that cats it.
class Fixture {
 public:
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    // Printable lines of varying length, so the terminal's newline translation is exercised.
    std::mt19937 rng(42);
    std::string data;
    data.reserve(kBytes);
    while (data.size() < kBytes) {
      std::size_t len = 20 + rng() % 140;
      for (std::size_t i = 0; i < len && data.size() < kBytes - 1; ++i) data.push_back(static_cast<char>(' ' + rng() % 95));
      data.push_back('\n');
    }
    data.resize(kBytes);
    std::ofstream(file(), std::ios::binary) << data;
    expected_.reserve(kBytes + kBytes / 40);
    for (char c : data) {
      if (c == '\n') expected_.push_back('\r');
      expected_.push_back(c);
    }
    fs::create_directories(root_ / "bin");
    std::ofstream(root_ / "bin" / "claude")
        << "#!/bin/sh\n[ \"$1\" = \"--version\" ] && { echo '2.1.346 (Claude Code)'; exit 0; }\nexec cat "
        << file().string() << "\n";
    fs::permissions(root_ / "bin" / "claude", fs::perms::owner_all);
    std::string path = (root_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path file() const { return root_ / "data.txt"; }
  const fs::path& root() const { return root_; }
  const std::string& expected() const { return expected_; }

 private:
  fs::path root_;
  std::string expected_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double g_plain_bytes_per_sec = 0;
double g_session_bytes_per_sec = 0;

void BM_PlainCatThroughPty(benchmark::State& state) {
  auto& fx = fixture();
  std::size_t total = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    auto pair = quorvel::platform::PtyPair::open({24, 80});
    quorvel::platform::ProcessSpec spec;
    spec.program = "cat";
    spec.args = {fx.file().string()};
    auto child = pair->spawn(spec);
    auto reader = pair->clone_reader();
    char buf[4096];
    std::size_t n_total = 0;
    while (auto n = reader->read(buf)) {
      if (*n == 0) break;
      n_total += *n;
    }
    (void)(*child)->wait();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (n_total != fx.expected().size()) state.SkipWithError("plain read lost bytes");
    total += n_total;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  g_plain_bytes_per_sec = static_cast<double>(total) / seconds;
}

void BM_SessionToOutputEvents(benchmark::State& state) {
  auto& fx = fixture();
  std::size_t total = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto app = quorvel::platform::shell::headless::HeadlessApp::create();
    auto started = std::chrono::steady_clock::now();
    auto session = quorvel::agents::spawn_stage_pty(
        app, quorvel::state::StageLaunch{.cwd = fx.root().string(), .task_id = "bench", .stage = "chat",
                                       .prompt = "p", .system_prompt = "s", .permission_mode = "plan"});
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    // Registered as its starter does: a session's end is reported only once it is registered.
    if (!app->state().pty_manager.lock()->insert(std::move(*session))) {
      state.SkipWithError("the session could not be registered");
      return;
    }
    if (!app->wait_for_event("pty:exit", std::chrono::minutes(5))) {
      state.SkipWithError("no pty:exit");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    state.PauseTiming();
    std::string got;
    got.reserve(fx.expected().size());
    for (const auto& e : app->events_named("pty:output"))
      got += *quorvel::tasks::decode_base64_strict(e["data"].get<std::string>());
    if (got != fx.expected()) state.SkipWithError("session output lost or reordered bytes");
    total += got.size();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  g_session_bytes_per_sec = static_cast<double>(total) / seconds;
}

BENCHMARK(BM_PlainCatThroughPty)->Iterations(quorvel::bench::scaled(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionToOutputEvents)->Iterations(quorvel::bench::scaled(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  if (g_plain_bytes_per_sec > 0 && g_session_bytes_per_sec > 0)
    std::printf("plain %.1f MiB/s, session %.1f MiB/s, ratio %.2f\n", g_plain_bytes_per_sec / (1 << 20),
                g_session_bytes_per_sec / (1 << 20), g_session_bytes_per_sec / g_plain_bytes_per_sec);
  return 0;
}
