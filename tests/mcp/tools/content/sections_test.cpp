/*
 * Checks the text functions that place a stage's content in a task body, with tables of input and
 * expected output. The two replacing functions differ in where a section ends and in what happens
 * when it is absent. compose_stage_section replaces up to the next heading it knows and appends a
 * missing section. replace_section_body stops at the next second-level heading of whatever name
 * and leaves the body alone if its heading is not found.
 */
#include "mcp/tools/content/sections.hpp"

#include <gtest/gtest.h>

namespace quorvel::mcp::tools::content {
namespace {

// One row for either replacing function: body, heading and content go in, and the result must
// equal expected. The name is printed when a row fails.
struct ComposeCase {
  const char* name;
  std::string body;
  std::string heading;
  std::string content;
  std::string expected;
};

TEST(StageSections, StagesMapToTheirHeadings) {
  EXPECT_EQ(stage_section_heading("design"), "## Design");
  EXPECT_EQ(stage_section_heading("architecture"), "## Architecture");
  EXPECT_EQ(stage_section_heading("implementation"), "## Implementation Notes");
  EXPECT_EQ(stage_section_heading("review"), "## Review");
  EXPECT_EQ(stage_section_heading("release"), "## Release");
  // Scope has no section heading of its own and gets the fallback. So does "Design", because names
  // are matched with regard to case.
  EXPECT_EQ(stage_section_heading("scope"), "## Stage Content");
  EXPECT_EQ(stage_section_heading("Design"), "## Stage Content");
}

TEST(StageSections, ComposeReplacesUpToTheNextKnownHeadingOrAppends) {
  // "## Verdict" is not a known heading, so it goes with the old review; a review report that
  // contains such headings can therefore be replaced whole. One newline is added after the content
  // even if it already ends with one, which is why "New\n" leaves a blank line at the end.
  const ComposeCase cases[] = {
      {"missing section appended after trailing blanks are dropped", "# T\n\nText\n\n\n \n", "## Design", "New",
       "# T\n\nText\n\n## Design\n\nNew\n"},
      {"empty body", "", "## Release", "R", "\n\n## Release\n\nR\n"},
      {"rewrite keeps the following known section byte for byte",
       "# T\n\n## Design\n\nOld design\n\n## Architecture\n\nArch  \n", "## Design", "New",
       "# T\n\n## Design\n\nNew\n\n## Architecture\n\nArch  \n"},
      {"an unknown section before the next known one goes with the old content",
       "## Design\n\nOld\n\n## Notes\n\nmine\n\n## Release\n\nR\n", "## Design", "New",
       "## Design\n\nNew\n\n## Release\n\nR\n"},
      {"the last section runs to the end", "## Review\n\nOld\n## Verdict\n\nx\n", "## Review", "New\n",
       "## Review\n\nNew\n\n"},
      {"text after the heading on its line is replaced", "## Design (v1)\n\nOld\n", "## Design", "New",
       "## Design\n\nNew\n"},
      {"a second section with the same heading is replaced too",
       "## Design\n\nA\n\n## Design\n\nB\n\n## Scope\n\nS\n", "## Design", "C", "## Design\n\nC\n\n## Scope\n\nS\n"},
      // Mended: a sub-heading that contains the heading's text is not the section.
      {"a sub-heading holding the heading's text is not the section",
       "## What We're Building\n\n### Design notes\n\nKeep me\n\n## Design\n\nOld\n", "## Design", "New",
       "## What We're Building\n\n### Design notes\n\nKeep me\n\n## Design\n\nNew\n"},
      {"a heading's text inside a line of prose is not the section",
       "Text about ## Architecture here\n\n## Design\n\nD\n", "## Architecture", "A",
       "Text about ## Architecture here\n\n## Design\n\nD\n\n## Architecture\n\nA\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_stage_section(c.body, c.heading, c.content), c.expected) << c.name;
}

TEST(StageSections, ReplaceSectionBodyByLines) {
  // The new body is trimmed at its end before one blank line is set around it, so "new\n\n\n" and
  // "new" give the same spacing. "\n\r\n" counts as empty. A last line without a newline gets one,
  // as the "y" row shows.
  const ComposeCase cases[] = {
      {"absent heading leaves the document", "# T\r\n\r\n## Other\n", "## Phase Outcomes", "x", "# T\r\n\r\n## Other\n"},
      {"heading with trailing spaces matches; one blank line each side",
       "## A\nx\n## Phase Outcomes   \nold\nold2\n## B\ny", "## Phase Outcomes", "new\n\n\n",
       "## A\nx\n## Phase Outcomes   \n\nnew\n\n## B\ny\n"},
      {"an empty new body leaves two blank lines before the next section", "## H\nold\n## N\n", "## H", "\n\r\n",
       "## H\n\n\n## N\n"},
      {"CRLF lines come out as LF", "## H\r\nold\r\n### Sub\r\nmore\r\n## N\r\nz\r\n", "## H", "new",
       "## H\n\nnew\n\n## N\nz\n"},
      {"the last section ends with the new body", "## H\nold", "## H", "new", "## H\n\nnew\n"},
      {"a heading must start in the first column", " ## H\nold\n", "## H", "new", " ## H\nold\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_section_body(c.body, c.heading, c.content), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvel::mcp::tools::content
