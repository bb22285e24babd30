// The implementation stage with the real agent CLI: the implementer writes a file in the task's
// worktree with the CLI's own Write tool, reports its progress and test results through our
// tools, completes its phase and asks for approval; the builder's approval commits the phase.

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/claude/agent_cli_fixture.hpp"

namespace quorvel::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ImplementationStage : public AgentCliFixture {};

TEST_F(ImplementationStage, TheImplementerWritesReportsAndAsksAndTheApprovalCommitsThePhase) {
  // The implementer's and reviewer's hand-over tools come with the agent workflow tools.
  for (const char* tool : {"quorvel_report_progress", "quorvel_phase_complete", "quorvel_request_phase_approval", "quorvel_request_review"})
    if (!tool_routed(tool)) GTEST_SKIP() << tool << " is not answered by the MCP server yet";
  const std::string id = scoped_task("Export tide tables", kOnePhaseScope);
  move_to_implementation(id);
  const std::string session = run_implementer(id);
  ASSERT_TRUE(wait_until("the implementer's last words",
                         [&] { return terminal_shows(session, "Phase 1 is ready for your approval."); }));

  // The implementer works in the task's worktree, not in the builder's checkout.
  const fs::path wt = worktree(id);
  EXPECT_EQ(testing::read_file(wt / kWrittenFile), kWrittenContent);
  EXPECT_FALSE(fs::exists(repo() / kWrittenFile));
  EXPECT_EQ(git(wt, "status --porcelain --untracked-files=all -- " + kWrittenFile), "?? " + kWrittenFile);

  // Each tool answered as a success, in the order the agent called them.
  const std::vector<std::string> results = tool_results();
  std::vector<std::string> expected = {"Phase 1 completed: Rows become CSV lines", "Phase 1 awaiting builder approval."};
  auto at = results.begin();
  for (const auto& want : expected) {
    at = std::find_if(at, results.end(), [&](const std::string& r) { return r.find(want) != std::string::npos; });
    EXPECT_NE(at, results.end()) << "missing or out of order: " << want;
  }
  for (const auto& r : results) EXPECT_EQ(r.find("rror"), std::string::npos) << r;

  // The record holds the whole report, the page heard it live.
  std::vector<std::string> reported;
  for (const auto& type : event_types(id))
    if (type == "progress_report" || type == "test_results" || type == "phase_completed" || type == "manual_tests" ||
        type == "phase_awaiting_approval")
      reported.push_back(type);
  EXPECT_EQ(reported, (std::vector<std::string>{"progress_report", "test_results", "phase_completed", "manual_tests",
                                                "phase_awaiting_approval"}));
  EXPECT_EQ(events_of_type(id, "test_results").at(0)["passed"], 3);
  EXPECT_EQ(events_of_type(id, "phase_awaiting_approval").at(0)["phase_title"], "CSV writer");
  for (const char* name : {"mcp:phase-complete", "mcp:phase-awaiting-approval"})
    EXPECT_EQ(emitted(name).size(), 1u) << name;

  // The builder approves: the phase's work is committed on the feature branch, the stage waits
  // for its own approval, and the implementer is stopped.
  const std::string before = git(wt, "rev-parse HEAD");
  const json task = step("approve_phase", {{"id", id}, {"phase", 0}, {"checkedIndices", {0}}});
  EXPECT_EQ(task["phase"], 1);
  EXPECT_EQ(task["stages"]["implementation"]["status"], "awaiting_approval");
  EXPECT_EQ(git(wt, "log -1 --format=%s"), "feat(" + id + "): phase 1 — CSV writer");
  EXPECT_EQ(git(wt, "rev-parse HEAD~1"), before);
  EXPECT_EQ(git(wt, "show --name-only --format= HEAD"), kWrittenFile);
  EXPECT_EQ(git(wt, "status --porcelain"), "");
  EXPECT_EQ(events_of_type(id, "stage_work_complete").size(), 1u);
  ASSERT_EQ(emitted("quorvel:phase-approved").size(), 1u);
  EXPECT_EQ(emitted("quorvel:phase-approved")[0]["isFinalPhase"], true);
  EXPECT_TRUE(wait_until("the implementer to stop", [&] { return !running_pid(session); }));
}

}  // namespace
}  // namespace quorvel::e2e
