/*
 * Holds the embedded agent prompts to what the rest of the system expects of them. The first tests
 * cover lookup by bare name, table order, equality with the Markdown sources, front matter, and
 * the model and effort options resolved from it. The contract tests then search the texts for tool
 * names, headings and literals, so rewording a prompt can fail a test even when its meaning is
 * unchanged. Most checks go through the small helpers at the top, which return views into the
 * embedded text and copy nothing.
 */
#include "config/agent_prompts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_runtime.hpp"

namespace quorvel {
namespace {

using agents::agent_for_stage;
using agents::resolve_agent_runtime_options;
using config::embedded_agent_prompts;
using config::get_embedded_agent_prompt;

// Gives an empty view for an unknown name, so callers can search the result without unwrapping it.
// Such a name then shows up as missing text in the checks that follow.
std::string_view prompt(std::string_view name) {
  auto text = get_embedded_agent_prompt(name);
  return text ? *text : std::string_view{};
}

// The lines of the front-matter block that opens `text`, or nothing when it does not open one.
std::optional<std::vector<std::string_view>> front_matter_lines(std::string_view text) {
  // The opening marker has to be the very first bytes and end in a bare newline; a byte order
  // mark, a blank line or a CRLF ending before it would make the result nullopt.
  if (!text.starts_with("---\n")) return std::nullopt;
  // Skips the four bytes of the opening marker, three dashes and the newline.
  std::string_view rest = text.substr(4);
  // The closing marker must fill a whole line of its own. For "---\na: 1\nb: 2\n---\nbody" the
  // match is at offset 9 of rest, which leaves the block "a: 1\nb: 2" and gives two lines.
  auto end = rest.find("\n---\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view block = rest.substr(0, end);
  std::vector<std::string_view> lines;
  while (!block.empty()) {
    auto nl = block.find('\n');
    // On the last line nl is npos, and substr(0, npos) takes all that is left. The next statement
    // then empties the block, which ends the loop.
    lines.push_back(block.substr(0, nl));
    block = nl == std::string_view::npos ? std::string_view{} : block.substr(nl + 1);
  }
  // The views point into the caller's text, so that text has to outlive them. The embedded prompts
  // passed in these tests do.
  return lines;
}

// Compares the whole line, so "prompt_version: 1" is not satisfied by "prompt_version: 15".
bool has_line(const std::vector<std::string_view>& lines, std::string_view line) {
  for (auto l : lines) {
    if (l == line) return true;
  }
  return false;
}

// Matches a prefix at the start of the line, without trimming. Callers pass the colon too, which
// keeps a longer key with the same beginning from matching.
bool has_key(const std::vector<std::string_view>& lines, std::string_view key) {
  for (auto l : lines) {
    if (l.starts_with(key)) return true;
  }
  return false;
}

TEST(AgentPrompts, LookupMatchesBareNamesExactly) {
  auto architect = get_embedded_agent_prompt("architect");
  ASSERT_TRUE(architect.has_value());
  EXPECT_NE(architect->find("# Architect Agent"), std::string_view::npos);

  // Near misses: the stored key with its extension, another case, a trailing space and a path are
  // all refused, so a lookup does no normalising.
  for (std::string_view name : {"architect.md", "Architect", "unknown", "", "architect ", "agent_prompts/architect"}) {
    EXPECT_FALSE(get_embedded_agent_prompt(name).has_value()) << name;
  }
}

// The order is checked as well as the content, so a prompt that is added, removed or moved needs
// the same change in this list.
TEST(AgentPrompts, TableHoldsThirteenKeysInStoredOrder) {
  const std::vector<std::string_view> expected{
      "product-manager.md",   "architect.md",         "designer.md",
      "implementer.md",       "reviewer.md",          "release-manager.md",
      "refactor-reviewer.md", "security-reviewer.md", "design-system-extractor.md",
      "project-profile-extractor.md", "backlog-groomer.md", "chat.md",
      "memory-consolidator.md"};
  auto table = embedded_agent_prompts();
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i].key, expected[i]);
    // Drops the three characters of ".md", because the table stores file names while lookups take
    // bare names.
    std::string name(expected[i].substr(0, expected[i].size() - 3));
    auto text = get_embedded_agent_prompt(name);
    ASSERT_TRUE(text.has_value()) << name;
    // Compares addresses, not characters: the lookup has to return a view of the stored text
    // itself, not an equal copy.
    EXPECT_EQ(text->data(), table[i].text.data()) << "lookup answers the stored text unchanged";
  }
}

TEST(AgentPrompts, EmbeddedTextsEqualTheSourceFilesByteForByte) {
  // Guards the build-time embedding: nothing of the Markdown may be lost or rewritten on the way.
  for (const auto& p : embedded_agent_prompts()) {
    // Reads the source tree at run time, so QUORVEL_SOURCE_DIR has to name a checkout that is
    // still there. Binary mode keeps line endings untouched, which a byte for byte comparison
    // needs.
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/src/config/agent_prompts/" + std::string(p.key),
                     std::ios::binary);
    // Stops at a file that can't be opened; otherwise the comparison below would report a text
    // difference and hide the real cause.
    ASSERT_TRUE(in) << p.key;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(p.text, bytes.str()) << p.key;
  }
}

// Expected front matter of one prompt. An empty max_turns means that the key has to be absent, not
// that it goes unchecked.
struct FrontMatterCase {
  std::string_view name;
  std::string_view prompt_version;
  bool has_name_and_description;
  std::optional<std::string_view> max_turns;
};

// The versions are pinned as exact lines, so raising a prompt's version means changing its row
// here too.
TEST(AgentPrompts, EveryTextOpensWithItsFrontMatter) {
  const std::vector<FrontMatterCase> cases{
      {"product-manager", "15", false, std::nullopt},
      {"architect", "16", false, std::nullopt},
      {"designer", "16", true, "50"},
      {"implementer", "31", true, "50"},
      {"reviewer", "20", false, std::nullopt},
      {"release-manager", "12", false, std::nullopt},
      {"refactor-reviewer", "2", false, std::nullopt},
      {"security-reviewer", "2", false, std::nullopt},
      {"design-system-extractor", "4", true, std::nullopt},
      {"project-profile-extractor", "5", true, std::nullopt},
      {"backlog-groomer", "6", true, std::nullopt},
      {"chat", "12", true, std::nullopt},
      {"memory-consolidator", "6", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = front_matter_lines(prompt(c.name));
    // The dereferences below need a value, so a prompt without a front-matter block ends the test
    // here. SCOPED_TRACE names the prompt in the failure.
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(has_line(*lines, "prompt_version: " + std::string(c.prompt_version)));
    if (c.has_name_and_description) {
      EXPECT_TRUE(has_line(*lines, "name: " + std::string(c.name)));
      EXPECT_TRUE(has_key(*lines, "description: "));
    } else {
      // Searched without a space after the colon, so even a key with an empty value counts as
      // present.
      EXPECT_FALSE(has_key(*lines, "name:"));
    }
    if (c.max_turns) {
      EXPECT_TRUE(has_line(*lines, "maxTurns: " + std::string(*c.max_turns)));
    } else {
      EXPECT_FALSE(has_key(*lines, "maxTurns:"));
    }
  }
}

// Expected runtime options of one prompt, where nullopt means that the resolver must leave the
// option unset.
struct RuntimeCase {
  std::string_view name;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// All thirteen prompts have a row, so those that set no usable model or effort are checked as well
// as those that do.
TEST(AgentRuntime, ModelAndEffortComeFromTheFrontMatter) {
  const std::vector<RuntimeCase> cases{
      {"product-manager", std::nullopt, std::nullopt},
      {"architect", std::nullopt, std::nullopt},
      {"refactor-reviewer", std::nullopt, std::nullopt},
      {"security-reviewer", std::nullopt, std::nullopt},
      // "model: inherit" is not an accepted model and is dropped.
      {"designer", std::nullopt, std::nullopt},
      {"implementer", std::nullopt, std::nullopt},
      {"reviewer", "sonnet", "high"},
      {"release-manager", "sonnet", "high"},
      {"chat", "opus", "high"},
      {"design-system-extractor", "sonnet", "medium"},
      {"project-profile-extractor", "sonnet", "medium"},
      {"backlog-groomer", "sonnet", "medium"},
      {"memory-consolidator", "sonnet", "medium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = resolve_agent_runtime_options(c.name);
    // An error result has no options to read, so the test stops and prints the resolver's message.
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->model, c.model);
    EXPECT_EQ(options->effort, c.effort);
  }
  // The dropped value really is present in the text, so the drop is the resolver's doing.
  auto designer = front_matter_lines(prompt("designer"));
  ASSERT_TRUE(designer.has_value());
  // Without this check the designer row would also pass if the line were simply missing from the
  // prompt.
  EXPECT_TRUE(has_line(*designer, "model: inherit"));
}

TEST(AgentRuntime, MissingPromptIsReported) {
  // Differs from the existing "chat" prompt in case alone. The failure comes back as an error that
  // quotes the name as it was given.
  auto options = resolve_agent_runtime_options("Chat");
  ASSERT_FALSE(options.has_value());
  EXPECT_EQ(options.error(), "No embedded agent prompt for 'Chat'");
}

// Ties two tables together: a stage has to map to the expected agent, and that agent must have an
// embedded prompt, or the stage would have nothing to run with.
TEST(AgentRuntime, StagesMapToTheirPrompts) {
  const std::vector<std::pair<std::string_view, std::string_view>> stages{
      {"scope", "product-manager"}, {"design", "designer"},   {"architecture", "architect"},
      {"implementation", "implementer"}, {"review", "reviewer"}, {"release", "release-manager"}};
  for (const auto& [stage, agent] : stages) {
    EXPECT_EQ(agent_for_stage(stage), std::optional<std::string_view>(agent)) << stage;
    EXPECT_TRUE(get_embedded_agent_prompt(agent).has_value()) << agent;
  }
  // Stage names match exactly, with no trimming or case folding. "chat" is a prompt name but no
  // stage, so it has no agent here.
  for (std::string_view other : {"Review", " review", "review ", "", "done", "chat"}) {
    EXPECT_FALSE(agent_for_stage(other).has_value()) << other;
  }
}

// ---- Contracts: the tool names, literals and headings that the rest of the system relies on ----

struct StagePrompt {
  // Bare prompt name, also used to build the expected `agent` literal and the customisation path.
  std::string_view name;
  // Stage the prompt belongs to, expected in its text as the `stage` literal.
  std::string_view stage;
  std::string_view heading;
};

// The six prompts that run a workflow stage. The helper and extractor prompts are left out because
// they don't share the common frame checked below.
const std::vector<StagePrompt> kStagePrompts{
    {"product-manager", "scope", "# Product Manager Agent"},
    {"architect", "architecture", "# Architect Agent"},
    {"designer", "design", "# Designer Agent"},
    {"implementer", "implementation", "# Implementer Agent"},
    {"reviewer", "review", "# Reviewer Agent"},
    {"release-manager", "release", "# Release Manager Agent"},
};

// Builds the list of required texts anew for each prompt, since the heading and the `agent` and
// `stage` literals depend on it. For the reviewer they become "# Reviewer Agent", `agent`:
// "reviewer" and `stage`: "review".
TEST(AgentPromptContracts, StagePromptsShareTheirFrame) {
  for (const auto& p : kStagePrompts) {
    SCOPED_TRACE(p.name);
    std::string_view text = prompt(p.name);
    // Held as std::string because some entries are joined at run time; views of those temporaries
    // would dangle. The heading is followed by a newline, so a longer title doesn't match.
    const std::vector<std::string> required{
        std::string(p.heading) + "\n",
        "## Context",
        "CLAUDE.md",
        ".quorvel/project.md",
        "## Project Memory",
        "ERR_TASKMD_STRUCTURE:",
        "## Capturing Adjacent Work",
        "quorvel_propose_backlog_items",
        "`origin`: \"task\"",
        "`agent`: \"" + std::string(p.name) + "\"",
        "`stage`: \"" + std::string(p.stage) + "\"",
        "## Memory Feedback (Optional)",
        "quorvel_memory_feedback",
        "`entry_id`",
        "`helpful`, `noise` or `misleading`",
        "## Rules",
        "### Operating Principles",
        "Think before writing",
        "Simplicity first",
        "Surgical changes",
        "Verify against goals",
        "No emoji and no exclamation marks",
        "quorvel_log_decision",
        "quorvel_request_review",
    };
    for (const auto& needle : required) {
      // Expectations rather than assertions, so one run lists everything a prompt lacks.
      EXPECT_NE(text.find(needle), std::string_view::npos) << "missing: " << needle;
    }
    // Role customisations are offered to every stage agent but the product manager.
    std::string customisation = ".quorvel/agents/" + std::string(p.name) + ".md` if present";
    // Compares two truths, so it works both ways: the path must be present for five of the prompts
    // and absent for the product manager.
    EXPECT_EQ(text.find(customisation) != std::string_view::npos, p.name != "product-manager");
  }
}

// The texts one prompt has to contain, in any order and at any place. The views point to string
// literals, which live as long as the program.
struct ContractCase {
  std::string_view name;
  std::vector<std::string_view> required;
};

// The literals are matched byte for byte, including backticks, quotes, case and line breaks. A
// tool, argument or heading renamed in a prompt has to be renamed in its row, and the part of the
// system that relies on it has to agree.
TEST(AgentPromptContracts, EachPromptKeepsItsToolsAndLiterals) {
  const std::vector<ContractCase> cases{
      {"product-manager",
       {"quorvel_update_scope", "`content`", "`change_summary`", "`revision`", "quorvel_set_workflow",
        "`trivial`, `standard` or `full`", "`config-change`, `bug-fix`, `backend-feature`, `refactor`, `full-feature`, `ui-polish`",
        "`stages`", "`rationale`", "quorvel_report_blocker", "quorvel_fetch_external_issue", "plan mode",
        "`start`", "`approve_initial`", "`continue`", "## Approved Intent Check", "## Current Scope",
        "## Pending Feedback to Apply", "## Mode: Autonomous", "## Story Brief", "## What We're Building",
        "## Expected Outcome", "## Out of Scope", "## Phase Outcomes", "## Scope Summary", "## Requirements",
        "## Acceptance Criteria", "## Implementation Phases", "## Edge Cases", "## Technical Notes",
        "### Phase 1: {Title}", "**Scope:**", "**Files:**", "**Verification:**", "**Estimated effort:**",
        "totalPhases", "Do not exit on your own"}},
      {"architect",
       {"## Pass 1 of 2: Decisions", "## Pass 2 of 2: Full Architecture", "## Approved Decisions",
        "## Mode: Autonomous", "## Pending Feedback to Apply", "quorvel_update_architecture_intel", "`pass`",
        "`payload`", "`change_summary`", "`revision`", "`pass` = \"decisions\"", "`pass` = \"full\"",
        "{\"decisions\": []}", "`files`, `modules`, `functions`, `reusable`, `changes`", "`label`", "`items`",
        "`Small`, `Medium` or `Large`", "phase_count_mismatch", "quorvel_flag_scope_change", "`files_affected`",
        "quorvel_validate_mermaid_diagram", "`source`", "`diagram`", "VALID", "INVALID", "COULD-NOT-VALIDATE",
        "\"AD-{N}:\"", "**Verification:**", "Never use the generic stage-content tool",
        "## Architecture Complete: {task-id}"}},
      {"designer",
       {".quorvel/design-system/design-system.md", ".quorvel/design-system/design-tokens.json", "symbolic link",
        "quorvel_update_stage_content", "`stage` = \"design\"", "`revision` = 1", "## UX Description",
        "**Problem:**", "**What the user experiences:**", "**Information hierarchy:**", "**User flows:**",
        "**States and edge cases:**", "## Mockup Reference", ".quorvel/tasks/{task-id}/mockup-{slug}-v{n}.html",
        "no scripts", "960 to 1280 pixels", "Never overwrite", "| Element | Asset file | Notes |",
        "\"Build target.\" or \"Recommended.\"", "`mockup:{filename}:{x},{y}`", "quorvel_revision_complete",
        "## Design Complete: {task-id}"}},
      {"implementer",
       {"200 turns", "Current phase: N of M", "quorvel_report_progress", "`percentage` = 0",
        "\"Starting phase {N}: {title}\"", "`percentage` = 20", "\"Implementing core changes\"",
        "`percentage` = 60", "\"Running verification checks\"", "`percentage` = 80",
        "\"Running full check suite\"", "`percentage` = 100",
        "\"Phase {N} implementation complete — awaiting approval\"", "quorvel_report_test_results", "`passed`",
        "`failed`", "`skipped`", "`details`", "quorvel_update_stage_content", "`stage` = \"implementation\"",
        "`revision` = N", "quorvel_phase_complete", "`artifacts_created`", "quorvel_submit_manual_tests",
        "3 to 8 objects {`description`}", "backticks", "`phase_title`", "quorvel_request_phase_approval",
        "feat({task-id}): phase {N} — {phase title}", "quorvel_update_scope", "quorvel_amend_phase_plan",
        "`add`, `replace` or `remove`", "`phase_number`", "`phase_content`", "`builder_request_quote`",
        "quorvel_work_resumed", "`note`", "fix({task-id}): apply revision — {short summary}",
        "quorvel_revision_complete", "## Loop-Back Pass", "fix({task-id}): loop-back — {short summary}",
        "quorvel_merge_conflict_resolved", "## Worktree Sync Status", "\"STOP.\"",
        "merge: resolve conflict with <base>", "quorvel_sync_worktree", "## Worktree Drift Recovery Pass",
        "quorvel_resolve_worktree_drift", "`sweep`", "`revert`", "`action`",
        "chore({task-id}): sweep pending work before review", "## Mode: Autonomous Implementation",
        "steps 1 to 16", "Skip step 17", "16b"}},
      {"reviewer",
       {"quorvel_submit_review", "quorvel_loop_back_to_implementation", "`reason`", "`detail`",
        "\"Review verdict: APPROVE\"", "\"Review verdict: REQUEST CHANGES\"", "`verdict`: \"approve\" or \"request_changes\"",
        "`files_reviewed_count`", "`phases_reviewed_count`", "`automated_checks`", "`result` (`pass` or `fail`)",
        "`acceptance_criteria`", "`ac_id`", "`evidence`", "`headline_findings`", "at most 5",
        "`critical`, `recommended` or `optional`", "`source_ref`", "`required_changes`",
        "`severity_group` (`blocking` or `recommended`)", "Must be non-empty for \"request_changes\"",
        "`code_quality_findings`", "`security_findings`", "`critical`, `warning` or `info`", "`decisions`",
        "`change_annotations`", "at most 100", "quorvel_report_test_results", "quorvel_revision_complete",
        "## Mode: Autonomous", "## Review: {task-id}"}},
      {"release-manager",
       {"This task has no approved review. Run the review stage first, then advance to release.",
        "\"build failed after verification\"", "\"push rejected\"", "\"post-merge test failed\"",
        "\"pull request not opened\"", "quorvel_loop_back_to_implementation", "production build",
        ".quorvel/tasks/{task-id}/", "`git add -A`", "## Completion Mode", "feature/{task-id}", "`pr_url`",
        "`pr_base_branch`", "reuse its URL", "quorvel_update_stage_content", "`stage` = \"release\"",
        "`revision` = 1", "## Release Notes", "## Verification", "\"Release complete — task done\"",
        "## Release: {task-id}"}},
      {"refactor-reviewer",
       {"Naming", "Dead code", "Duplicate logic", "Missing abstractions", "Over-engineering", "Test quality",
        "added or modified lines", "CRITICAL", "WARNING", "INFO", "quorvel_update_stage_content",
        "`stage` = \"review\"", "### Code Quality (Refactor Review)", "Read-only"}},
      {"security-reviewer",
       {"Command injection", "Path traversal", "Cross-site scripting", "Data exposure", "Unsafe deserialisation",
        "Authentication and authorisation boundaries", "web view", "CRITICAL", "WARNING", "INFO",
        "quorvel_update_stage_content", "`stage` = \"review\"", "### Security Assessment (Security Review)",
        "Read-only"}},
      {"design-system-extractor",
       {".quorvel/design-system/design-system.md", ".quorvel/design-system/design-tokens.json", "exactly two files",
        "## Overview", "## Colors", "## Typography", "## Spacing", "## Layout", "## Borders and Shadows",
        "## Components", "## Conventions", "\"meta\"", "\"generator\"", "\"source\"", "\"extractedAt\"",
        "\"colors\"", "\"typography\"", "\"fontFamilies\"", "\"fontSizes\"", "\"fontWeights\"", "\"lineHeights\"",
        "\"letterSpacing\"", "\"spacing\"", "\"breakpoints\"", "\"shadows\"", "\"borders\"", "\"radii\"",
        "\"zIndex\"", "{\"value\", \"type\"}", "no MCP tool"}},
      {"project-profile-extractor",
       {".quorvel/project.md", ".quorvel/project-profile/starter-tasks.json", "exactly two files",
        "100 file reads", "quorvel:\n  version: 1\n  generated_at: \"", "  updated_at: \"", "  source: extracted\n",
        "# Project Profile", "## Overview", "## Stack", "## Conventions", "## File Structure",
        "## Key Dependencies", "### Frontend", "### Backend", "## Build Commands", "## Project-Specific Notes",
        "\"tasks\"", "\"title\"", "\"brief\"", "\"type\"", "\"area\"", "exactly three", "`task`, `bug` or `improvement`",
        "Never a path under `.quorvel/`", "no MCP tool"}},
      {"backlog-groomer",
       {"`item_id`", "## Project facts", "quorvel_list_backlog_candidates", "without `query`",
        "at most three more times", "4 to 10 words", "`task`, `bug`", "`improvement`", "`epic`", "`module`",
        "`xs`, `s`, `m`, `l` or `xl`", "0 to 4 lowercase words", "quorvel_update_backlog_item",
        "exactly once", "null", "`[]`", "`duplicate_of`", "quorvel_complete_grooming", "one-sentence `summary`"}},
      {"chat",
       {"plan mode", "Never leave plan mode", "plan file", "sub-agents", "## Chat Session", "`chat_id`",
        "## First Turn", "two sentences", "quorvel_set_chat_title", "at most 60 characters",
        "quorvel_record_insight", "`decision`", "`finding`", "`proposed_action`", "`bug`",
        "at most 120 characters", "at most 2000 characters", "`file_refs`", "quorvel_propose_backlog_items",
        "`origin`: \"chat\"", "`chat_session_id`", "`agent`: \"chat agent\"", "`reason`", "grouped by `epic`",
        "Create task button of the Insights panel", "quorvel_create_task", "quorvel_fetch_external_issue"}},
      {"memory-consolidator",
       {"| 0.9 |", "| 0.7 |", "| 0.6 |", "| 0.5 |", "| 0.4 |", "below 0.4", "`scope_change_flagged`",
        "`stage_looped_back`", "`helpfulCount`", "`noiseCount`", "`misleadingCount`", "at most 1.0",
        "importance - 0.1", "below 0.3", "45 or more", "55 or more", "quorvel_remember", "`update_id`",
        "`supersedes`", "`archive_id`", "`tech-stack`, `convention`, `pattern`", "`preference`, `correction`",
        "`mistake`, `anti-pattern`", "quorvel_consolidation_complete", "`memories_created`", "`memories_updated`",
        "`memories_archived`", "## Memory Consolidation: {task-id}"}},
  };
  // Forces a new prompt to get a row of its own: adding one to the embedded table without
  // extending this list fails before any text is searched.
  ASSERT_EQ(cases.size(), embedded_agent_prompts().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view text = prompt(c.name);
    // A misspelt name gives an empty text. Stopping here reports that once instead of listing each
    // literal as missing.
    ASSERT_FALSE(text.empty());
    for (auto needle : c.required) {
      EXPECT_NE(text.find(needle), std::string_view::npos) << "missing: " << needle;
    }
  }
}

// Searching for the shared prefix of the tool names covers tools added later too, with no list to
// maintain.
TEST(AgentPromptContracts, HeadlessExtractorsUseNoTools) {
  for (std::string_view name : {"design-system-extractor", "project-profile-extractor"}) {
    EXPECT_EQ(prompt(name).find("quorvel_"), std::string_view::npos) << name;
  }
}

TEST(AgentPromptContracts, ExtractorsNeverReproduceTheDefaultMarkers) {
  // The marker lines are how the system tells an untouched template from an extracted file; the
  // prompts quote them only to forbid them, never as part of a template to copy.
  for (auto [name, marker] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"design-system-extractor", "\"> This is a default template.\""},
           {"project-profile-extractor", "\"> This is a default project profile.\""}}) {
    std::string_view text = prompt(name);
    // The marker includes its surrounding quotation marks, so what is found is the quoted mention
    // and not a bare template line.
    auto first = text.find(marker);
    ASSERT_NE(first, std::string_view::npos) << name;
    // Searching again from one byte past the first match must find nothing; with the assertion
    // above this means exactly one occurrence.
    EXPECT_EQ(text.find(marker, first + 1), std::string_view::npos) << name;
  }
}

// Looks at raw bytes instead of decoding the text, which is enough because a UTF-8 lead byte never
// has the same value as a continuation byte.
TEST(AgentPromptContracts, TextsCarryNoEmojiOrExclamationMarks) {
  for (const auto& p : embedded_agent_prompts()) {
    SCOPED_TRACE(p.key);
    EXPECT_EQ(p.text.find('!'), std::string_view::npos);
    for (std::size_t i = 0; i < p.text.size(); ++i) {
      // Where plain char is signed, bytes from 0x80 up would be negative and slip under the 0xF0
      // limit, so they are converted before comparing.
      auto b = static_cast<unsigned char>(p.text[i]);
      // Four-byte UTF-8 sequences (the emoji planes) and U+2600..U+27BF (E2 98 80 .. E2 9E BF).
      EXPECT_LT(b, 0xF0) << "offset " << i;
      // The bound on i guards the read of the following byte when 0xE2 is the last one in the
      // text.
      if (b == 0xE2 && i + 1 < p.text.size()) {
        auto b1 = static_cast<unsigned char>(p.text[i + 1]);
        // The second byte decides by itself, since 98 to 9E covers the whole range. An em dash, E2
        // 80 94, passes, as it has to: the implementer prompt is required to contain some.
        EXPECT_FALSE(b1 >= 0x98 && b1 <= 0x9E) << "offset " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
