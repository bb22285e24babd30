// Project memory at 5,000 entries: the memory section of an agent prompt (read, rank, cut at
// the budget, log the injected entries), the fold of the usage log into the entries that the
// prompts set off in the background, one update of one entry (read, change, rewrite the store,
// render the five files, record their hashes), against a plain read of the same file with every
// line parsed as JSON.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "memory/activity_log.hpp"
#include "memory/categories.hpp"
#include "memory/injection.hpp"
#include "memory/store.hpp"
#include "memory/usage.hpp"
#include "bench_scale.hpp"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

const int kEntries = quorvel::bench::scaled(5000, 200);

// A project folder with 5,000 entries (200 in the smoke run) spread over the nine categories,
// made once.
const fs::path& project() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-memory-bench-XXXXXX").string();
    fs::path made = ::mkdtemp(tmpl.data());
    fs::create_directory(made / ".quorvel");  // a set-up project: the store never makes .quorvel/
    std::vector<memory::store::MemoryEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
      memory::store::MemoryEntry e;
      e.id = "01J" + std::string(23 - std::to_string(i).size(), '0') + std::to_string(i);
      e.category = std::string(memory::kCategories[i % memory::kCategories.size()].category);
      e.summary = "Entry number " + std::to_string(i) + " about the harbour tide tables";
      e.content = "The tide export writes one CSV file per month; rows are sorted by time and the office "
                  "reads them with its spreadsheet, so keep the column order stable. Detail " +
                  std::to_string(i) + ".";
      e.importance = static_cast<float>(i % 10) / 10.0f;
      e.source_task_id = "task-tide-export-0123abcd";
      e.created_at = "2026-01-01T00:00:00Z";
      e.updated_at = e.created_at;
      e.helpful_count = static_cast<std::uint32_t>(i % 3);
      e.noise_count = static_cast<std::uint32_t>(i % 2);
      entries.push_back(std::move(e));
    }
    memory::store::StoreContents contents{std::move(entries), {}};
    if (!memory::store::persist(made, contents)) std::abort();
    return made;
  }();
  return dir;
}

const std::vector<memory::MemoryFileLabel> kFiles = {{"project-facts.md", "Project Facts"},
                                                     {"builder-preferences.md", "Builder Preferences"},
                                                     {"decisions.md", "Past Decisions"},
                                                     {"workflows.md", "Proven Workflows"},
                                                     {"mistakes.md", "Mistakes"}};

void BM_PromptSection(benchmark::State& state) {
  const fs::path& repo = project();
  for (auto _ : state) {
    auto section = memory::read_for_injection(repo, "task-bench", "implementation", kFiles);
    if (!section || !*section) state.SkipWithError("no section");
    benchmark::DoNotOptimize(section);
    // The fold each call sets off runs on the background thread; it is measured on its own below.
    state.PauseTiming();
    memory::activity_log::BackgroundSweeps::instance().drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PromptSection)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::scaled(100, 2));

// 25 reads logged, which folds the usage log into the entries (read, count, rewrite the store).
void BM_UsageFold(benchmark::State& state) {
  const fs::path& repo = project();
  std::vector<memory::usage::UsageRecord> reads;
  for (int i = 0; i < 25; ++i)
    reads.push_back({"01J" + std::string(22, '0') + std::to_string(i % 10), "task-bench", "review", memory::store::now_iso()});
  for (auto _ : state)
    if (!memory::usage::record_reads(repo, reads)) state.SkipWithError("record_reads failed");
}
BENCHMARK(BM_UsageFold)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::scaled(50, 2));

void BM_SingleUpdate(benchmark::State& state) {
  const fs::path& repo = project();
  int i = 0;
  for (auto _ : state) {
    auto changed = memory::store::update({}, repo, "01J" + std::string(22, '0') + std::to_string(i++ % 10), 0.6f,
                                         std::nullopt, std::nullopt);
    if (!changed) state.SkipWithError(changed.error().c_str());
  }
}
BENCHMARK(BM_SingleUpdate)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::scaled(50, 2));

void BM_PlainReadAndParse(benchmark::State& state) {
  const fs::path path = memory::store::entries_path(project());
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string line;
    std::size_t n = 0;
    while (std::getline(text, line)) n += nlohmann::json::parse(line).size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_PlainReadAndParse)->Unit(benchmark::kMillisecond)->Iterations(quorvel::bench::scaled(100, 2));

}  // namespace

BENCHMARK_MAIN();
