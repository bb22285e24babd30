// The rendered memory files, byte for byte, from a fixture with every category.

#include <gtest/gtest.h>

#include "memory/categories.hpp"
#include "memory/emitter.hpp"
#include "memory_fixture.hpp"
#include "support/builder_locale.hpp"

namespace quorvel::memory {
namespace {

using testing::entry;

// Pins the text that emitter::render_file and format_entry_line produce, and the category lookups
// behind it. The fixture list mixes ordinary entries with ones chosen for an edge: an archived
// entry, a category in the wrong case, empty content, and two patterns of equal importance. One
// test renders it file by file against literal text, while others cover an empty store, the
// rounding of importance under several locales, and the category tables.
std::vector<store::MemoryEntry> fixture() {
  std::vector<store::MemoryEntry> list = {
      entry("01A", "tech-stack", "C++23", "Built with g++ 12.", 0.8f),
      entry("01B", "convention", "Atomic writes", "Every rewrite goes through one helper", 0.85f),
      entry("01D", "pattern", "Older pattern", "Kept", 0.25f, "2025-12-01T00:00:00Z"),
      entry("01C", "pattern", "Field tables", "One table per record..", 0.25f),
      entry("01E", "preference", "Short replies", "Builder likes short replies", 1.0f),
      entry("01F", "correction", "Archived one", "Hidden", 0.9f),
      entry("01G", "decision", "Use flock", "Line one\nline two", 0.5f),
      entry("01H", "workflow", "Run tests", "", 0.05f),
      entry("01I", "mistake", "Torn files", "Never write in place.", 0.7f),
      entry("01J", "anti-pattern", "Sleeps in tests", "Wait on conditions", 0.0f),
      entry("01K", "Decision", "Wrong case", "Shown nowhere", 0.9f),
  };
  // Index 5 is entry 01F, the one correction, so its section must render empty. The index follows
  // the position in the list above, so an entry inserted before it would archive the wrong one.
  list[5].archived = true;
  return list;
}

TEST(MemoryRender, EveryFileByteForByte) {
  const auto entries = fixture();
  const std::string src = "[source: task-fixture-01, importance: ";
  // Content without a closing period gets one, content that has one gets no second, and the two
  // periods of 01C stay two. Empty content leaves "-- . ". 01C comes before 01D although the list
  // has them the other way round, so list order does not decide. An unknown file name gives a bare
  // "# Memory" heading.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"project-facts.md",
       "# Project Facts\n\n## Tech Stack\n\n- [01A] **C++23** -- Built with g++ 12. " + src + "0.8]\n\n"
       "## Conventions\n\n- [01B] **Atomic writes** -- Every rewrite goes through one helper. " + src + "0.9]\n\n"
       "## Patterns\n\n- [01C] **Field tables** -- One table per record.. " + src + "0.2]\n"
       "- [01D] **Older pattern** -- Kept. " + src + "0.2]\n\n"},
      {"builder-preferences.md",
       "# Builder Preferences\n\n## Preferences\n\n- [01E] **Short replies** -- Builder likes short replies. " + src +
           "1.0]\n\n## Corrections\n\n\n"},
      {"decisions.md", "# Past Decisions\n\n## Decisions\n\n- [01G] **Use flock** -- Line one\nline two. " + src + "0.5]\n\n"},
      {"workflows.md", "# Proven Workflows\n\n## Workflows\n\n- [01H] **Run tests** -- . " + src + "0.1]\n\n"},
      {"mistakes.md",
       "# Mistake Patterns\n\n## Mistakes\n\n- [01I] **Torn files** -- Never write in place. " + src + "0.7]\n\n"
       "## Anti-Patterns\n\n- [01J] **Sleeps in tests** -- Wait on conditions. " + src + "0.0]\n\n"},
      {"notes.md", "# Memory\n\n"},
  };
  for (const auto& [file, text] : expected) EXPECT_EQ(emitter::render_file(entries, file), text) << file;
}

TEST(MemoryRender, EmptyStoreGivesHeadingsAndEmptySections) {
  // A blank line follows the heading and another closes the section, so a section without entries
  // shows two blank lines in a row.
  EXPECT_EQ(emitter::render_file({}, "project-facts.md"),
            "# Project Facts\n\n## Tech Stack\n\n\n## Conventions\n\n\n## Patterns\n\n\n");
  EXPECT_EQ(emitter::render_file({}, "decisions.md"), "# Past Decisions\n\n## Decisions\n\n\n");
}

void expect_one_decimal_rounded_half_to_even() {
  // 0.25 and 0.75 are exact in binary and therefore true ties: they go to the even digits, 0.2 and
  // 0.8. 0.85f and 0.05f lie slightly above the decimal value and round up to 0.9 and 0.1. The
  // double 0.85 lies slightly below, so formatting has to start from the float.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.8f, "0.8"}, {1.0f, "1.0"}, {0.85f, "0.9"}, {0.25f, "0.2"}, {0.75f, "0.8"}, {0.05f, "0.1"}, {0.0f, "0.0"}};
  for (const auto& [value, shown] : cases) {
    auto line = emitter::format_entry_line(entry("X", "decision", "S", "C", value));
    EXPECT_TRUE(line.ends_with("importance: " + shown + "]")) << value << ": " << line;
  }
}

TEST(MemoryRender, ImportanceHasOneDecimalRoundedHalfToEven) { expect_one_decimal_rounded_half_to_even(); }

// The files are shared: a builder whose desktop writes numbers with a decimal comma renders the
// same bytes as everyone else.
TEST(MemoryRender, ImportanceIsTheSameUnderABuildersLocale) {
  for (const std::string name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"}) {
    auto locale = quorvel::testing::BuilderLocale::enter(name);
    // GTEST_SKIP returns from the whole test, so the first locale that cannot be entered also
    // leaves out the names after it.
    if (!locale) GTEST_SKIP() << locale.error();
    SCOPED_TRACE(name);
    expect_one_decimal_rounded_half_to_even();
  }
}

// Lookups take the exact stored category. A label such as "Tech Stack" or the plural "decisions"
// gives nullopt, not a near match.
TEST(MemoryRender, CategoryTables) {
  EXPECT_EQ(store::category_to_file("anti-pattern"), "mistakes.md");
  EXPECT_EQ(store::category_to_file("Tech Stack"), std::nullopt);
  EXPECT_EQ(store::category_label("tech-stack"), "Tech Stack");
  EXPECT_EQ(store::category_label("Tech Stack"), std::nullopt);
  EXPECT_EQ(store::category_to_file("decisions"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::memory
