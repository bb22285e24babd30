// Artifact commits of a busy quiet period: 200 writes across 20 tasks queued within one debounce
// window and committed as one batch (stage, check, commit with its exclusions, under the sync lock,
// recorded in the sync log), against a plain `git add` + `git commit` of the same paths. The two
// alternate on identical fresh changes in one repository.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_repo.hpp"
#include "bench_scale.hpp"
#include "sync/artifact_flush.hpp"
#include "worktree/git.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel::sync::orchestrator;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 20;
constexpr int kWritesPerTask = 10;

using quorvel::bench::git_or_throw;
using quorvel::bench::write;

// CPU time (user + system) of this process and its finished children: on a loaded machine the
// wall time mostly measures waiting for a core.
double cpu_seconds() {
  auto seconds = [](const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self) + seconds(children);
}

class Repo : public quorvel::bench::TempRepo {
 public:
  Repo() {
    write_source_tree([](int, int) { return std::string("x\n"); });
    write(repo() / ".quorvel/.gitignore", "sessions/\n.sync.lock\nsync-log.json\n.mcp-port\n.locks/\n.*.tmp\n");
    write(repo() / ".quorvel/config.yaml", "quorvel:\n  version: 1\n");
    commit_all("seed");
  }

  // 200 writes: ten files in each of twenty task directories, new content every round.
  std::vector<std::string> write_round(int round) {
    std::vector<std::string> paths;
    for (int t = 0; t < kTasks; ++t) {
      const std::string dir = ".quorvel/tasks/task-" + std::to_string(t);
      for (int w = 0; w < kWritesPerTask; ++w)
        write(repo() / dir / ("file" + std::to_string(w) + ".md"), "round " + std::to_string(round) + "\n");
      paths.push_back(dir);
    }
    return paths;
  }
};

void BM_BatchedArtifactCommitVsPlainGit(benchmark::State& state) {
  Repo r;
  SyncContext ctx;
  ctx.repo = r.repo();
  ctx.quorvel_dir = r.repo() / ".quorvel";
  double batch_s = 0, plain_s = 0, batch_cpu = 0, plain_cpu = 0;
  int round = 0, commits = 0;
  for (auto _ : state) {
    // The batch: every write queued as its own artifact commit, then one flush.
    auto paths = r.write_round(++round);
    DebounceBuffer buffer;
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    for (int t = 0; t < kTasks; ++t)
      for (int w = 0; w < kWritesPerTask; ++w)
        buffer.add(ArtifactScope::task("task-" + std::to_string(t)), "update", {paths[t]}, Clock::now());
    if (try_flush_buffer(buffer, ctx, nullptr, Clock::now())) ++commits;
    batch_s += std::chrono::duration<double>(Clock::now() - t0).count();
    batch_cpu += cpu_seconds() - c0;

    // The same changes committed by hand.
    paths = r.write_round(++round);
    t0 = Clock::now();
    c0 = cpu_seconds();
    std::vector<std::string> add = {"add", "--"};
    add.insert(add.end(), paths.begin(), paths.end());
    git_or_throw(r.repo(), add);
    git_or_throw(r.repo(), {"commit", "-q", "-m", "plain"});
    plain_s += std::chrono::duration<double>(Clock::now() - t0).count();
    plain_cpu += cpu_seconds() - c0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["batch_ms"] = batch_s / n * 1000;
  state.counters["plain_ms"] = plain_s / n * 1000;
  state.counters["ratio"] = batch_s / plain_s;
  state.counters["batch_cpu_ms"] = batch_cpu / n * 1000;
  state.counters["plain_cpu_ms"] = plain_cpu / n * 1000;
  state.counters["cpu_ratio"] = batch_cpu / plain_cpu;
  state.counters["commits_per_batch"] = commits / n;
}
BENCHMARK(BM_BatchedArtifactCommitVsPlainGit)->Iterations(quorvel::bench::scaled(30, 2))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
