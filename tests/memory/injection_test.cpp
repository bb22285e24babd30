// The memory section of agent prompts: selection, ranking, the byte budget, the exact text, and
// the usage it records.

#include <gtest/gtest.h>

#include "memory/activity_log.hpp"
#include "memory/emitter.hpp"
#include "memory/injection.hpp"
#include "memory/usage.hpp"
#include "memory_fixture.hpp"

namespace quorvel::memory {
namespace {

using testing::entry;
using testing::MemoryTest;

// Seeds a store, asks for the prompt section and then checks two results: the returned text and
// the usage log that the same call leaves behind. The log gives the ids in ranking order, so tests
// of ranking and budget compare ids instead of parsing text. The log grows with each section that
// selects something, so a test that wants the ids of a later call alone must delete it first. This
// list pairs each memory file with its heading and is the default selection, covering all five
// files.
const std::vector<MemoryFileLabel> kAllFiles = {{"project-facts.md", "Facts"},
                                                {"builder-preferences.md", "Preferences"},
                                                {"decisions.md", "Decisions"},
                                                {"workflows.md", "Workflows"},
                                                {"mistakes.md", "Mistakes"}};

class Injection : public MemoryTest {
 protected:
  // An error fails the test here and then comes back as nullopt, the same value as an empty
  // selection. Task and stage are fixed, so the usage records can be checked against them.
  std::optional<std::string> section(const std::vector<MemoryFileLabel>& files = kAllFiles) {
    auto s = read_for_injection(repo(), "task-b", "implementation", files);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : std::nullopt;
  }
  std::vector<std::string> injected_ids() {
    // Background sweeps work on the same project folder, so they are drained before its log is
    // read.
    activity_log::BackgroundSweeps::instance().drain();
    auto reads = usage::read_all_records(repo());
    std::vector<std::string> ids;
    for (const auto& r : *reads) ids.push_back(r.entry_id);
    return ids;
  }
};

// Checks the exact section text, with two entries that must be filtered out although they have the
// highest importance.
TEST_F(Injection, SectionTextForEveryCategory) {
  auto archived = entry("ARC", "decision", "Archived", "x", 1.0f);
  archived.archived = true;
  // ARC is archived and ODD has an unknown category. Both have importance 1.0 and would lead the
  // ranking if they were let through. DE is active and valid, but the pairs below don't name
  // decisions.md, so it is missing from the text and from the usage records.
  seed({entry("TS", "tech-stack", "C++23", "Built with g++ 12.", 0.8f), entry("CV", "convention", "Atomic", "Always", 0.9f),
        entry("PR", "preference", "Short", "Replies", 0.6f), entry("CO", "correction", "Fix", "This", 0.7f),
        entry("DE", "decision", "Flock", "Locks", 0.5f), entry("WF", "workflow", "Tests", "First", 0.4f),
        entry("MI", "mistake", "Torn", "Files", 0.3f), entry("AP", "anti-pattern", "Sleeps", "Wait", 0.2f), archived,
        entry("ODD", "Decision", "Hand edited", "x", 1.0f)});
  // Blocks follow the pairs' order, not the ranking; a file with nothing selected has no block.
  const std::vector<MemoryFileLabel> pairs = {{"mistakes.md", "Mistakes to avoid"},
                                              {"workflows.md", "Unused label"},
                                              {"project-facts.md", "Project facts"},
                                              {"builder-preferences.md", "Builder"}};
  const std::string src = "[source: task-fixture-01, importance: ";
  // Within a block the lines follow the ranking, so CV at 0.9 comes before TS at 0.8 although TS
  // was stored first. The last line has no newline after it.
  EXPECT_EQ(section(pairs), "## Project Memory\n"
                            "### Mistakes to avoid\n- [MI] **Torn** -- Files. " + src + "0.3]\n- [AP] **Sleeps** -- Wait. " +
                                src + "0.2]\n"
                            "### Unused label\n- [WF] **Tests** -- First. " + src + "0.4]\n"
                            "### Project facts\n- [CV] **Atomic** -- Always. " + src + "0.9]\n- [TS] **C++23** -- Built with g++ 12. " +
                                src + "0.8]\n"
                            "### Builder\n- [CO] **Fix** -- This. " + src + "0.7]\n- [PR] **Short** -- Replies. " + src + "0.6]");
  // One usage record per injected entry, in ranking order, all with one time stamp.
  EXPECT_EQ(injected_ids(), (std::vector<std::string>{"CV", "TS", "CO", "PR", "WF", "MI", "AP"}));
  auto reads = *usage::read_all_records(repo());
  EXPECT_EQ(reads.front().task_id, "task-b");
  EXPECT_EQ(reads.front().stage, "implementation");
  EXPECT_EQ(reads.front().timestamp, reads.back().timestamp);
}

// Covers the separate ways to select nothing: no store, only archived entries, no files asked for,
// and a file without entries.
TEST_F(Injection, NothingSelectedGivesNothingAndRecordsNothing) {
  EXPECT_EQ(section(), std::nullopt);  // no store at all
  auto archived = entry("ARC", "decision", "A", "a", 1.0f);
  archived.archived = true;
  seed({archived});
  EXPECT_EQ(section(), std::nullopt);
  seed({entry("D", "decision", "A", "a", 1.0f)});
  EXPECT_EQ(section({}), std::nullopt);
  EXPECT_EQ(section({{"workflows.md", "W"}}), std::nullopt);
  // The log is created by the first recorded use, so its absence proves that none of the four
  // calls recorded anything.
  EXPECT_FALSE(std::filesystem::exists(mem("usage.log.jsonl")));
}

// Each long line takes 5959 bytes: 5900 of content and 59 of id, summary, source and punctuation.
// Two lines take 11918, and a third would bring the lines alone to over 17000.
TEST_F(Injection, TheBudgetStopsAtTheFirstLineThatDoesNotFit) {
  const std::string big(5900, 'x');
  seed({entry("A", "decision", "A", big, 0.9f), entry("B", "decision", "B", big, 0.8f),
        entry("C", "decision", "C", big, 0.7f), entry("D", "decision", "D", "short", 0.1f)});
  auto text = section();
  ASSERT_TRUE(text);
  EXPECT_EQ(injected_ids(), (std::vector<std::string>{"A", "B"}));  // C would pass 12000; D is not tried
  // Expected size is the two headings, two lines of equal length and the one newline between them.
  EXPECT_EQ(text->size(), std::string("## Project Memory\n### Decisions\n").size() +
                              emitter::format_entry_line(entry("A", "decision", "A", big, 0.9f)).size() * 2 + 1);

  seed({entry("HUGE", "decision", "H", std::string(20000, 'y'), 0.9f), entry("NEXT", "decision", "N", "n", 0.1f)});
  // Without this the ids A and B of the first call would still be in the log and come before HUGE.
  std::filesystem::remove(mem("usage.log.jsonl"));
  ASSERT_TRUE(section());
  EXPECT_EQ(injected_ids(), (std::vector<std::string>{"HUGE"}));  // the first always goes in, alone
}

// One call ranks ten entries built so that each later rule decides only among entries that tie on
// the earlier ones.
TEST_F(Injection, RankingByImportanceHelpfulnessRecentUseThenAge) {
  // These share importance 0.5, so only the ratings separate them. The share of helpful ratings
  // counts, not their number: 1 of 1 beats 3 of 4, which is 0.75, and an unrated entry comes after
  // both.
  auto rated = [](std::string id, std::uint32_t helpful, std::uint32_t other) {
    auto e = entry(std::move(id), "decision", "s", "c", 0.5f);
    e.helpful_count = helpful;
    e.noise_count = other;
    return e;
  };
  // These share importance 0.2 and have no ratings, which leaves last use and then creation time
  // to decide.
  auto used = [](std::string id, std::optional<std::string> last, std::string created) {
    auto e = entry(std::move(id), "decision", "s", "c", 0.2f, std::move(created));
    e.last_used_at = std::move(last);
    return e;
  };
  seed({rated("UNRATED", 0, 0), rated("THREE_OF_FOUR", 3, 1), rated("ONE_OF_ONE", 1, 0),
        entry("IMPORTANT", "decision", "s", "c", 0.9f), used("NEVER_NEW", std::nullopt, "2026-03-01T00:00:00Z"),
        used("NEVER_OLD", std::nullopt, "2025-03-01T00:00:00Z"), used("USED_EARLY", "2026-01-01T00:00:00Z", "2020-01-01T00:00:00Z"),
        used("USED_LATE", "2026-02-01T00:00:00Z", "2020-01-01T00:00:00Z"), used("TWIN_1", std::nullopt, "2024-01-01T00:00:00Z"),
        used("TWIN_2", std::nullopt, "2024-01-01T00:00:00Z")});
  ASSERT_TRUE(section());
  // A used entry comes before a never used one even if it was created years earlier, as USED_EARLY
  // from 2020 does before NEVER_NEW from 2026. Among the never used, the newer comes first. The
  // twins tie on every rule and keep their order in the store.
  EXPECT_EQ(injected_ids(), (std::vector<std::string>{"IMPORTANT", "ONE_OF_ONE", "THREE_OF_FOUR", "UNRATED", "USED_LATE",
                                                      "USED_EARLY", "NEVER_NEW", "NEVER_OLD", "TWIN_1", "TWIN_2"}));
}

TEST_F(Injection, InjectedEntriesAreCountedByABackgroundSweep) {
  seed({entry("A", "decision", "s", "c", 0.5f)});
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(section());
  // The counts are raised in the background, so reading the entries before this could find fewer
  // than 25 uses.
  activity_log::BackgroundSweeps::instance().drain();
  EXPECT_EQ(entries()[0].use_count, 25u);
  EXPECT_TRUE(entries()[0].last_used_at);
}

// Only a rendered file exists here, with no entries.jsonl. Asking for the section turns its line
// into an entry, with the source "migrated" and importance 0.5 because the line states neither.
TEST_F(Injection, LegacyMemoryIsMigratedBeforeTheFirstSection) {
  write("decisions.md", "- **Use flock** -- Locks survive crashes.\n");
  auto text = section({{"decisions.md", "Decisions"}});
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("**Use flock** -- Locks survive crashes. [source: migrated, importance: 0.5]"), std::string::npos);
}

TEST_F(Injection, AnUnreadableStoreIsAnError) {
  // A folder in the place of the file makes reading fail, whereas a missing file would count as an
  // empty store and give no error.
  std::filesystem::create_directories(mem("entries.jsonl"));
  auto s = read_for_injection(repo(), "t", "scope", kAllFiles);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("Failed to read entries.jsonl: ")) << s.error();
}

}  // namespace
}  // namespace quorvel::memory
