// Task worktrees on a repository of 2,000 files: creating one with create_worktree (the git
// worktree plus the state directory's link, skip-worktree flags, excludes file and asset copy)
// against a plain `git worktree add -b`, interleaved in one run; and the task diff of a task that
// touches 500 files against `git diff` of the same range.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench_repo.hpp"
#include "bench_scale.hpp"
#include "tasks/state_json.hpp"
#include "workflow/task_diff.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git.hpp"
#include "worktree/remove_worktree.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using quorvel::bench::git_or_throw;
using quorvel::bench::write;

// 2,000 files in 100 directories, a tracked `.quorvel/` with 50 task records and an ignored .env.
class Repo : public quorvel::bench::TempRepo {
 public:
  Repo() {
    write_source_tree([](int d, int f) {
      return "module " + std::to_string(d) + " file " + std::to_string(f) + "\nline two\nline three\n";
    });
    for (int t = 0; t < 50; ++t) write(repo() / (".quorvel/tasks/task-" + std::to_string(t)) / "state.json", "{}\n");
    write(repo() / ".gitignore", ".env\n");
    write(repo() / ".env", "SECRET=1\n");
    commit_all("seed");
  }
};

Repo& shared_repo() {
  static Repo repo;
  return repo;
}

void BM_CreateWorktreeVsPlainGit(benchmark::State& state) {
  Repo& r = shared_repo();
  const fs::path repo = r.repo();
  fs::create_directories(repo / ".quorvel-worktrees");
  double create_s = 0, plain_s = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string id = "bench-" + std::to_string(++n);
    // Alternating which goes first keeps the order (and what the previous removal left for the
    // file system to do) from favouring one side.
    auto run_create = [&] {
      auto t0 = Clock::now();
      auto info = quorvel::worktree::create_worktree(repo, id, "main");
      create_s += std::chrono::duration<double>(Clock::now() - t0).count();
      if (!info) throw std::runtime_error(info.error());
    };
    auto run_plain = [&] {
      const fs::path plain_path = repo / ".quorvel-worktrees" / ("plain-" + id);
      auto t0 = Clock::now();
      git_or_throw(repo, {"worktree", "add", "-q", plain_path.string(), "-b", "feature/plain-" + id, "main"});
      plain_s += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    if (n % 2) {
      run_create();
      run_plain();
    } else {
      run_plain();
      run_create();
    }
    state.PauseTiming();
    (void)quorvel::worktree::remove_worktree(repo, id, quorvel::worktree::DeleteBranch::Yes);
    (void)quorvel::worktree::remove_worktree(repo, "plain-" + id, quorvel::worktree::DeleteBranch::Yes);
    state.ResumeTiming();
  }
  state.counters["create_worktree_ms"] = create_s * 1000 / n;
  state.counters["plain_git_ms"] = plain_s * 1000 / n;
  state.counters["ratio"] = create_s / plain_s;
}
BENCHMARK(BM_CreateWorktreeVsPlainGit)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::scaled(20, 1));

// A task whose branch changes 500 of the files.
struct DiffTask {
  quorvel::tasks::StateJson state;
  fs::path wt;
};

DiffTask& diff_task() {
  static DiffTask task = [] {
    Repo& r = shared_repo();
    auto info = quorvel::worktree::create_worktree(r.repo(), "diff-task", "main");
    if (!info) throw std::runtime_error(info.error());
    const int changed = quorvel::bench::scaled(500, 50);
    for (int i = 0; i < changed; ++i)
      write(info->path / ("src/mod" + std::to_string(i / 20)) / ("file" + std::to_string(i % 20) + ".txt"),
            "changed by the task " + std::to_string(i) + "\nline two\nline three, edited\n");
    git_or_throw(info->path, {"commit", "-q", "-a", "-m", "touch 500 files"});
    DiffTask t;
    t.state.id = "diff-task";  // the worktree holds this task's branch, so its change is the task's
    t.wt = info->path;
    t.state.worktree_path = info->path.string();
    t.state.worktree_base_branch = "main";
    return t;
  }();
  return task;
}

void BM_GetTaskDiff500Files(benchmark::State& state) {
  DiffTask& task = diff_task();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto diff = quorvel::workflow::compute_task_diff(shared_repo().repo(), task.state,
                                                             quorvel::workflow::IncludeWorkingTree::No);
    bytes = diff.diff_text.size();
    benchmark::DoNotOptimize(diff);
  }
  // An empty change would time nothing worth comparing with git's diff of 500 files.
  if (bytes == 0) state.SkipWithError("the task's diff was empty");
  state.counters["diff_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetTaskDiff500Files)->Unit(benchmark::kMillisecond)->MinTime(quorvel::bench::scaled(2.0, 0.01));

void BM_PlainGitDiff500Files(benchmark::State& state) {
  DiffTask& task = diff_task();
  for (auto _ : state) {
    auto out = quorvel::worktree::git(task.wt, {"diff", "--no-color", "--no-ext-diff", "--find-renames", "main...HEAD",
                                                "--", ".", ":(exclude).quorvel"});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlainGitDiff500Files)->Unit(benchmark::kMillisecond)->MinTime(quorvel::bench::scaled(2.0, 0.01));

void BM_GetTaskDiff500FilesWithWorkingTree(benchmark::State& state) {
  DiffTask& task = diff_task();
  for (auto _ : state) {
    auto diff = quorvel::workflow::compute_task_diff(shared_repo().repo(), task.state,
                                                             quorvel::workflow::IncludeWorkingTree::Yes);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_GetTaskDiff500FilesWithWorkingTree)->Unit(benchmark::kMillisecond)->MinTime(quorvel::bench::scaled(2.0, 0.01));

}  // namespace

BENCHMARK_MAIN();
