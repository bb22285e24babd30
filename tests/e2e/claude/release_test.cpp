// Review, release and completion with the real agent CLI: the reviewer reads the work and
// submits its review through our tool, the builder approves it; the release agent pushes the
// feature branch with the CLI's own shell tool and hands over; completing the task squashes the
// work onto the base branch and removes the worktree and the feature branch.

#include <gtest/gtest.h>

#include "e2e/claude/agent_cli_fixture.hpp"
#include "worktree/paths.hpp"

namespace quorvel::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ReviewAndRelease : public AgentCliFixture {};

json approving_review(const std::string& task_id) {
  return {{"task_id", task_id},
          {"revision", 1},
          {"verdict", "approve"},
          {"summary", "The CSV writer does what the scope asks."},
          {"files_reviewed_count", 1},
          {"phases_reviewed_count", 1},
          {"automated_checks", {{{"name", "Unit tests"}, {"result", "pass"}, {"detail", "3 passed"}}}},
          {"acceptance_criteria",
           {{{"ac_id", "AC-1"}, {"text", "Tide rows become CSV lines"}, {"status", "pass"}, {"evidence", "tide_csv.py:1"}}}}};
}

TEST_F(ReviewAndRelease, TheReviewIsSubmittedAndApprovedAndCompletionSquashesOntoTheBase) {
  // The implementer's and reviewer's hand-over tools come with the agent workflow tools.
  for (const char* tool : {"quorvel_report_progress", "quorvel_phase_complete", "quorvel_request_phase_approval", "quorvel_request_review"})
    if (!tool_routed(tool)) GTEST_SKIP() << tool << " is not answered by the MCP server yet";
  const std::string id = scoped_task("Export tide tables", kOnePhaseScope);
  move_to_implementation(id);
  run_implementer(id);
  step("approve_phase", {{"id", id}, {"phase", 0}, {"checkedIndices", {0}}});
  step("approve_stage", {{"id", id}, {"stage", "implementation"}});
  step("update_stage", {{"id", id}, {"stage", "review"}});
  const fs::path wt = worktree(id);
  const std::string branch = worktree::feature_branch_for(id);

  // The reviewer.
  append_turns(json::array({
      builtin_turn("Reading the change.", "Read", {{"file_path", (wt / kWrittenFile).string()}}),
      tool_turn("", {{"quorvel_report_test_results", {{"task_id", id}, {"passed", 3}, {"failed", 0}}}}),
      tool_turn("", {{"quorvel_submit_review", approving_review(id)}}),
      tool_turn("", {{"quorvel_request_review", {{"task_id", id}, {"summary", "Review approves the change"}}}}),
      text_turn("The review is submitted."),
  }));
  const std::string reviewer = start_stage(id, "review");
  ASSERT_TRUE(wait_for_tool_result("Stage work complete signal recorded for review"));
  // The CLI's Read tool saw what the implementer wrote.
  bool read_back = false;
  for (const auto& r : tool_results()) read_back = read_back || r.find("def to_csv(rows):") != std::string::npos;
  EXPECT_TRUE(read_back);
  EXPECT_TRUE(wait_for_tool_result("Review submitted (revision 1): APPROVE: The CSV writer does what the scope asks."));

  const std::string md = task_md(id);
  EXPECT_NE(md.find("**Verdict:** APPROVE"), std::string::npos) << md;
  EXPECT_NE(md.find("| Unit tests |"), std::string::npos) << md;
  json state = state_json(id);
  EXPECT_EQ(state["reviewPayload"]["verdict"], "approve");
  EXPECT_EQ(state["stages"]["review"]["status"], "awaiting_approval");
  bool review_shown = false;
  for (const auto& e : emitted("mcp:stage-content-updated")) review_shown = review_shown || e["stage"] == "review";
  EXPECT_TRUE(review_shown);

  // The builder approves the review and moves on to release; the release agent pushes the
  // feature branch and hands over.
  json task = step("approve_stage", {{"id", id}, {"stage", "review"}});
  EXPECT_EQ(task["stages"]["review"]["status"], "approved");
  step("update_stage", {{"id", id}, {"stage", "release"}});
  append_turns(json::array({
      builtin_turn("Pushing the feature branch.", "Bash",
                   {{"command", "git push -q -u origin HEAD"}, {"description", "Push the feature branch"}}),
      tool_turn("", {{"quorvel_request_review", {{"task_id", id}, {"summary", "Ready to merge"}}}}),
      text_turn("Ready to merge."),
  }));
  const std::string releaser = start_stage(id, "release");
  ASSERT_TRUE(wait_for_tool_result("Stage work complete signal recorded for release"));
  EXPECT_FALSE(running_pid(reviewer));
  EXPECT_EQ(git(origin(), "rev-parse --verify refs/heads/" + branch), git(wt, "rev-parse HEAD"));
  task = step("approve_stage", {{"id", id}, {"stage", "release"}});
  EXPECT_EQ(task["stages"]["release"]["status"], "approved");

  // Completion: one squash commit on the base branch holds the work; the worktree, the local and
  // the remote feature branch are gone; the release agent is stopped.
  const std::string base_before = git(repo(), "rev-parse main");
  task = step("complete_task", {{"id", id}});
  EXPECT_EQ(task["status"], "completed");
  EXPECT_FALSE(running_pid(releaser));
  EXPECT_EQ(git(repo(), "rev-parse main~1"), base_before);
  EXPECT_NE(git(repo(), "show --name-only --format= main").find(kWrittenFile), std::string::npos);
  EXPECT_EQ(git(repo(), "show main:" + kWrittenFile) + "\n", kWrittenContent);
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(git(repo(), "branch --list " + branch), "");
  EXPECT_EQ(git(repo(), "worktree list --porcelain").find(".quorvel-worktrees"), std::string::npos);
  EXPECT_EQ(git(origin(), "branch --list " + branch), "");
  state = state_json(id);
  EXPECT_EQ(state["status"], "completed");
  ASSERT_EQ(events_of_type(id, "worktree_merged").size(), 1u);
  // The task's own record is folded into that one commit.
  EXPECT_EQ(git(repo(), "log -1 --format=%s main"), "Complete task " + id);
  EXPECT_NE(git(repo(), "show --name-only --format= main").find(".quorvel/tasks/" + id + "/task.md"), std::string::npos);
  EXPECT_EQ(events_of_type(id, "task_completed").size(), 1u);
  EXPECT_EQ(emitted("quorvel:base-branch-advanced").size(), 1u);
  EXPECT_TRUE(wait_until("every agent to stop", [&] { return registry_empty(); }));
}

}  // namespace
}  // namespace quorvel::e2e
