/*
 * Checks the Markdown written for one workflow stage and returns a finding, with a hint for
 * repair, for each rule it breaks. validate_stage_content picks a check by stage name, and that
 * check looks up headings or phase blocks and appends to one shared error list. Scope, design and
 * architecture all use check_phase_verification for their phases. Architecture also compares its
 * phase numbers with those of the scope, which the caller supplies in the context.
 */
#include "mcp/taskmd_validator/stage_content.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mcp/taskmd_validator/markdown.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::taskmd_validator {

namespace {

// Searched for as a substring with the colon inside the bold marks, so "**Verification**:" does
// not count. The same text tests for the block and marks where the bullet search starts.
constexpr std::string_view kVerification = "**Verification:**";

bool has_non_white_space(const std::vector<std::string_view>& lines) {
  for (auto line : lines) {
    if (!util::trim(line).empty()) return true;
  }
  return false;
}

// Removes whole pairs only: "****Phase 2" becomes "Phase 2", but "***Phase 2" becomes "*Phase 2".
std::string_view strip_leading_bold(std::string_view text) {
  while (text.starts_with("**")) text.remove_prefix(2);
  return text;
}

// "- **Phase 2: ...**" or "- Phase 2 ..." in the outcomes list.
bool is_outcome_bullet(std::string_view line) {
  std::string_view text = util::trim_start(line);
  if (text.size() < 2 || !text.starts_with("- ")) return false;
  text = util::trim_start(strip_leading_bold(text.substr(2)));
  // "Phase " is six characters long, so text[6] is the first one after it, and the size test must
  // come before that access. "- **Phase 2: Login**" is counted, while the placeholder "- Phase N"
  // is not.
  return text.size() > 6 && text.starts_with("Phase ") && text[6] >= '0' && text[6] <= '9';
}

void check_scope(std::string_view content, const StageValidationContext& context, ValidationErrors& errors) {
  auto lines = split_lines(content);
  for (std::string_view heading : {"## What We're Building", "## Expected Outcome", "## Out of Scope"}) {
    auto section = section_lines(lines, heading);
    if (!section || !has_non_white_space(*section)) {
      append_error(errors, "missing_required_section", fmt::format("Required section '{}' is missing or empty", heading),
          fmt::format("Add a '{}' heading with at least one non-empty paragraph or bullet.", heading));
    }
  }
  // Phases are optional in a scope. Without this heading the outcomes are not checked either, but
  // a heading with no phases under it continues and then requires zero outcome bullets.
  if (!section_lines(lines, "## Implementation Phases")) return;

  auto blocks = parse_phase_blocks(content);
  // Stays 0 when "## Phase Outcomes" is absent, so a scope with two phases and no such section is
  // reported as 0 against 2. Only the counts are compared, not the phase numbers in the bullets.
  std::size_t outcomes = 0;
  if (auto section = section_lines(lines, "## Phase Outcomes")) {
    for (auto line : *section) outcomes += is_outcome_bullet(line) ? 1 : 0;
  }
  if (outcomes != blocks.size()) {
    append_error(errors, "phase_outcomes_count_mismatch",
        fmt::format("## Phase Outcomes lists {} bullet(s) but ## Implementation Phases declares {} phase(s)", outcomes,
                    blocks.size()),
        "Add or remove '- **Phase N: ...**' bullets in ## Phase Outcomes so the count matches the number of "
        "### Phase N: subsections.");
  }

  for (const auto& block : blocks) {
    const auto n = block.number;
    if (!block.has_line_containing("**Scope:**")) {
      append_error(errors, "phase_missing_scope_block", fmt::format("Phase {} is missing a '**Scope:**' block", n),
          fmt::format("Add a '**Scope:** <one-line summary>' line under ### Phase {}: ...", n));
    }
    // Files, verification and effort are demanded of the scope only when needs_architecture equals
    // false. Any other value skips them, while the Scope label above is required in both cases.
    if (context.needs_architecture != false) continue;
    if (!block.has_line_containing("**Files:**")) {
      append_error(errors, "phase_missing_files_block",
          fmt::format("Phase {} is missing a '**Files:**' block (needs_architecture is false)", n),
          fmt::format("Add a '**Files:**' block under ### Phase {}: listing the files to create or modify.", n));
    }
    // The missing block is handled here so that its message can give the reason. In the else
    // branch the label is known to exist, so check_phase_verification can add only the finding
    // about missing bullets and does not report the block twice.
    if (!block.has_line_containing(kVerification)) {
      append_error(errors, "phase_missing_verification_block",
          fmt::format("Phase {} is missing a '**Verification:**' block (needs_architecture is false)", n),
          fmt::format("Add a '**Verification:**' block under ### Phase {}: with at least one '- ' bullet.", n));
    } else {
      check_phase_verification(block, errors);
    }
    if (!block.has_line_containing("**Estimated effort:**")) {
      append_error(errors, "phase_missing_estimated_effort_block",
          fmt::format("Phase {} is missing a '**Estimated effort:**' block (needs_architecture is false)", n),
          fmt::format("Add a '**Estimated effort:** <Small|Medium|Large>' line under ### Phase {}: ...", n));
    }
  }
}

void check_design(std::string_view content, ValidationErrors& errors) {
  // Phase headers are taken from the whole content, not just from one section. A design without
  // phase headers gives no findings.
  for (const auto& block : parse_top_level_phase_blocks(content)) check_phase_verification(block, errors);
}

void check_review(std::string_view content, ValidationErrors& errors) {
  constexpr std::size_t kHeadlineCap = 5;
  auto lines = split_lines(content);
  // Either heading is enough. Only its presence is tested: an empty section yields an empty
  // vector, not nullopt, and passes.
  if (!section_lines(lines, "## Verdict") && !section_lines(lines, "## Summary")) {
    append_error(errors, "verdict_missing", "Review content is missing a '## Verdict' (or '## Summary') heading",
        "Add a '## Verdict' heading. The review parser anchors on this heading.");
  }
  if (!section_lines(lines, "## Required Changes")) {
    append_error(errors, "required_changes_missing", "Review content is missing a '## Required Changes' heading",
        "Add a '## Required Changes' heading even if the review found no issues \u2014 leave it empty.");
  }
  auto section = section_lines(lines, "## Headline Findings");
  // The headline section is optional, so its absence ends the check without a finding.
  if (!section) return;
  std::vector<std::string_view> items;
  for (auto line : *section) {
    // The line is not trimmed, so indented sub-bullets and continuation lines are not items and do
    // not count towards the cap.
    if (line.starts_with("- ") || line.starts_with("* ")) items.push_back(line.substr(2));
  }
  if (items.size() > kHeadlineCap) {
    append_error(errors, "headline_findings_over_cap",
        fmt::format("'## Headline Findings' has {} items; the maximum is {}", items.size(), kHeadlineCap),
        fmt::format("Curate the headline view: pick the {} highest-impact findings and leave the rest in the "
                    "long-form passes (### Code Quality, ### Security, ### Performance).",
                    kHeadlineCap));
  }
  // Items beyond the cap are checked as well. The message counts from one, so i = 0 is reported as
  // item 1.
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string text = util::lower_ascii(items[i]);
    bool tiered = false;
    for (std::string_view tier : {"critical", "recommended", "optional"}) {
      // The tier may stand anywhere in the bullet's own line and in any case, so "- **Critical**
      // ..." passes. A tier written on a continuation line is not seen.
      tiered = tiered || text.find(tier) != std::string::npos;
    }
    if (!tiered) {
      append_error(errors, "headline_finding_missing_severity",
          fmt::format("'## Headline Findings' item {} is missing a severity tier", i + 1),
          "Each item must declare one of: 'critical', 'recommended', 'optional' (lowercase, exact match). Format: "
          "'- **critical** \u2014 <one-line business-language impact>'.");
    }
  }
}

void check_release(std::string_view content, ValidationErrors& errors) {
  auto lines = split_lines(content);
  // Only the two headings are required for a release. Empty sections under them pass.
  if (!section_lines(lines, "## Release Notes")) {
    append_error(errors, "release_missing_release_notes", "Release content is missing a '## Release Notes' heading",
        "Add a '## Release Notes' heading. The body may be empty.");
  }
  if (!section_lines(lines, "## Verification")) {
    append_error(errors, "release_missing_verification", "Release content is missing a '## Verification' heading",
        "Add a '## Verification' heading capturing the post-merge checks.");
  }
}

void check_architecture(std::string_view content, const StageValidationContext& context,
                        ValidationErrors& errors) {
  auto blocks = parse_top_level_phase_blocks(content);
  // Without phase headers the check ends here, so the comparison with the scope's phases is
  // skipped too.
  if (blocks.empty()) return;
  std::vector<std::uint32_t> numbers;
  for (const auto& block : blocks) {
    check_phase_verification(block, errors);
    numbers.push_back(block.number);
  }
  const auto& scope = context.scope_phase_numbers;
  // The whole sequences are compared, so order and duplicates matter as well as the count: scope
  // [1, 2, 3] against architecture [1, 3, 2] is a mismatch. An unset or empty scope list disables
  // the comparison.
  if (scope && !scope->empty() && *scope != numbers) {
    append_error(errors, "phase_count_mismatch",
        fmt::format("Architecture phases [{}] do not match scope phases [{}]", fmt::join(numbers, ", "),
                    fmt::join(*scope, ", ")),
        "Make the architecture's ### Phase N: headings match the phase numbers declared in scope's "
        "## Implementation Phases.");
  }
}

}  // namespace

// Adds at most one finding for a block. The second branch is reached only when the label exists,
// so a false result there means that no bullet follows it before the next label.
// "**Verification:** run tests" followed by "**Files:**" and "- a.cpp" is therefore reported as
// having no bullets.
void check_phase_verification(const PhaseBlock& block, ValidationErrors& errors) {
  const auto n = block.number;
  if (!block.has_line_containing(kVerification)) {
    append_error(errors, "phase_missing_verification_block", fmt::format("Phase {} is missing a '**Verification:**' block", n),
        fmt::format("Add a '**Verification:**' block under ### Phase {}: with at least one '- ' bullet.", n));
  } else if (!block.label_has_bullet(kVerification)) {
    append_error(errors, "phase_missing_verification_bullets",
        fmt::format("Phase {}'s '**Verification:**' block has no bullet items", n),
        fmt::format("List concrete checks under ### Phase {}: '**Verification:**' as '- ...' bullets.", n));
  }
}

// Stage names are compared exactly. A stage other than these five runs no check and gives an empty
// result, the same as content without findings.
ValidationErrors validate_stage_content(std::string_view stage, std::string_view content,
                                        const StageValidationContext& context) {
  ValidationErrors errors;
  try {
    if (stage == "scope") check_scope(content, context, errors);
    else if (stage == "design") check_design(content, errors);
    else if (stage == "review") check_review(content, errors);
    else if (stage == "release") check_release(content, errors);
    else if (stage == "architecture") check_architecture(content, context, errors);
  } catch (...) {
    // An exception in a check becomes an ordinary finding for the caller. The new list replaces
    // `errors`, so findings collected before the exception are dropped.
    return {ValidationError{"validator_panic", "task.md validator panicked while parsing content",
                            "Check the markdown for unbalanced delimiters or unusual control characters and retry."}};
  }
  return errors;
}

}  // namespace quorvel::mcp::taskmd_validator
