// The randomised crash probe: each multi-step git operation is killed at a random moment, the
// program alone or the program with every git it started (as a power cut would), then run again
// by a fresh process, and the repository, the builder's work and the task's record are checked.
// Prints one table row per operation and kind of kill. Not part of the test suite: it takes
// minutes; the per-step kills in tests/crash/ are the suite's short form.
//
//   build/bench/crash_probe [--kills 50] [--with-git-kills 25] [--seed N] [--only create,sync,phase,complete]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crash/probe_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel::testing::crash;
using Clock = std::chrono::steady_clock;

struct Options {
  int kills = 50;
  int timing_samples = 3;
  int with_git_kills = 25;
  unsigned seed = std::random_device{}();
  std::vector<Operation> operations = {Operation::Create, Operation::Sync, Operation::Phase, Operation::Complete};
};

std::chrono::microseconds timed(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// The first line of a problem, which names its kind.
std::string kind_of(const std::string& problem) { return problem.substr(0, problem.find('\n')); }

struct Row {
  int kills = 0;
  int landed = 0;  // kills that ended the program before it finished
  int clean = 0;
  std::map<std::string, int> faults;
};

// The window to aim at: from the end of start-up to the end of an undisturbed run, timed over
// `samples` runs (the middle start-up, the longest run). The same for both kinds of kill.
std::uniform_int_distribution<long long> kill_window(Probe& p, int samples) {
  std::vector<std::chrono::microseconds> start_ups, runs;
  for (int i = 0; i < samples; ++i) {
    p.restore();
    start_ups.push_back(timed([&] { p.start_up_only(); }));
    p.restore();
    runs.push_back(timed([&] { p.run_plain(); }));
  }
  std::sort(start_ups.begin(), start_ups.end());
  std::sort(runs.begin(), runs.end());
  const auto from = start_ups[start_ups.size() / 2].count() / 2;
  const auto to = std::max(runs.back().count(), start_ups[start_ups.size() / 2].count() + 1);
  return std::uniform_int_distribution<long long>(from, to);
}

Row probe(Probe& p, Victims victims, int kills, std::uniform_int_distribution<long long> moment, std::mt19937& random) {
  Row row;
  for (int i = 0; i < kills; ++i) {
    p.restore();
    const DriverRun killed = p.run_plain(std::chrono::microseconds(moment(random)), victims);
    ++row.kills;
    if (killed.signal != 0) ++row.landed;
    const DriverRun retried = p.run_plain();
    std::vector<std::string> problems = p.problems();
    if (!p.retry_succeeded(retried)) problems.insert(problems.begin(), "the retry failed: " + retried.describe());
    if (problems.empty()) {
      ++row.clean;
    } else {
      for (const auto& problem : problems) ++row.faults[kind_of(problem)];
    }
  }
  return row;
}

Options parse(int argc, char** argv) {
  Options o;
  // The suite's smoke run only shows that the probe works: one kill of each kind, on completion,
  // aimed by one timed run.
  if (const char* smoke = std::getenv("QUORVEL_BENCH_SMOKE"); smoke && *smoke && std::string(smoke) != "0") {
    o.kills = 1;
    o.with_git_kills = 1;
    o.timing_samples = 1;
    o.operations = {Operation::Complete};
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    // Flags of the benchmark runner, which the suite passes to every bench program, are not ours.
    while (i < argc && std::string(argv[i]).starts_with("--benchmark")) ++i;
    if (i + 1 >= argc) break;
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--kills") o.kills = std::stoi(value);
    else if (flag == "--with-git-kills") o.with_git_kills = std::stoi(value);
    else if (flag == "--seed") o.seed = static_cast<unsigned>(std::stoul(value));
    else if (flag == "--only") {
      o.operations.clear();
      for (Operation op : {Operation::Create, Operation::Sync, Operation::Phase, Operation::Complete})
        if (value.find(std::string(operation_name(op))) != std::string::npos) o.operations.push_back(op);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "quorvel-crash-probe-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path scratch(tmpl);
  std::mt19937 random(options.seed);
  std::printf("seed %u\n\n| operation | kills | landed | clean after retry | what went wrong |\n|---|---|---|---|---|\n",
              options.seed);
  int unclean = 0;
  for (Operation op : options.operations) {
    Probe p(scratch, QUORVEL_CRASH_DRIVER_PATH);
    p.prepare(op);
    const auto moment = kill_window(p, options.timing_samples);
    for (auto [victims, kills] : {std::pair{Victims::Program, options.kills}, {Victims::ProgramWithGit, options.with_git_kills}}) {
      if (kills == 0) continue;
      const Row row = probe(p, victims, kills, moment, random);
      std::string faults;
      for (const auto& [kind, n] : row.faults) faults += (faults.empty() ? "" : "; ") + kind + " (" + std::to_string(n) + ")";
      std::printf("| %s (%s) | %d | %d | %d | %s |\n", std::string(operation_name(op)).c_str(),
                  victims == Victims::Program ? "program only" : "with git", row.kills, row.landed, row.clean,
                  faults.empty() ? "sound" : faults.c_str());
      std::fflush(stdout);
      unclean += row.kills - row.clean;
    }
  }
  fs::remove_all(scratch);
  return unclean == 0 ? 0 : 1;
}
