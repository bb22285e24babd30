/*
 * Checks the two tools that hand work over for approval, one asking for a review and one reporting
 * a finished revision, against tasks whose event logs are written out by hand. The logs matter
 * because the gates read them: the review stage wants a passing test run since the review began,
 * and implementation wants its phases approved. A call that gets through appends a
 * stage_work_complete event, sets the stage to awaiting_approval and sends a message. A revision
 * may also arm the approval gate of the current phase again, which depends on the earlier events
 * of that phase.
 */
#include <gtest/gtest.h>

#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

// The counts are taken as json and not as int, so that a test can pass 3.0 and have it stay a
// floating-point number in the log.
json results(const char* at, json passed, json failed) {
  return {{"type", "test_results"}, {"timestamp", at}, {"phase", 0}, {"passed", passed}, {"failed", failed}};
}
// Marks the start of the review. A test run is weighed against both the time and the place of this
// event in the log.
json advanced_to_review(const char* at) { return {{"type", "stage_advanced"}, {"to", "review"}, {"timestamp", at}}; }
json phase_approved() { return {{"type", "phase_approved"}, {"phase", 0}, {"timestamp", "2026-01-01T00:00:00Z"}}; }

class ReviewTools : public testing::ToolFixture {
 protected:
  // The extra arguments are merged last, so they can add to the defaults or replace them. Merging
  // needs a JSON object, hence the empty object as default and not null.
  std::string request(const std::string& id = "task-1", json extra = json::object()) {
    json args = {{"task_id", id}, {"summary", "Ready"}};
    args.update(extra);
    return tool("quorvel_request_review", args);
  }
};

TEST_F(ReviewTools, AReviewWithPassingResultsSinceItBeganArmsTheStageGate) {
  // The run of January 2 is older than the review that began on the 3rd and does not help. The run
  // of the 4th, 4 passed and 0 failed, opens the gate, and the failing run of the 5th does not
  // close it again.
  add_task(FixtureTask{.id = "task-1",
                       .stage = "review",
                       .events = json::array({results("2026-01-02T00:00:00Z", 12, 0), advanced_to_review("2026-01-03T00:00:00Z"),
                                              results("2026-01-04T00:00:00Z", 4, 0), results("2026-01-05T00:00:00Z", 5, 1)})});
  add_session("agent", "task-1", "review");
  // The spaces around the address and the branch are trimmed before they are stored.
  EXPECT_EQ(request("task-1", {{"pr_url", "  https://example.test/pr/7 "}, {"pr_base_branch", " develop "}}),
            "Stage work complete signal recorded for review: Ready");
  const json saved = state_of("task-1");
  const json& events = saved["events"];
  const json now = saved["updatedAt"];
  // The pull request is recorded just before the completion, and both events carry the time of the
  // same saved state.
  EXPECT_EQ(events[events.size() - 2],
            (json{{"type", "pull_request_opened"}, {"timestamp", now}, {"url", "https://example.test/pr/7"}, {"base_branch", "develop"}}));
  EXPECT_EQ(events.back(), (json{{"type", "stage_work_complete"}, {"timestamp", now}, {"summary", "Ready"}, {"stage", "review"}}));
  EXPECT_EQ(saved["stages"]["review"]["status"], "awaiting_approval");
  EXPECT_EQ(sent("quorvel:stage-work-complete"),
            (std::vector<json>{{{"taskId", "task-1"}, {"stage", "review"}, {"summary", "Ready"}}}));
  EXPECT_EQ(session_status("agent"), state::SessionStatus::Running);  // nothing is stopped or approved
}

TEST_F(ReviewTools, ReviewGateRefusals) {
  const std::string refused =
      "Review cannot complete: no passing test results reported. Run the project check suite and call "
      "quorvel_report_test_results first.";
  // Each log fails for one reason: a run of January 2 against a review begun on the 3rd, a count
  // of 3.0 that is no integer, one failed test, and a run without a time. The last three record no
  // start of the review, so the fault lies in the run itself.
  const std::vector<std::pair<std::string, json>> logs = {
      {"passing run older than the review", json::array({results("2026-01-02T00:00:00Z", 12, 0), advanced_to_review("2026-01-03T00:00:00Z")})},
      {"fraction", json::array({results("2026-01-04T00:00:00Z", 3.0, 0)})},
      {"failures", json::array({results("2026-01-04T00:00:00Z", 3, 1)})},
      {"no timestamp", json::array({{{"type", "test_results"}, {"passed", 3}, {"failed", 0}}})}};
  for (const auto& [what, events] : logs) {
    // The old task directory is removed so that the next log starts from a fresh task under the
    // same id.
    std::filesystem::remove_all(tasks() / "task-1");
    add_task(FixtureTask{.id = "task-1", .stage = "review", .events = events});
    expect_refusals("quorvel_request_review", "task-1", {{what, {{"task_id", "task-1"}, {"summary", "s"}}, refused}});
  }
  // Without a recorded start any stamped passing run will do.
  std::filesystem::remove_all(tasks() / "task-1");
  // The same kind of run as in the refused logs, but with an integer count, no failures and a
  // time.
  add_task(FixtureTask{.id = "task-1", .stage = "review", .events = json::array({results("2026-01-04T00:00:00Z", 3, 0)})});
  EXPECT_EQ(request(), "Stage work complete signal recorded for review: Ready");
}

// Times are whole seconds: a reviewer that reports its run in the second the review began is
// after the advance in the record, and counts; a run recorded before the advance in that same
// second does not.
TEST_F(ReviewTools, AReportInTheSecondTheReviewBeganCounts) {
  // Both events bear the same second, so only their order in the log can decide. Here the run
  // comes first and is refused.
  add_task(FixtureTask{.id = "task-1",
                       .stage = "review",
                       .events = json::array({results("2026-01-03T00:00:00Z", 12, 0), advanced_to_review("2026-01-03T00:00:00Z")})});
  expect_refusals("quorvel_request_review", "task-1",
                  {{"same second, before the advance",
                    {{"task_id", "task-1"}, {"summary", "s"}},
                    "Review cannot complete: no passing test results reported. Run the project check suite and call "
                    "quorvel_report_test_results first."}});
  std::filesystem::remove_all(tasks() / "task-1");
  // The same second with the order reversed: the run now follows the advance and opens the gate.
  add_task(FixtureTask{.id = "task-1",
                       .stage = "review",
                       .events = json::array({advanced_to_review("2026-01-03T00:00:00Z"), results("2026-01-03T00:00:00Z", 4, 0)})});
  EXPECT_EQ(request(), "Stage work complete signal recorded for review: Ready");
}

TEST_F(ReviewTools, ImplementationGateCountsApprovalsOrFallsBackOnThePhaseCounter) {
  // One approval and a phase counter of 1 both fall short of three phases, so neither way through
  // is open.
  add_task(FixtureTask{.id = "task-1",
                       .stage = "implementation",
                       .events = json::array({phase_approved()}),
                       .state_extra = {{"phase", 1}, {"totalPhases", 3}}});
  expect_refusals("quorvel_request_review", "task-1",
                  {{"one of three", {{"task_id", "task-1"}, {"summary", "s"}},
                    "Cannot request review: only 1/3 phase_approved events recorded (state.phase counter at 1/3 as "
                    "fallback). Call quorvel_phase_complete first, then retry quorvel_request_review."}});

  // Two approvals are still too few for three phases, but the counter stands at 3 of 3 and lets
  // the request pass.
  add_task(FixtureTask{.id = "task-2",
                       .stage = "implementation",
                       .events = json::array({phase_approved(), phase_approved()}),
                       .state_extra = {{"phase", 3}, {"totalPhases", 3}, {"worktreeBaseBranch", "main"}}});
  EXPECT_EQ(request("task-2", {{"pr_url", "https://x.test/1"}}), "Stage work complete signal recorded for implementation: Ready");
  // The call gives no base branch, so the one in the task's state is used. Index 2 is the pull
  // request event, which follows the two approvals.
  EXPECT_EQ(state_of("task-2")["events"][2]["base_branch"], "main");

  // With no phases at all there is nothing to approve. The address is only spaces, which counts as
  // none given, so no pull request event appears in the list below.
  add_task(FixtureTask{.id = "task-3", .stage = "implementation", .state_extra = {{"totalPhases", 0}}});
  EXPECT_EQ(request("task-3", {{"pr_url", "   "}}), "Stage work complete signal recorded for implementation: Ready");
  EXPECT_EQ(event_types("task-3"), (std::vector<std::string>{"stage_work_complete"}));

  // The design stage asks for neither approvals nor test runs. With no base branch in the call or
  // in the state, null is recorded.
  add_task(FixtureTask{.id = "task-4", .stage = "design"});
  EXPECT_EQ(request("task-4", {{"pr_url", "https://x.test/2"}}), "Stage work complete signal recorded for design: Ready");
  EXPECT_EQ(state_of("task-4")["events"][0]["base_branch"], nullptr);
  EXPECT_EQ(state_of("task-4")["stages"]["design"]["status"], "awaiting_approval");
}

TEST_F(ReviewTools, TheStageGateCarriesTheWorktreeSnapshot) {
  add_task(FixtureTask{.id = "task-1", .stage = "design"});
  // The worktree has to exist before the request, because the completion event takes its snapshot
  // then. Without one the event has neither key, as the exact comparison in the first test shows.
  make_task_worktree("task-1");
  request();
  const json last = last_event("task-1");
  // 40 characters is the length of a full git commit name.
  EXPECT_EQ(last["worktree_head"].get<std::string>().size(), 40u);
  EXPECT_EQ(last["worktree_status_digest"].get<std::string>().size(), 64u);
}

TEST_F(ReviewTools, ARevisionReArmsTheGateOfTheCurrentPhaseWithItsTitle) {
  // The newest gate of phase 1 has no title, so "Login" must be found in the older one. The change
  // request comes after both, so the phase is no longer waiting when the revision is reported.
  const json gate = {{"type", "phase_awaiting_approval"}, {"phase", 1}, {"phase_title", "Login"}, {"timestamp", "2026-01-01T00:00:00Z"}};
  const json untitled = {{"type", "phase_awaiting_approval"}, {"phase", 1}, {"timestamp", "2026-01-01T00:00:01Z"}};
  const json changes = {{"type", "phase_changes_requested"}, {"phase", 1}, {"timestamp", "2026-01-01T00:00:02Z"}};
  add_task(FixtureTask{.id = "task-1",
                       .stage = "implementation",
                       .events = json::array({gate, untitled, changes}),
                       .state_extra = {{"phase", 1}, {"totalPhases", 2}}});
  EXPECT_EQ(tool("quorvel_revision_complete", {{"task_id", "task-1"}, {"summary", "Fixed"}}),
            "Revision complete for implementation: Fixed. Awaiting approval.");
  const json saved = state_of("task-1");
  const json now = saved["updatedAt"];
  const json& events = saved["events"];
  // Stops the test if the count is off, since the indexes below would otherwise reach past the
  // end. Three events were seeded and the revision adds three.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[3], (json{{"type", "revision_completed"}, {"timestamp", now}, {"summary", "Fixed"}, {"stage", "implementation"}}));
  EXPECT_EQ(events[4]["type"], "stage_work_complete");
  // The phase gate is written last, after the completion of the stage, and bears the same time as
  // the other two.
  EXPECT_EQ(events[5], (json{{"type", "phase_awaiting_approval"}, {"phase", 1}, {"phase_title", "Login"}, {"timestamp", now}}));
  EXPECT_EQ(saved["stages"]["implementation"]["status"], "awaiting_approval");
  EXPECT_EQ(sent("quorvel:awaiting-approval"),
            (std::vector<json>{{{"taskId", "task-1"}, {"stage", "implementation"}, {"summary", "Fixed"}}}));
  EXPECT_EQ(sent("mcp:phase-awaiting-approval"), (std::vector<json>{{{"taskId", "task-1"}, {"phase", 1}, {"phaseTitle", "Login"}}}));

  // Already awaiting now: a second revision does not arm it again.
  tool("quorvel_revision_complete", {{"task_id", "task-1"}, {"summary", "Again"}});
  // Had the gate been armed again, the last event would be phase_awaiting_approval, as after the
  // first revision.
  EXPECT_EQ(last_event("task-1")["type"], "stage_work_complete");
}

TEST_F(ReviewTools, RevisionsThatDoNotReArmAPhaseGate) {
  const json gate = {{"type", "phase_awaiting_approval"}, {"phase", 0}, {"phase_title", "A"}, {"timestamp", "t"}};
  const json resumed = {{"type", "work_resumed"}, {"phase", 0}, {"timestamp", "t"}};
  // Each task misses the re-arming for its own reason. Task-1 runs in autonomous mode, task-2 has
  // no earlier gate in its log, task-3 has a counter of 2 with two phases numbered 0 and 1 and so
  // is past the last, and task-4 is not in implementation.
  add_task(FixtureTask{.id = "task-1", .stage = "implementation", .events = json::array({gate, resumed}),
                       .state_extra = {{"totalPhases", 2}}, .frontmatter_extra = "  mode: autonomous\n"});
  add_task(FixtureTask{.id = "task-2", .stage = "implementation", .state_extra = {{"totalPhases", 2}}});
  add_task(FixtureTask{.id = "task-3", .stage = "implementation", .events = json::array({gate, resumed}),
                       .state_extra = {{"phase", 2}, {"totalPhases", 2}}});
  add_task(FixtureTask{.id = "task-4", .stage = "review", .events = json::array({gate, resumed})});
  for (const char* id : {"task-1", "task-2", "task-3", "task-4"}) {
    tool("quorvel_revision_complete", {{"task_id", id}, {"summary", "s"}});
    EXPECT_EQ(last_event(id)["type"], "stage_work_complete") << id;
  }
  EXPECT_TRUE(sent("mcp:phase-awaiting-approval").empty());
  // The approval of the stage is still announced once for each task; only the phase gate stays
  // away.
  EXPECT_EQ(sent("quorvel:awaiting-approval").size(), 4u);
}

TEST_F(ReviewTools, ArgumentRefusals) {
  add_task(FixtureTask{.id = "task-1"});
  // Both tools check these arguments alike. A summary that is a number is treated as missing.
  for (const char* name : {"quorvel_request_review", "quorvel_revision_complete"})
    expect_refusals(name, "task-1",
                    {{"no summary", {{"task_id", "task-1"}}, "Missing required argument: summary"},
                     {"summary not text", {{"task_id", "task-1"}, {"summary", 1}}, "Missing required argument: summary"},
                     {"no task", {{"task_id", "task-x"}, {"summary", "s"}}, "Task directory not found: task-x"}});
}

}  // namespace
}  // namespace quorvel::mcp::tools
