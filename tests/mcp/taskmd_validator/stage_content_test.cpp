/*
 * Runs markdown documents through validate_stage_content and compares the complete list of
 * findings, order included, with a list built by hand. Small helpers rebuild the code, message and
 * hint of each finding, and a table pairs a stage name, a document and a context with the findings
 * they must give. One parameterized test runs the table row by row. Separate tests cover the phase
 * parsing functions and the text that format_errors makes from findings. Whole findings are
 * compared, so rewording a message or hint in the validator means changing the helper here too.
 */
#include "mcp/taskmd_validator/stage_content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "mcp/taskmd_validator/markdown.hpp"

namespace quorvel::mcp::taskmd_validator {
namespace {

// Expected findings, written out from the rules' texts.
ValidationError missing_section(const std::string& heading) {
  // Members are filled by position: code, message, hint. The rows show what counts as present:
  // spaces, tabs and carriage returns after a heading are tolerated, while a leading space or
  // different letter case is not. A body of blanks is empty, a '### ' line counts as body, and of
  // two equal headings the first one decides.
  return {"missing_required_section", fmt::format("Required section '{}' is missing or empty", heading),
          fmt::format("Add a '{}' heading with at least one non-empty paragraph or bullet.", heading)};
}
// Bullets come first and phases second; both are int, so a swap would still compile. The pair (0,
// 2) is expected for a document with two phases and no '## Phase Outcomes' heading, so the absent
// section counts as zero bullets and has no finding of its own.
ValidationError outcomes_mismatch(int bullets, int phases) {
  return {"phase_outcomes_count_mismatch",
          fmt::format("## Phase Outcomes lists {} bullet(s) but ## Implementation Phases declares {} phase(s)", bullets,
                      phases),
          "Add or remove '- **Phase N: ...**' bullets in ## Phase Outcomes so the count matches the number of ### "
          "Phase N: subsections."};
}
// Expected with needs_architecture true as well as false, so the message carries no remark about
// that flag, unlike the files and effort findings.
ValidationError no_scope_block(int n) {
  return {"phase_missing_scope_block", fmt::format("Phase {} is missing a '**Scope:**' block", n),
          fmt::format("Add a '**Scope:** <one-line summary>' line under ### Phase {}: ...", n)};
}
ValidationError no_files_block(int n) {
  return {"phase_missing_files_block", fmt::format("Phase {} is missing a '**Files:**' block (needs_architecture is false)", n),
          fmt::format("Add a '**Files:**' block under ### Phase {}: listing the files to create or modify.", n)};
}
// Shares its code with no_verification below but names the flag in its message. The scope row
// expects this wording and the design row the plain one, so the two helpers cannot be merged.
ValidationError no_verification_scope(int n) {
  return {"phase_missing_verification_block",
          fmt::format("Phase {} is missing a '**Verification:**' block (needs_architecture is false)", n),
          fmt::format("Add a '**Verification:**' block under ### Phase {}: with at least one '- ' bullet.", n)};
}
ValidationError no_effort_block(int n) {
  return {"phase_missing_estimated_effort_block",
          fmt::format("Phase {} is missing a '**Estimated effort:**' block (needs_architecture is false)", n),
          fmt::format("Add a '**Estimated effort:** <Small|Medium|Large>' line under ### Phase {}: ...", n)};
}
ValidationError no_verification(int n) {
  return {"phase_missing_verification_block", fmt::format("Phase {} is missing a '**Verification:**' block", n),
          fmt::format("Add a '**Verification:**' block under ### Phase {}: with at least one '- ' bullet.", n)};
}
// For a phase whose label is present but has no bullet before the next label. A dash on the
// label's own line is not a bullet, and one after '**Estimated effort:**' comes too late, while
// blank lines and indentation before the bullet do no harm. A phase without the label gets the
// missing-block finding instead.
ValidationError no_bullets(int n) {
  return {"phase_missing_verification_bullets", fmt::format("Phase {}'s '**Verification:**' block has no bullet items", n),
          fmt::format("List concrete checks under ### Phase {}: '**Verification:**' as '- ...' bullets.", n)};
}
// Takes both lists as finished text because order matters: headings written as 2 then 1 give "[2,
// 1]", which does not match a scope of "[1, 2]". No such finding is expected when the document has
// no phase headers or the scope list is empty.
ValidationError count_mismatch(const std::string& arch, const std::string& scope) {
  return {"phase_count_mismatch", fmt::format("Architecture phases {} do not match scope phases {}", arch, scope),
          "Make the architecture's ### Phase N: headings match the phase numbers declared in scope's ## "
          "Implementation Phases."};
}
// Either heading satisfies the rule, but it has to match in full: '## Verdicts' still gives this
// finding.
const ValidationError kVerdictMissing{"verdict_missing",
                                      "Review content is missing a '## Verdict' (or '## Summary') heading",
                                      "Add a '## Verdict' heading. The review parser anchors on this heading."};
// The heading alone is enough; the complete review row goes straight on to the next heading.
const ValidationError kRequiredChangesMissing{
    "required_changes_missing", "Review content is missing a '## Required Changes' heading",
    "Add a '## Required Changes' heading even if the review found no issues \u2014 leave it empty."};
ValidationError over_cap(int items) {
  return {"headline_findings_over_cap", fmt::format("'## Headline Findings' has {} items; the maximum is 5", items),
          "Curate the headline view: pick the 5 highest-impact findings and leave the rest in the long-form passes "
          "(### Code Quality, ### Security, ### Performance)."};
}
// Items are numbered from 1 across the section, so '- c' in the seven-item row is item 3. In the
// same row 'CRITICAL' and 'nonoptionally' raise nothing, so a tier word is found in any letter
// case and inside a longer word. The bullet under '## Next' lies outside the section and is not
// counted.
ValidationError no_tier(int item) {
  return {"headline_finding_missing_severity",
          fmt::format("'## Headline Findings' item {} is missing a severity tier", item),
          "Each item must declare one of: 'critical', 'recommended', 'optional' (lowercase, exact match). Format: '- "
          "**critical** \u2014 <one-line business-language impact>'."};
}
const ValidationError kNoReleaseNotes{"release_missing_release_notes",
                                      "Release content is missing a '## Release Notes' heading",
                                      "Add a '## Release Notes' heading. The body may be empty."};
const ValidationError kNoReleaseVerification{"release_missing_verification",
                                             "Release content is missing a '## Verification' heading",
                                             "Add a '## Verification' heading capturing the post-merge checks."};

// Holds the three sections the scope stage requires, each with a body, so findings in a row built
// on it come from what the row appends. The closing blank line lets that text start with a
// heading.
const std::string kScopeSections =
    "## What We're Building\nA thing.\n\n## Expected Outcome\nIt works.\n\n## Out of Scope\nEverything else.\n\n";

// Carries all four labels, with a bullet under verification, so a phase with this body passes even
// under kNeedsNoArchitecture.
const std::string kFullPhase =
    "**Scope:** x\n**Files:**\n- a.ts\n**Verification:**\n- it runs\n**Estimated effort:** Small\n";

struct Case {
  const char* name;
  std::string stage;
  std::string content;
  StageValidationContext context;
  std::vector<ValidationError> expected;
};

// Leaves both members unset. The Files, Verification and Estimated effort rules for scope phases
// then stay off: the row with two phases that carry just a Scope label expects the outcomes
// mismatch and nothing else.
const StageValidationContext kNoContext{};
// The flag has to be explicitly false to switch those three rules on; unset or true leaves them
// off.
const StageValidationContext kNeedsNoArchitecture{std::nullopt, false};

// Findings in a row stand in the validator's order. For scope that is phase by phase and, within a
// phase, scope, files, verification, effort; for architecture the bullet findings precede the
// count mismatch; for review the cap finding precedes the tier findings. A new row has to follow
// the same order to pass.
std::vector<Case> cases() {
  // In the header forms row '007' reads as 7, while a word, a second space after '###' and
  // 4294967296, one more than a uint32_t can hold, make no phase header. One phase remains, so the
  // single outcome bullet matches. The last two rows use a stage name without rules: an empty
  // document that gives three findings as "scope" gives none as "Scope".
  return {
      {"ScopeComplete", "scope", kScopeSections, kNoContext, {}},
      {"ScopeHeadingsWithTrailingSpaceAndCrLf", "scope",
       "## What We're Building  \r\nA.\r\n## Expected Outcome\t\r\nB.\r\n## Out of Scope\r\nC.\r\n", kNoContext, {}},
      {"ScopeIndentedOrLowerCaseHeadingIsNotFound", "scope",
       " ## What We're Building\nA.\n## Expected outcome\nB.\n## Out of Scope\nC.\n", kNoContext,
       {missing_section("## What We're Building"), missing_section("## Expected Outcome")}},
      {"ScopeEmptySectionBeforeNextHeading", "scope",
       "## What We're Building\nA.\n## Expected Outcome\n   \n## Out of Scope\n### Sub only\n", kNoContext,
       {missing_section("## Expected Outcome")}},
      {"ScopeEmptyDocument", "scope", "", kNoContext,
       {missing_section("## What We're Building"), missing_section("## Expected Outcome"),
        missing_section("## Out of Scope")}},
      {"ScopeOnlyFirstHeadingCounts", "scope",
       "## What We're Building\n\n## Expected Outcome\nB.\n## Out of Scope\nC.\n## What We're Building\nA.\n",
       kNoContext, {missing_section("## What We're Building")}},
      {"ScopePhaseHeadersOutsideThePlanHaveNoRules", "scope", kScopeSections + "### Phase 1: Loose\nno labels\n",
       kNoContext, {}},
      {"ScopeTwoPhasesWithoutOutcomes", "scope",
       kScopeSections + "## Implementation Phases\n### Phase 1: A\n**Scope:** a\n### Phase 2: B\n**Scope:** b\n",
       kNoContext, {outcomes_mismatch(0, 2)}},
      {"ScopeOutcomeBulletShapes", "scope",
       kScopeSections +
           "## Implementation Phases\n### Phase 1: A\n**Scope:** a\n### Phase 2: B\n**Scope:** b\n"
           "### Phase 3: C\n**Scope:** c\n## Phase Outcomes\n- **Phase 1: A** helps\n  - Phase 2 direct\n"
           "* **Phase 3: C** star\n- Phase one words\n-Phase 3 no space\n- ****  Phase 3: bold twice\n",
       kNoContext, {}},
      {"ScopeMissingScopeLabelOnlyWhenArchitectureNeeded", "scope",
       kScopeSections + "## Implementation Phases\n### Phase 1: A\nnothing\n## Phase Outcomes\n- Phase 1: A\n",
       StageValidationContext{std::nullopt, true}, {no_scope_block(1)}},
      {"ScopeWithoutArchitectureNeedsEveryLabel", "scope",
       kScopeSections + "## Implementation Phases\n### Phase 1: A\nnothing\n### Phase 2: B\n**Scope:** b\n" +
           "**Verification:**\n**Estimated effort:** Small\n- late bullet\n## Phase Outcomes\n- Phase 1\n- Phase 2\n",
       kNeedsNoArchitecture,
       {no_scope_block(1), no_files_block(1), no_verification_scope(1), no_effort_block(1), no_files_block(2),
        no_bullets(2)}},
      {"ScopeVerificationBulletAfterBlankAndIndent", "scope",
       kScopeSections + "## Implementation Phases\n### Phase 1: A\n**Scope:** a\n**Files:** x\n**Verification:**\n\n" +
           "    - indented check\n**Estimated effort:** Small\n## Phase Outcomes\n- Phase 1: A\n",
       kNeedsNoArchitecture, {}},
      {"ScopePhaseHeaderForms", "scope",
       kScopeSections + "## Implementation Phases\n### Phase 007: Seven\n" + kFullPhase +
           "### Phase Two: words stay in phase 7\n###  Phase 8: two spaces\n### Phase 4294967296: too big\n"
           "## Phase Outcomes\n- Phase 7\n",
       kNeedsNoArchitecture, {}},
      {"DesignBlocksNeedVerificationBullets", "design",
       "Intro\n### Phase 1: A\n**Verification:**\n- ok\n### Phase 2: B\nno label\n## Other\n**Verification:**\n- "
       "outside\n### Phase 3: C\n**Verification:** - same line\n**Next:**\n- after label\n",
       kNoContext, {no_verification(2), no_bullets(3)}},
      {"DesignWithoutPhasesIsAccepted", "design", "## Design\nPlain prose.\n", kNoContext, {}},
      {"ReviewComplete", "review",
       "## Summary\nok\n## Required Changes\n## Headline Findings\n- **critical** \u2014 x\n", kNoContext, {}},
      {"ReviewMissingHeadings", "review", "## Verdicts\n## Required changes\n", kNoContext,
       {kVerdictMissing, kRequiredChangesMissing}},
      {"ReviewSevenHeadlinesTwoWithoutTier", "review",
       "## Verdict\n## Required Changes\n## Headline Findings\n- **CRITICAL** a\n* recommended b\n- c\n"
       "- nonoptionally d\n  - indented e\n- \n- critical f\n- optional g\n## Next\n- h\n",
       kNoContext, {over_cap(7), no_tier(3), no_tier(5)}},
      {"ReleaseHeadings", "release", "## Release Notes\n## Verification\n", kNoContext, {}},
      {"ReleaseMissingBoth", "release", "## Notes\n", kNoContext, {kNoReleaseNotes, kNoReleaseVerification}},
      {"ArchitectureWithoutPhasesIgnoresScope", "architecture", "## Plan\nprose\n",
       StageValidationContext{std::vector<std::uint32_t>{1, 2}, std::nullopt}, {}},
      {"ArchitectureFewerPhasesThanScope", "architecture",
       "### Phase 1: A\n**Verification:**\n- a\n### Phase 2: B\n**Verification:**\n- b\n",
       StageValidationContext{std::vector<std::uint32_t>{1, 2, 3}, std::nullopt},
       {count_mismatch("[1, 2]", "[1, 2, 3]")}},
      {"ArchitectureSamePhasesOtherOrder", "architecture",
       "### Phase 2: B\n**Verification:**\n- b\n### Phase 1: A\n**Verification:**\n",
       StageValidationContext{std::vector<std::uint32_t>{1, 2}, std::nullopt},
       {no_bullets(1), count_mismatch("[2, 1]", "[1, 2]")}},
      {"ArchitectureEmptyScopeListIsNotCompared", "architecture", "### Phase 5: E\n**Verification:**\n- e\n",
       StageValidationContext{std::vector<std::uint32_t>{}, std::nullopt}, {}},
      {"ImplementationHasNoRules", "implementation", "", kNoContext, {}},
      {"StageNamesAreCaseSensitive", "Scope", "", kNoContext, {}},
  };
}

class StageContentRules : public ::testing::TestWithParam<Case> {};

TEST_P(StageContentRules, FindingsAreExactAndInOrder) {
  const Case& c = GetParam();
  EXPECT_EQ(validate_stage_content(c.stage, c.content, c.context), c.expected);
}

// The row's name becomes the last part of the test name, so it must be unique and made of letters,
// digits and underscores, or GoogleTest refuses it.
INSTANTIATE_TEST_SUITE_P(Documents, StageContentRules, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The body has phase headers before, inside and after the plan section. Parsing the plan starts at
// its heading and ends at '## Phase Outcomes', which leaves phases 2 and 1.
TEST(StageContentParsing, PhaseBlocksComeFromTheImplementationPhasesSectionOnly) {
  std::string body =
      "### Phase 9: outside\n## Implementation Phases\nintro\n### Phase 2: B\nline\r\n### Phase 1: A\n"
      "## Phase Outcomes\n### Phase 3: after\n";
  auto blocks = parse_phase_blocks(body);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].number, 2u);
  // A block begins with its own header line, and the carriage return is gone from the line after
  // it. The 'intro' line precedes the first header and belongs to no block.
  EXPECT_EQ(blocks[0].lines, (std::vector<std::string>{"### Phase 2: B", "line"}));
  // Numbers keep document order; sorting them would hide a reordered architecture.
  EXPECT_EQ(parse_scope_phase_numbers(body), (std::vector<std::uint32_t>{2, 1}));
  // A plan without phase headers gives nullopt, not an empty list.
  EXPECT_EQ(parse_scope_phase_numbers("## Implementation Phases\nnone\n"), std::nullopt);
  // This parser ignores the section borders and finds phases 9, 2, 1 and 3.
  EXPECT_EQ(parse_top_level_phase_blocks(body).size(), 4u);
  EXPECT_TRUE(has_section(body, "## Phase Outcomes"));
  // A heading must match as a whole line, not as a prefix.
  EXPECT_FALSE(has_section(body, "## Phase"));
  // Leading spaces are skipped and reading stops at the first non-digit, so no colon is needed.
  // The number is the largest uint32_t.
  EXPECT_EQ(phase_header_number("  ### Phase 4294967295x"), 4294967295u);
}

TEST(FormatErrors, RendersTheJsonArrayThenOneBlockPerFinding) {
  // The one finding comes from the validator itself, since '## Out of Scope' is absent.
  auto errors = validate_stage_content(
      "scope", "## What We're Building\nA.\n## Expected Outcome\nB.\n", StageValidationContext{});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(format_errors(errors),
            "ERR_TASKMD_STRUCTURE: [{\"code\":\"missing_required_section\",\"hint\":\"Add a '## Out of Scope' heading "
            "with at least one non-empty paragraph or bullet.\",\"message\":\"Required section '## Out of Scope' is "
            "missing or empty\"}]\n\n- Required section '## Out of Scope' is missing or empty "
            "(missing_required_section)\n  Hint: Add a '## Out of Scope' heading with at least one non-empty "
            "paragraph or bullet.\n");

  // Quotes, backslashes and line breaks are escaped in the JSON part but written raw in the blocks
  // below it, so the hint with a line break spans two lines there. The dash stays as it is in
  // both.
  ValidationErrors quoted{{"c", "say \"hi\" \\ \u2014", "h"}, {"d", "two", "x\ny"}};
  EXPECT_EQ(format_errors(quoted),
            "ERR_TASKMD_STRUCTURE: [{\"code\":\"c\",\"hint\":\"h\",\"message\":\"say \\\"hi\\\" \\\\ \u2014\"},"
            "{\"code\":\"d\",\"hint\":\"x\\ny\",\"message\":\"two\"}]\n\n"
            "- say \"hi\" \\ \u2014 (c)\n  Hint: h\n- two (d)\n  Hint: x\ny\n");
  // Bytes that are not UTF-8 never make the text fail.
  EXPECT_NE(format_errors({{"c", "bad \xFF byte", "h"}}).find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::mcp::taskmd_validator
