// The setup summary's three readers: token counts, the profile's sections and bullets, and the
// overview's first sentence; the seed templates give zeros.

#include "insight/setup_summary.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace quorvel::insight {
namespace {

// The filter works on characters, not on Markdown structure: underscores inside words and inside
// backticks go as well, while the backticks stay.
TEST(SetupSummary, EmphasisFilterDropsEveryStarAndUnderscore) {
  EXPECT_EQ(strip_md_emphasis("**Runtime**: *snake_case* `a_b` ***x***"), "Runtime: snakecase `ab` x");
}

// In the full row, typography is 3 from one font size and two weights; the family isn't counted,
// as the row with only families confirms. The total of 11 is 2 + 3 + 1 plus 5 from the other
// groups, which hold seven entries, so not every group adds to it. A list where an object is
// expected counts as 0, and text that isn't a JSON object gives zeros instead of an error.
TEST(SetupSummary, TokenCountsFollowTheirKeyPaths) {
  struct Case {
    const char* json;
    std::uint32_t colors, typography, spacing, total;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"colors":{},"typography":{},"spacing":{},"breakpoints":{},"shadows":{},"borders":{}})", 0, 0, 0, 0},
           {R"({"colors":{"a":1,"b":2},"typography":{"fontSizes":{"s":1},"fontWeights":{"w":1,"x":2},"fontFamilies":{"f":1}},
               "spacing":{"1":1},"shadows":{"s":1},"borders":{"radii":{"r":1},"width":{"w":1}},"transitions":{"t":1},
               "layout":{"l":1},"breakpoints":{"b":1},"zIndex":{"z":1}})",
            2, 3, 1, 11},
           {R"({"colors":["red"],"spacing":{"1":1}})", 0, 0, 1, 1},
           {R"({"typography":{"fontFamilies":{"f":1}}})", 0, 0, 0, 0},
           {"not json", 0, 0, 0, 0},
           {"[1]", 0, 0, 0, 0},
       }) {
    auto t = token_stats(c.json);
    EXPECT_EQ(std::vector<std::uint32_t>({t.colors, t.typography, t.spacing, t.total}),
              std::vector<std::uint32_t>({c.colors, c.typography, c.spacing, c.total}))
        << c.json;
  }
}

TEST(SetupSummary, ProfileSectionsAndBullets) {
  // Each odd line tests one rule of the parser. Section names match in any case but as a whole, so
  // "Stack Notes" ends the stack section. Only a "## " heading at the start of the line ends a
  // section; the single "#" and the indented "##" don't. Dash bullets count at any indent, starred
  // ones don't.
  const char* md =
      "---\nquorvel:\n  source: extracted\n---\n# Project Profile\n\n"
      "## STACK\n"
      "- **Runtime**: Node.js 20 (LTS)\n"
      "  - Language: TypeScript 5; strict\n"
      "- No colon here\n"
      "* starred bullet\n"
      "# A title does not end the section\n"
      "- Web: React 18, hooks\n"
      "- Tests: Vitest\n"
      "- Lint: ESLint\n"
      "## Stack Notes\n"
      "- ignored\n"
      "## Conventions\n"
      "- Use snake_case — evidence: src/a.rs\n"
      "- Errors are values -- evidence: util\n"
      "- - Nested dash item\n"
      " ## not a heading\n"
      "- after the indented line\n"
      "## Key Dependencies\n"
      "### Frontend\n"
      "- `react`: UI\n"
      "- ``: empty name\n"
      "- zod without ticks\n"
      "- `unclosed\n";
  auto p = profile_stats(md);
  EXPECT_EQ(p.stack_items, 6u);
  EXPECT_EQ(p.stack_list, (std::vector<std::string>{"Runtime: Node.js 20 (LTS)", "Language: TypeScript 5; strict",
                                                    "No colon here", "Web: React 18, hooks", "Tests: Vitest",
                                                    "Lint: ESLint"}));
  // Highlights come from bullets with a colon: the part after it, cut at the first bracket,
  // semicolon or comma, so "Node.js 20 (LTS)" becomes "Node.js 20". The bullet without a colon is
  // passed over, and ESLint, which would be the fifth, is left out.
  EXPECT_EQ(p.stack_highlights, (std::vector<std::string>{"Node.js 20", "TypeScript 5", "React 18", "Vitest"}));
  EXPECT_EQ(p.conventions, 4u);
  // The evidence note is cut off after either kind of dash, a second leading dash is removed, and
  // the emphasis filter turns "snake_case" into "snakecase".
  EXPECT_EQ(p.conventions_list, (std::vector<std::string>{"Use snakecase", "Errors are values", "Nested dash item",
                                                          "after the indented line"}));
  // The count and the list differ on purpose: all four bullets count, but only names between a
  // closed pair of backticks are listed, including the empty one.
  EXPECT_EQ(p.dependencies, 4u);
  EXPECT_EQ(p.dependencies_list, (std::vector<std::string>{"react", ""}));
}

// The heading is found in any case and with spaces around it, then blank lines and deeper headings
// are skipped. The text is taken up to the first full stop, or to the end of the line when there
// is none. A line that starts with a full stop therefore gives an empty result.
TEST(SetupSummary, StylingIsTheOverviewsFirstSentence) {
  EXPECT_EQ(styling_sentence("# DS\n\n  ## overview  \n\n### Sub\n**Warm** and_calm. More.\n"), "Warm andcalm");
  EXPECT_EQ(styling_sentence("## Overview\n.starts with a dot\n"), "");
  EXPECT_EQ(styling_sentence("## Colors\nRed.\n"), "");
  EXPECT_EQ(styling_sentence("## Overview\nNo full stop\n## Next\n"), "No full stop");
}

// No profile file is written, so its part of the summary shows what a missing file gives: zeros
// and empty lists, not an error. The comparison as text also fixes the order of the JSON keys.
TEST(SetupSummary, SeedTemplatesAndMissingFilesGiveZeros) {
  testing::TempDir q;
  testing::write_file(q / "design-system/design-tokens.json",
                      R"({"colors":{},"typography":{},"spacing":{},"breakpoints":{},"shadows":{},"borders":{}})");
  testing::write_file(q / "design-system/design-system.md",
                      "# Design System\n\n> This is a default template.\n\n## Colors\n\nTo be extracted.\n");
  EXPECT_EQ(get_setup_summary(q.path()).to_json().dump(),
            R"({"tokens":{"colors":0,"typography":0,"spacing":0,"total":0},"profile":{"stackItems":0,"conventions":0,)"
            R"("dependencies":0,"stackHighlights":[],"stackList":[],"conventionsList":[],"dependenciesList":[]},"styling":""})");
}

}  // namespace
}  // namespace quorvel::insight
