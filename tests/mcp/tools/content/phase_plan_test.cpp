/*
 * Checks the text functions behind phase plan editing directly on strings, without a task or
 * files. An edit reads both sections from a body with read_phase_plan, renumbers the blocks by
 * position, works out the matching outcome bullets, renders both lists and puts them back with
 * replace_section_body. The first tests pin how lenient the parsers are, the later ones how the
 * pieces fit together. Parsing accepts several spellings, while rendering writes one form, and
 * text already in that form must come through unchanged.
 */
#include "mcp/tools/content/phase_plan.hpp"

#include <gtest/gtest.h>

#include "mcp/tools/content/sections.hpp"

namespace quorvel::mcp::tools::content {
namespace {

using Lines = std::vector<std::string>;

TEST(PhasePlan, HeadingsGiveNumberAndTitle) {
  // The colon may be missing, doubled or set apart by a space, and the line may be indented. The
  // number ends at the first character that is not a digit, so "2a: Cache" gives 2 with the title
  // "a: Cache". Leading zeros are dropped, and the largest 32-bit value still fits.
  const std::tuple<const char*, std::uint32_t, const char*> good[] = {
      {"### Phase 2: Data model", 2, "Data model"},   {"### Phase 2 Data model", 2, "Data model"},
      {"### Phase 2:: Data model", 2, "Data model"},  {"  ### Phase 2 : Data model", 2, "Data model"},
      {"### Phase 2", 2, ""},                          {"### Phase 2a: Cache", 2, "a: Cache"},
      {"### Phase 007:  x  ", 7, "x"},                 {"### Phase 4294967295", 4294967295u, ""},
  };
  for (const auto& [line, number, title] : good) {
    auto h = parse_phase_heading(line);
    ASSERT_TRUE(h) << line;
    EXPECT_EQ(h->number, number) << line;
    EXPECT_EQ(h->title, title) << line;
  }
  // The space after the hashes, the capital P and exactly three hashes are required, as is a
  // number that fits in 32 bits.
  for (const char* line : {"###Phase 2", "### phase 2", "### Phase two", "### Phase 99999999999", "### Phase : x",
                           "#### Phase 2"})
    EXPECT_FALSE(parse_phase_heading(line)) << line;
}

TEST(PhasePlan, SubmittedBlocksNeedTheirHeading) {
  // Blank lines in front are skipped and carriage returns removed. All that follows belongs to the
  // one block, even further phase or section headings; number and title come from its first line.
  auto block = parse_single_phase_block("\r\n\n### Phase 3: Cache\n**Scope:** cache\n### Phase 4: inside\n## H\n");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->number, 3u);
  EXPECT_EQ(block->title, "Cache");
  EXPECT_EQ(block->lines, (Lines{"### Phase 3: Cache", "**Scope:** cache", "### Phase 4: inside", "## H"}));
  EXPECT_EQ(parse_single_phase_block("  ### Phase 4294967295")->lines, Lines{"  ### Phase 4294967295"});

  // Line breaks alone count as empty, but spaces form a line that is not a heading and get the
  // other message. 4294967296 is one past the largest number accepted above.
  const std::pair<const char*, const char*> bad[] = {
      {"\n\r\n", "phase_content is empty: expected a `### Phase N: TITLE` block."},
      {"   ", "phase_content must start with `### Phase N: TITLE` (heading line missing)."},
      {"Intro\n### Phase 1: A", "phase_content must start with `### Phase N: TITLE` (heading line missing)."},
      {"### Phase : Cache", "phase_content heading is missing a phase number after `### Phase `."},
      {"### Phase 4294967296", "phase_content heading number is not a valid u32: number too large to fit in target type"},
  };
  for (const auto& [content, error] : bad) EXPECT_EQ(parse_single_phase_block(content).error(), error) << content;
}

TEST(PhasePlan, OutcomeBulletsInBothForms) {
  // The last field keeps its separator, such as " -- ", so that rendering can write it back as it
  // was. A bold title ends at the closing asterisks, or at the end of the line if they are
  // missing; a plain one ends at the dash. With no title before the dash, as in phase 3, the dash
  // and the prose become the title.
  const std::tuple<const char*, std::uint32_t, const char*, const char*> good[] = {
      {"- **Phase 2: Data model** \u2014 Users can export reports.", 2, "Data model", " \u2014 Users can export reports."},
      {"- Phase 2: Data model -- Users can export reports.", 2, "Data model", " -- Users can export reports."},
      {"  - Phase 1: Setup", 1, "Setup", ""},
      {"- **Phase 1: Setup**Done", 1, "Setup", "Done"},
      {"- **Phase 1 Setup", 1, "Setup", ""},
      {"- Phase 3 \u2014 only prose", 3, "\u2014 only prose", ""},
  };
  for (const auto& [line, number, title, text] : good) {
    auto b = parse_outcome_bullet(line);
    ASSERT_TRUE(b) << line;
    EXPECT_EQ(*b, (OutcomeBullet{number, title, text})) << line;
  }
  // Only a hyphen followed by exactly one space opens a bullet, and the word is case-sensitive.
  for (const char* line : {"* Phase 1: Setup", "-  Phase 1: Setup", "- Phase x", "- phase 1", "-Phase 1"})
    EXPECT_FALSE(parse_outcome_bullet(line)) << line;

  // Text without a leading space gets one, so "Done" does not stick to the asterisks; empty text
  // adds nothing after them.
  EXPECT_EQ(render_outcome_bullets({{1, "Setup", ""}, {2, "B", "Done"}, {3, "C", " -- x"}}),
            "- **Phase 1: Setup**\n- **Phase 2: B** Done\n- **Phase 3: C** -- x\n");
  EXPECT_EQ(render_outcome_bullets({}), "");
}

TEST(PhasePlan, ReadRenumberAndRenderTheSections) {
  // Mixes both line endings, an intro line, a heading without a number, gaps in the numbering and
  // a stray line among the bullets.
  const std::string body =
      "# T\n\n## Implementation Phases\r\n\r\nIntro text is dropped\r\n### Phase 7 First\r\nline\r\n### Phase two\r\n\r\n"
      "  ### Phase 9: Second\nx\n\n\n## Phase Outcomes\n\n- Phase 1: First -- a\nnot a bullet\n- **Phase 2: Second**\n"
      "## Next\n";
  PhasePlan plan = read_phase_plan(body);
  ASSERT_TRUE(plan.has_phases_section);
  ASSERT_EQ(plan.blocks.size(), 2u);
  // "### Phase two" has no number, so it starts no block and stays as a line of the block before
  // it.
  EXPECT_EQ(plan.blocks[0].lines, (Lines{"### Phase 7 First", "line", "### Phase two", ""}));
  EXPECT_EQ(plan.blocks[1].lines, (Lines{"  ### Phase 9: Second", "x", "", ""}));
  // The line that is no bullet is skipped, and the "## Next" heading ends the section.
  ASSERT_EQ(plan.outcomes.size(), 2u);

  // Numbers come from the position alone, so 7 and 9 become 1 and 2. The heading line is rewritten
  // with a colon, keeping its indent.
  renumber_phase_blocks(plan.blocks);
  EXPECT_EQ(plan.blocks[0].lines[0], "### Phase 1: First");
  EXPECT_EQ(plan.blocks[1].lines[0], "  ### Phase 2: Second");
  // A block ending with blank lines keeps them and gets no extra one.
  EXPECT_EQ(render_phase_blocks(plan.blocks),
            "### Phase 1: First\nline\n### Phase two\n\n  ### Phase 2: Second\nx\n\n\n");
  EXPECT_EQ(render_phase_blocks({}), "");

  // Without a title, the heading ends right after the colon, with no trailing space.
  ImplPhaseBlock untitled{5, "", {"### Phase 5", "a"}};
  std::vector<ImplPhaseBlock> one{untitled};
  renumber_phase_blocks(one);
  EXPECT_EQ(one[0].lines[0], "### Phase 1:");
  // The flag tells a body without the section apart from one whose section is empty; both give no
  // blocks.
  EXPECT_FALSE(read_phase_plan("## Phase Outcomes\n- Phase 1: A\n").has_phases_section);
}

TEST(PhasePlan, ASectionInTheWrittenFormReadsAndRendersBackUnchanged) {
  const std::string body =
      "## Implementation Phases\n\n### Phase 1: A\n**Scope:** a\n\n### Phase 2: B\n**Scope:** b\n\n"
      "## Phase Outcomes\n\n- **Phase 1: A** \u2014 x.\n- **Phase 2: B** \u2014 y.\n";
  PhasePlan plan = read_phase_plan(body);
  // The blocks are already numbered 1 and 2, so this must change nothing.
  renumber_phase_blocks(plan.blocks);
  std::string again = replace_section_body(body, kPhasesHeading, render_phase_blocks(plan.blocks));
  // Works on the result of the first replacement; starting from body again would lose the phase
  // section just written.
  again = replace_section_body(again, kOutcomesHeading, render_outcome_bullets(plan.outcomes));
  EXPECT_EQ(again, body);
}

// Builds the plan as it stands after an amendment: blocks numbered from 1, each made of just its
// heading line.
std::vector<ImplPhaseBlock> blocks_titled(std::initializer_list<const char*> titles) {
  std::vector<ImplPhaseBlock> out;
  std::uint32_t n = 0;
  // Braced initialisers are evaluated from left to right, so n is already raised when the heading
  // text uses it.
  for (const char* t : titles) out.push_back({++n, t, {std::string("### Phase ") + std::to_string(n) + ": " + t}});
  return out;
}

TEST(PhasePlan, OutcomesFollowTheAmendment) {
  const std::string d(kDefaultOutcomeText);
  // The old bullets go in with their separators. The blocks given to each call are those after the
  // amendment, which is why a title such as "C2" comes from them and not from the old bullet.
  const std::vector<OutcomeBullet> three{{1, "A", " \u2014 a"}, {2, "B", " \u2014 b"}, {3, "C", " \u2014 c"}};

  // Remove phase 2 of three: two bullets, renumbered, titled after the blocks, their own texts.
  EXPECT_EQ(compute_amended_outcomes(three, PhasePlanOperation::Remove, 2, blocks_titled({"A", "C2"}), std::nullopt),
            (std::vector<OutcomeBullet>{{1, "A", " \u2014 a"}, {2, "C2", " \u2014 c"}}));
  // Add at 2 with an outcome.
  EXPECT_EQ(compute_amended_outcomes(three, PhasePlanOperation::Add, 2, blocks_titled({"A", "N", "B", "C"}),
                                     std::string("  New one  ")),
            (std::vector<OutcomeBullet>{{1, "A", " \u2014 a"}, {2, "N", " \u2014 New one"}, {3, "B", " \u2014 b"},
                                        {4, "C", " \u2014 c"}}));
  // Add past the bullets appends.
  EXPECT_EQ(compute_amended_outcomes(three, PhasePlanOperation::Add, 4, blocks_titled({"A", "B", "C", "D"}), "d")
                .back(),
            (OutcomeBullet{4, "D", " \u2014 d"}));
  // Replace keeps the old prose without a new outcome, or the default when the old one is blank.
  EXPECT_EQ(compute_amended_outcomes(three, PhasePlanOperation::Replace, 3, blocks_titled({"A", "B", "Z"}), " ")[2],
            (OutcomeBullet{3, "Z", " \u2014 c"}));
  // Spaces alone count as blank text, just as the " " passed as a new outcome above counts as
  // none.
  const std::vector<OutcomeBullet> blank{{1, "A", "   "}};
  EXPECT_EQ(compute_amended_outcomes(blank, PhasePlanOperation::Replace, 1, blocks_titled({"Q"}), std::nullopt)[0],
            (OutcomeBullet{1, "Q", d}));
  // Counts that still differ rebuild every bullet with the default text; the new outcome is lost.
  const std::vector<OutcomeBullet> short_list{{1, "A", " \u2014 a"}};
  // One old bullet and the added one make two against three blocks. They cannot be matched up, so
  // even the text of "A" gives way to the default.
  EXPECT_EQ(compute_amended_outcomes(short_list, PhasePlanOperation::Add, 3, blocks_titled({"A", "B", "C"}), "c"),
            (std::vector<OutcomeBullet>{{1, "A", d}, {2, "B", d}, {3, "C", d}}));
}

}  // namespace
}  // namespace quorvel::mcp::tools::content
