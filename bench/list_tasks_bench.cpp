// The task board's listing over a large project: 1,000 task directories whose logs hold 50
// events each, every task.md and state.json read and parsed on each call, as the page does it;
// beside it the lower bound: the same files read and parsed once each (the JSON into a document,
// the front matter by the YAML library) on as many threads, and nothing else.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_scale.hpp"
#include "tasks/list_tasks.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Not constexpr, because scaled reads the environment at run time. The small size of 40 still lies
// above the limit of 32 below which BM_ReadAndParseOnce stays on one thread.
const int kTasks = quorvel::bench::scaled(1000, 40);
constexpr int kEvents = 50;

// Does not create the parent directory; the caller must have done so.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A project written once per run in a temporary directory, removed at exit.
class Project {
 public:
  Project() {
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    const char* stages[] = {"scope", "design", "architecture", "implementation", "review", "release"};
    for (int t = 0; t < kTasks; ++t) {
      const std::string id = "task-bench-item-" + std::to_string(t);
      const std::string stage = stages[t % 6];
      const fs::path dir = tasks() / id;
      fs::create_directories(dir);
      json events = json::array();
      for (int e = 0; e < kEvents; ++e) {
        // The event number becomes the minute: 7 gives 00:07:00 and 49 gives 00:49:00. More than
        // 60 events would run past the last valid minute.
        const std::string ts = "2025-01-01T00:" + std::string(e < 10 ? "0" : "") + std::to_string(e) + ":00Z";
        // The remainder picks the kind of event, so 50 events hold ten of each of the five kinds.
        switch (e % 5) {
          case 0: events.push_back({{"type", "stage_agent_started"}, {"stage", stage}, {"timestamp", ts}, {"session_id", "01hx"}}); break;
          case 1: events.push_back({{"type", "progress"}, {"stage", stage}, {"timestamp", ts}, {"message", "Working on the parser and its tests"}}); break;
          case 2: events.push_back({{"type", "phase_awaiting_approval"}, {"phase", 0}, {"timestamp", ts}}); break;
          case 3: events.push_back({{"type", "manual_tests"}, {"phase", 0}, {"timestamp", ts}, {"checks", {"a", "b", "c"}}}); break;
          default: events.push_back({{"type", "stage_work_complete"}, {"stage", stage}, {"timestamp", ts}}); break;
        }
      }
      json state = {{"id", id},
                    {"status", t % 10 == 0 ? "completed" : "active"},
                    {"stage", stage},
                    {"phase", 0},
                    {"totalPhases", 3},
                    {"createdAt", "2025-01-01T00:00:00Z"},
                    {"updatedAt", "2025-01-02T00:00:00Z"},
                    {"events", events},
                    {"stages", {{"scope", {{"status", "approved"}}}, {stage, {{"status", "in_progress"}}}}}};
      // Tasks 1, 8, 15 and so on follow the task just before them, which exists because t is at
      // least 1 here.
      if (t % 7 == 1) state["followsFrom"] = "task-bench-item-" + std::to_string(t - 1);
      write(dir / "state.json", state.dump(2));
      // The text must open with the three dashes at offset 0, since BM_ReadAndParseOnce cuts the
      // front matter out by position.
      write(dir / "task.md", "---\nquorvel:\n  id: " + id + "\n  type: feature\n  status: active\n  stage: " + stage +
                                 "\n  phase: 0\n  total_phases: 3\n  priority: normal\n  source: manual\n"
                                 "  branch_strategy: worktree\n  mode: human-in-the-loop\n  created_by: octo\n"
                                 "  assignee: octo\n  linked_issues:\n  - system: jira\n    id: ENG-" +
                                 std::to_string(t) + "\n---\n\n# Bench task " + std::to_string(t) +
                                 "\n\n## Story Brief\n\nA few lines of story.\n");
    }
  }
  ~Project() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path tasks() const { return root_ / ".quorvel" / "tasks"; }

 private:
  fs::path root_;
};

// Written on the first call and then shared by both benchmarks, which only read it. They call this
// before their loops, so writing the files is not timed.
const Project& project() {
  static const Project p;
  return p;
}

void BM_ListTasks(benchmark::State& state) {
  const fs::path tasks = project().tasks();
  for (auto _ : state) {
    auto rows = quorvel::tasks::list_tasks_at_path(tasks);
    // Guards the measurement: a listing that dropped tasks would otherwise just look faster.
    if (rows.size() != static_cast<std::size_t>(kTasks)) state.SkipWithError("not every task was listed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListTasks)->Unit(benchmark::kMillisecond)->Repetitions(quorvel::bench::scaled(10, 1))->ReportAggregatesOnly(true);

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The directories are collected before the loop, so the timed part holds only reading, parsing and
// the starting and joining of threads.
void BM_ReadAndParseOnce(benchmark::State& state) {
  const fs::path tasks = project().tasks();
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(tasks)) dirs.push_back(entry.path());
  // The listing's own thread count.
  const std::size_t workers = dirs.size() < 32 ? 1 : std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
  for (auto _ : state) {
    std::atomic<std::size_t> next{0}, parsed{0};
    auto work = [&] {
      // Each fetch of next hands out an index no other thread gets, so the work is shared without
      // a lock and a slow file holds up only one thread.
      for (std::size_t i = next++; i < dirs.size(); i = next++) {
        json doc = json::parse(slurp(dirs[i] / "state.json"));
        const std::string md = slurp(dirs[i] / "task.md");
        // The search starts at the newline ending the opening dashes. That newline is followed by
        // a key, not by dashes, so the first match is the closing line, and close - 3 is the
        // length of the YAML between them.
        const std::size_t close = md.find("\n---", 3);
        YAML::Node front = YAML::Load(md.substr(3, close - 3));
        if (doc.is_object() && front.IsMap()) ++parsed;
      }
    };
    std::vector<std::thread> threads;
    // Counting from 1 leaves one share for the calling thread, which runs work itself below; with
    // one worker no thread is started.
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    // The joins must come before parsed is compared, and before the atomics that the threads use
    // by reference go out of scope.
    for (auto& t : threads) t.join();
    if (parsed != dirs.size()) state.SkipWithError("a file did not parse");
  }
}
BENCHMARK(BM_ReadAndParseOnce)->Unit(benchmark::kMillisecond)->Repetitions(quorvel::bench::scaled(10, 1))->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
