/*
 * Checks the whole kickoff prompt that is assembled for a stage: which sections appear, in what
 * order, and how missing or malformed task files are handled. Each test writes the task and state
 * files it needs into the fixture's repository, assembles the prompt through kickoff and searches
 * the resulting text. The wording of single sections is mostly left alone here, the point being
 * how they are chosen and joined.
 */
#include "agents/stage_prompt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agents/prompt_fixture.hpp"

namespace quorvel::agents {
namespace {

using nlohmann::json;
using agents::prompt_testing::PromptRepo;
using agents::prompt_testing::state_record;

class StagePrompt : public PromptRepo {
 protected:
  // On failure this records the error and returns an empty string, so the test runs on and its
  // searches simply find nothing. The error is only read when the expectation fails.
  std::string kickoff(const std::string& stage, const std::string& mode = "start") {
    auto prompts = assemble_stage_context(repo(), agents::prompt_testing::kPromptTaskId, stage, mode);
    EXPECT_TRUE(prompts.has_value()) << prompts.error();
    return prompts ? prompts->kickoff_prompt : std::string();
  }
  static bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }
  // A text that is not found gives npos, the largest value, so the left side of each EXPECT_LT
  // below must be present to pass.
  static std::size_t at(const std::string& text, const std::string& needle) { return text.find(needle); }
};

// The lookup is case-sensitive: "Review" is an unknown stage although "review" exists.
TEST_F(StagePrompt, StageNamesAreExact) {
  write_task("# T\n");
  EXPECT_EQ(assemble_stage_context(repo(), agents::prompt_testing::kPromptTaskId, "Review", "start").error(),
            "No agent mapping for stage: Review");
}

TEST_F(StagePrompt, MissingFilesOnlyThinThePrompt) {
  // No task.md: the id is the title; no state.json: phase 1 of 1 and an empty state block.
  const std::string text = kickoff("implementation");
  EXPECT_TRUE(text.starts_with("## Task: task-prompt-01\n\n## Phase Context\n\nCurrent phase: 1 of 1\n\n"
                               "## State (state.json)\n```json\n\n```\n\n## Phase Completion Reminder"));
  EXPECT_FALSE(has(text, "## Task Body"));
  EXPECT_FALSE(has(text, "## Worktree Sync Status"));
  // A task.md that exists but has broken front matter is an error, unlike a missing one, which
  // only shortens the prompt.
  write_repo_file(".quorvel/tasks/task-prompt-01/task.md", "---\nquorvel: [\n---\n");
  EXPECT_FALSE(assemble_stage_context(repo(), agents::prompt_testing::kPromptTaskId, "design", "start").has_value());
}

TEST_F(StagePrompt, ImplementationShowsTheNextPhaseOfTheTotal) {
  write_task("# T\n");
  // The stored phase counts the finished ones, so 2 of 4 is shown as phase 3.
  write_state(state_record(json::array(), {{"phase", 2}, {"totalPhases", 4}}));
  EXPECT_TRUE(has(kickoff("implementation"), "## Phase Context\n\nCurrent phase: 3 of 4\n\n## State (state.json)\n```json\n{"));
}

TEST_F(StagePrompt, ReopenedTaskComesFirstAndModesChooseTheTrailers) {
  write_task("# T\n");
  // Both events would open a section of their own, but only the latest counts: the reopening hides
  // the loop-back before it.
  write_state(state_record(json::array({{{"type", "stage_looped_back"}}, {{"type", "task_reopened"}, {"instructions", "go"}}})));
  const std::string text = kickoff("implementation");
  EXPECT_TRUE(text.starts_with("## Re-Opened Task\n\n"));
  EXPECT_FALSE(has(text, "## Loop-Back Pass"));
  EXPECT_LT(at(text, "## State (state.json)"), at(text, "## Phase Completion Reminder"));
  EXPECT_LT(at(text, "## Phase Completion Reminder"), at(text, "## First Action on Resume"));

  // The autonomous text takes the place of the phase reminder and closes the prompt, after the
  // note on the tools.
  const std::string autonomous = kickoff("implementation", "autonomous");
  EXPECT_FALSE(has(autonomous, "## Phase Completion Reminder"));
  EXPECT_LT(at(autonomous, "## quorvel Tools Are Always Available"), at(autonomous, "## Mode: Autonomous Implementation"));
  EXPECT_TRUE(autonomous.ends_with("After the final phase, call quorvel_request_review with a summary of all phases "
                                   "completed, then exit."));
  const std::string design = kickoff("design", "autonomous");
  EXPECT_TRUE(has(design, "## quorvel Tools Are Always Available"));
  EXPECT_TRUE(design.ends_with("If changes are requested, revise and resubmit. Exit only after approval."));
  EXPECT_FALSE(has(kickoff("review"), "## Mode: Autonomous"));
}

TEST_F(StagePrompt, WorktreeBlockSitsAfterTheStateBlock) {
  write_task("# T\n");
  // The worktree directory does not exist, so the conflict event alone has to bring up the
  // sections. It carries no message, which gives the "(no message captured)" below.
  write_state(state_record(
      json::array({{{"type", "worktree_sync_conflict"}, {"base_branch", "main"}, {"timestamp", "T"}}}),
      {{"worktreePath", (repo() / "no-such-worktree").string()}}));
  const std::string review = kickoff("review");
  EXPECT_LT(at(review, "## Task State (state.json)"), at(review, "## Worktree Sync Status"));
  EXPECT_TRUE(has(review, "Conflict detail (for context):\n```\n(no message captured)\n```"));
  // Implementation gets the conflict as a gate to clear first and not as a status section, so it
  // is told of it once.
  const std::string implementation = kickoff("implementation");
  EXPECT_TRUE(has(implementation, "## Step 0: Pre-Phase Merge-Conflict Gate"));
  EXPECT_FALSE(has(implementation, "## Worktree Sync Status"));
  const std::string scope = kickoff("scope");
  EXPECT_TRUE(has(scope, "not an error to act on.\n\n## Worktree Sync Status\n\nThe worktree could not be auto-merged"));
}

}  // namespace
}  // namespace quorvel::agents
