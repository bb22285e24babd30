/*
 * Checks the kickoff prompt assembled for the architecture stage: which of the two passes it asks
 * for, and which sections it carries. A test writes a task file and a state record through the
 * fixture, then calls `kickoff`, which assembles the prompt afresh, so later writes in the same
 * test change the next answer. The checks look for exact substrings, so blank lines and section
 * order are part of what is tested.
 */
#include "agents/architecture_prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/prompt_fixture.hpp"

namespace quorvel::agents {
namespace {

using nlohmann::json;
using agents::prompt_testing::PromptRepo;
using agents::prompt_testing::state_record;

constexpr const char* kDecisionsPass = "## Pass 1 of 2: Decisions";
constexpr const char* kFullPass = "## Pass 2 of 2: Full Architecture";

json arch_start(const char* mode) { return {{"type", "stage_agent_started"}, {"stage", "architecture"}, {"mode", mode}}; }

class ArchitecturePrompt : public PromptRepo {
 protected:
  // A failed assembly is recorded here and yields an empty string. Checks that a text is absent
  // would pass on that string, so this expectation is what makes such a test fail.
  std::string kickoff(const std::string& mode, const std::optional<std::string>& block = std::nullopt) {
    auto prompts = assemble_architecture_context(repo(), agents::prompt_testing::kPromptTaskId, mode, block);
    EXPECT_TRUE(prompts.has_value()) << prompts.error();
    return prompts ? prompts->kickoff_prompt : std::string();
  }
  static bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }
};

TEST_F(ArchitecturePrompt, ContinueFollowsTheLatestPassOrTheExistingArchitecture) {
  write_task("# T\n\n## Architecture\nPlan\n### Implementation Phases\n1. One\n");
  // The newest start, "continue", names no pass itself, so the search goes back to "start" and
  // gives the decisions pass. The older "autonomous" must not win, nor the phases heading in the
  // task, which would both give the full pass.
  write_state(state_record(json::array({arch_start("autonomous"), arch_start("start"), arch_start("continue")})));
  std::string text = kickoff("continue");
  EXPECT_TRUE(has(text, kDecisionsPass));
  EXPECT_FALSE(has(text, kFullPass));
  EXPECT_TRUE(has(text, "## Current Architecture\nPlan\n### Implementation Phases\n1. One\n\n" + std::string(kDecisionsPass)));

  // With no start events passed in, the architecture text decides: an "Implementation Phases"
  // heading means the full pass, and a plan without it the decisions pass.
  write_state(state_record());
  EXPECT_TRUE(has(kickoff("continue"), kFullPass));
  write_task("# T\n\n## Architecture\nPlan only\n");
  EXPECT_TRUE(has(kickoff("continue"), kDecisionsPass));
  // A task without a state file still gets a prompt, chosen by the same look at its architecture.
  std::filesystem::remove(task_dir() / "state.json");
  EXPECT_TRUE(has(kickoff("continue"), kDecisionsPass));
}

TEST_F(ArchitecturePrompt, PendingFeedbackOnlyWhenContinuing) {
  write_task("# T\n");
  // The task has no architecture, so "(full)" in the expected text can come only from the
  // "approve_initial" start.
  write_state(state_record(json::array({arch_start("approve_initial"), {{"type", "changes_requested"}, {"feedback", "Use SQLite."}}})));
  EXPECT_TRUE(has(kickoff("continue"),
                  "## Pending Feedback to Apply\nUse SQLite.\n\nApply this feedback now within the CURRENT pass (full). "
                  "Do not switch passes."));
  // The feedback is still in the state record for these calls, so it is the mode that keeps it
  // out. The empty mode counts as a fresh start here.
  for (const char* mode : {"start", "approve_initial", "autonomous", ""}) EXPECT_FALSE(has(kickoff(mode), "Use SQLite.")) << mode;
}

TEST_F(ArchitecturePrompt, OtherModesPickTheirPass) {
  write_task("# T\n");
  EXPECT_TRUE(has(kickoff(""), kDecisionsPass));
  EXPECT_TRUE(has(kickoff("start"), kDecisionsPass));
  const std::string autonomous = kickoff("autonomous", "## Worktree Sync Status\n\nblock");
  EXPECT_TRUE(has(autonomous, "## Mode: Autonomous\n\nComplete the architecture in a single full pass without asking "
                              "questions or waiting for human input.\n\n" + std::string(kFullPass)));
  // The optional block must be the very end of the prompt, one blank line after the tool notes.
  EXPECT_TRUE(autonomous.ends_with("A \"No matching deferred tools found\" result for a `quorvel_*` name is expected, "
                                   "not an error to act on.\n\n## Worktree Sync Status\n\nblock"));
}

TEST_F(ArchitecturePrompt, ApproveInitialListsTheApprovedDecisions) {
  write_task("# T\n\n## Architecture\nEarlier notes\n");
  // Each decision takes another route to its text: "a" has its free text trimmed, "b" has no
  // answer and falls back to the recommended "Push", "c" uses zero-based index 1 for "JSON", and
  // "d" has a numeric title and index 9 in a list of one, so both its lines stay empty.
  const json intel{
      {"pass", "decisions"},
      {"decisions",
       json::array({{{"id", "a"}, {"what", " Storage? "}, {"options", json::array({{{"label", "Files"}}, {{"label", "DB"}}})}},
                    {{"id", "b"},
                     {"what", "Sync?"},
                     {"options", json::array({{{"label", "Pull"}}, {{"label", "Push"}, {"recommended", true}}})}},
                    {{"id", "c"}, {"what", "Format?"}, {"options", json::array({{{"label", "CSV"}}, {{"label", "JSON"}}})}},
                    {{"id", "d"}, {"what", 5}, {"options", json::array({{{"label", "X"}}})}}})},
      {"answers",
       {{"a", {{"kind", "freeform"}, {"text", "  Plain files  "}}},
        {"c", {{"kind", "option"}, {"optionIndex", 1}}},
        {"d", {{"kind", "option"}, {"optionIndex", 9}}}}}};
  write_state(state_record(json::array(), {{"architectureIntel", intel}}));
  EXPECT_TRUE(has(kickoff("approve_initial"),
                  "## Approved Decisions\n\n1. Storage?\n   Decision: Plain files\n\n2. Sync?\n   Decision: Push\n\n"
                  "3. Format?\n   Decision: JSON\n\n4. \n   Decision: \n\n\nThe builder has approved your first-pass "
                  "decisions (above)."));

  // An empty list from the decisions pass is an answer in itself, so the earlier notes do not
  // stand in for it.
  write_state(state_record(json::array(), {{"architectureIntel", {{"pass", "decisions"}, {"decisions", json::array()}}}}));
  EXPECT_TRUE(has(kickoff("approve_initial"),
                  "## Approved Decisions\n\n_The builder confirmed there are no open architecture decisions._\n\n\n"));

  // Intel of the full pass: the existing architecture stands in.
  write_state(state_record(json::array(), {{"architectureIntel", {{"pass", "full"}, {"decisions", json::array()}}}}));
  EXPECT_TRUE(has(kickoff("approve_initial"), "## Approved Decisions\nEarlier notes\n\nThe builder has approved"));

  // An architecture of blanks only counts as none, so the whole section is left out.
  write_task("# T\n\n## Architecture\n   \n");
  write_state(state_record());
  const std::string bare = kickoff("approve_initial");
  EXPECT_FALSE(has(bare, "## Approved Decisions"));
  EXPECT_TRUE(has(bare, "## Task Body\n# T\n\n## Architecture\n\nThe builder has approved your first-pass decisions"));
}

}  // namespace
}  // namespace quorvel::agents
