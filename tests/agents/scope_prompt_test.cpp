/*
 * Checks the kickoff prompt assembled for the scope stage, and the pass name derived from a task's
 * events. The prompt tests write a task, and sometimes a state record, into a repository, then
 * look for long literal stretches of the result, so headings, blank lines and the order of
 * neighbouring sections are pinned together. What a test writes stays in place for its later
 * calls. The last test needs no repository and hands event lists straight to the function.
 */
#include "agents/scope_prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/prompt_fixture.hpp"

namespace quorvel::agents {
namespace {

using nlohmann::json;
using agents::prompt_testing::PromptRepo;
using agents::prompt_testing::state_record;

class ScopePrompt : public PromptRepo {
 protected:
  // A failed assembly is recorded without ending the test and yields an empty string: checks that
  // expect some text then fail too, while checks that expect its absence pass.
  std::string kickoff(const std::string& mode) {
    auto prompts = assemble_scope_context(repo(), agents::prompt_testing::kPromptTaskId, mode);
    EXPECT_TRUE(prompts.has_value()) << prompts.error();
    return prompts ? prompts->kickoff_prompt : std::string();
  }
};

// Three spaces and a newline count as a blank brief, so no brief heading appears and the body is
// shown as written, spaces included. Only the title moves, into the Task heading.
TEST_F(ScopePrompt, BlankStoryBriefShowsTheBodyWithoutItsTitle) {
  write_task("# Export CSV\n\n## Story Brief\n   \n\n## Notes\nKeep it small.\n");
  const std::string text = kickoff("start");
  EXPECT_EQ(text.find("## Builder's Brief"), std::string::npos);
  EXPECT_NE(text.find("## Task: Export CSV\n\n## Story Brief\n   \n\n## Notes\nKeep it small.\n\n## Workflow\n"),
            std::string::npos);
}

TEST_F(ScopePrompt, EmptyTaskWithoutBriefAsksForScopeFromTheTitle) {
  write_task("# Only a title\n\n");
  const std::string text = kickoff("start");
  EXPECT_NE(text.find("## Task: Only a title\n\nNew task. Generate scope from the title and project context.\n\n"
                      "## Workflow\n\nYou MUST follow this exact sequence:\n\n1. Push Intent Check"),
            std::string::npos);
}

TEST_F(ScopePrompt, ImportedIssueAddsTheFetchStepBeforeStepOne) {
  write_task("# Imported\n\n## Story Brief\n**Imported Issue**\nsource_system: linear\n");
  const std::string interactive = kickoff("start");
  EXPECT_NE(interactive.find("## Builder's Brief\n**Imported Issue**\nsource_system: linear\n\n"
                             "Use this as your primary input for scoping."),
            std::string::npos);
  // Matching through "1. Push Intent Check" proves that the fetch text stands directly before step
  // one.
  EXPECT_NE(interactive.find("c. **If both fail** → ask the builder to provide the issue details.\n"
                             "After fetching, check if the issue is relevant to this project (compare against the "
                             "project profile). If clearly unrelated, ask the builder before proceeding.\n"
                             "1. Push Intent Check"),
            std::string::npos);
  // This mode has no builder to ask, so the last fallback and step one both differ.
  const std::string single = kickoff("autonomous");
  EXPECT_NE(single.find("c. **If both fail** → proceed with best-effort scoping from the available context.\n"
                        "1. Explore the codebase"),
            std::string::npos);
  EXPECT_NE(single.find("produce the complete scope autonomously.\n\n## First Action on Resume"), std::string::npos);
  EXPECT_EQ(single.find("The same rule applies later"), std::string::npos);
}

TEST_F(ScopePrompt, FollowUpModesShowTheScopeAndWhatToDoNext) {
  write_task("# T\n\nIntent: export.\n");
  const std::string approved = kickoff("approve_initial");
  EXPECT_NE(approved.find("## Approved Intent Check\n# T\n\nIntent: export.\n\nThe builder has approved your initial "
                          "intent check."),
            std::string::npos);

  // Feedback with no stage_work_complete event after it still waits to be applied. Once that event
  // follows, as below, the same mode shows the general refinement text instead.
  write_state(state_record(json::array({{{"type", "changes_requested"}, {"feedback", "Drop PDF."}}})));
  const std::string pending = kickoff("continue");
  EXPECT_NE(pending.find("## Current Scope\n# T\n\nIntent: export.\n\n## Pending Feedback to Apply\nDrop PDF.\n\n"
                         "Apply this feedback now"),
            std::string::npos);
  EXPECT_EQ(pending.find("The builder wants to refine it."), std::string::npos);

  write_state(state_record(json::array({{{"type", "changes_requested"}, {"feedback", "x"}}, {{"type", "stage_work_complete"}}})));
  EXPECT_NE(kickoff("continue").find("The scope above was previously generated. The builder wants to refine it."),
            std::string::npos);
}

TEST_F(ScopePrompt, ParentBlockForAFollowUp) {
  write_task("# Child\n");
  write_state(state_record(json::array(), {{"followsFrom", "task-gone-01"}}));
  EXPECT_NE(kickoff("start").find("## Parent Task Context\n(parent task `task-gone-01` no longer exists)\n\n## Task: Child"),
            std::string::npos);
  // A recorded parent that is not a task id never leads outside the task folder.
  write_state(state_record(json::array(), {{"followsFrom", "../../.."}}));
  EXPECT_NE(kickoff("start").find("(parent task `../../..` no longer exists)"), std::string::npos);
  // A parent whose files cannot be read is named by its id.
  std::filesystem::create_directories(task_dir("task-parent-01"));
  // An empty folder is enough to count as an existing parent, so the full introduction replaces
  // the one-line notice.
  EXPECT_EQ(build_parent_task_context_section(repo(), "task-parent-01"),
            "## Parent Task Context\n\nThis task is a follow-up to `task-parent-01` — \"task-parent-01\". The original "
            "task is already completed; the sections below summarise what was built so you can scope the new increment "
            "without restarting from scratch.\n\n**Parent title:** task-parent-01");
}

TEST_F(ScopePrompt, ParentBlockIsCutToEightThousandCharacters) {
  const std::string parent = "task-parent-01";
  std::filesystem::create_directories(task_dir(parent));
  // Taken before the parent has a task file, so the title falls back to the id. The tasks written
  // below use that id as their title, which keeps this text an exact prefix of the longer blocks.
  const std::string base = build_parent_task_context_section(repo(), parent);
  const std::string brief_head = "\n\n### Parent Story Brief\n";
  const std::string note = "\n\n... (truncated, see task-parent-01/task.md for full content)";
  // Multi-byte characters: the limit counts characters, not bytes.
  auto with_brief_chars = [&](std::size_t chars) {
    std::string brief;
    // Alternating two-byte and one-byte characters makes the byte length half as large again as
    // the character count, so a limit on bytes would cut the exact case too.
    for (std::size_t i = 0; i < chars; ++i) brief += (i % 2 == 0) ? "é" : "x";
    write_task("# " + parent + "\n\n## Story Brief\n" + brief + "\n", parent);
    return build_parent_task_context_section(repo(), parent);
  };
  auto chars = [](const std::string& s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts "é" (C3 A9) once.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  // Everything around the brief, in characters. A brief of 8000 - fixed makes a block of exactly
  // 8000, which must stay whole.
  const std::size_t fixed = chars(base) + chars(brief_head);
  const std::string exact = with_brief_chars(8000 - fixed);
  EXPECT_EQ(chars(exact), 8000u);
  EXPECT_EQ(exact.find("truncated"), std::string::npos);
  // Uncut, this block would have 9000 characters. It comes out at 8000 with the note at its end,
  // so the note's own length counts towards the limit.
  const std::string cut = with_brief_chars(9000 - fixed);
  EXPECT_EQ(chars(cut), 8000u);
  EXPECT_TRUE(cut.ends_with(note));
  EXPECT_TRUE(cut.starts_with(base));
}

// A scope start in mode "continue" does not decide, so the first case falls back to the earlier
// start and gives "initial". Starts of other stages are passed over, and a start without a mode
// names no pass.
TEST(ScopePass, LatestDecidingScopeStartNamesThePass) {
  auto start = [](const char* stage, const char* mode) {
    return json{{"type", "stage_agent_started"}, {"stage", stage}, {"mode", mode}};
  };
  struct Case {
    const char* name;
    json events;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"start then continue", json::array({start("scope", "start"), start("scope", "continue")}), "initial"},
      {"approve_initial then design", json::array({start("scope", "approve_initial"), start("design", "start")}), "full"},
      {"autonomous", json::array({start("scope", "autonomous")}), "full"},
      {"no scope start", json::array({start("design", "start"), {{"type", "x"}}}), std::nullopt},
      {"mode missing", json::array({{{"type", "stage_agent_started"}, {"stage", "scope"}}}), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scope_pass_from_events(tasks::EventList(c.events.begin(), c.events.end())), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvel::agents
