/*
 * Follows a task through its stages by tool calls: starting a stage's agent, approving a section
 * or a stage, advancing, and sending feedback to a running agent. Approving and advancing are
 * separate steps: approval writes to the record and leaves the stage alone, while advancing
 * requires that approval, moves the stage and stops the task's sessions. Feedback goes to the
 * terminal first and into the record after that. Accepted calls are checked against the saved
 * state and the announced events, refused ones against their text or its beginning.
 */
#include <gtest/gtest.h>

#include "agents/terminal_capture.hpp"
#include "mcp/tools/tool_fixture.hpp"
#include "state/mcp_server_handle.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class StageDriving : public testing::ToolFixture {
 protected:
  // The base set-up comes first, as the state and the task directory belong to it. If the handle
  // is refused, the assertion ends the set-up and gtest skips the test body. The extra line brings
  // its own two-space indent and line end, like the other front matter keys.
  void SetUp() override {
    ToolFixture::SetUp();
    ASSERT_TRUE(state().set_mcp_handle(state::McpServerHandle(kToken, 4321, nullptr)));
    add_task(FixtureTask{.id = "task-1", .frontmatter_extra = "  branch_strategy: current\n"});
  }
};

TEST_F(StageDriving, StartingAStageRunsItsAgentAutonomousUnlessToldOtherwise) {
  const std::string text = tool("quorvel_start_stage", {{"task_id", "task-1"}, {"stage", "scope"}});
  const json started = json::parse(text);
  EXPECT_EQ(text, started.dump(2));
  EXPECT_EQ(started["stage"], "scope");
  EXPECT_EQ(started["taskId"], "task-1");
  const std::string session_id = started["sessionId"];
  {
    // The guard lives until the closing brace, so the registry is free again for the calls after
    // it.
    auto registry = state().pty_manager.lock();
    // Checked first because the index operator below would add an empty entry for an unknown id.
    ASSERT_TRUE(registry->sessions.count(session_id));
    EXPECT_EQ(registry->sessions[session_id].mode, "autonomous");
  }
  EXPECT_EQ(sent("quorvel:stage-started").size(), 1u);  // the launcher announces it
  EXPECT_EQ(last_event("task-1")["type"], "stage_agent_started");
}

TEST_F(StageDriving, StartRefusalsAreTheLaunchersTexts) {
  EXPECT_EQ(tool("quorvel_start_stage", {{"task_id", "task-1"}}), "error: Missing required argument: stage");
  EXPECT_EQ(tool("quorvel_start_stage", {{"task_id", "task-1"}, {"stage", "design"}}),
            "error: Task task-1 is in scope stage, expected design");
  // qa is no stage at all, while design is one but not the task's current one, hence two different
  // texts.
  EXPECT_TRUE(tool("quorvel_start_stage", {{"task_id", "task-1"}, {"stage", "qa"}}).starts_with("error: Unknown stage: qa."));
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
}

TEST_F(StageDriving, ASectionApprovalIsOnlyRecorded) {
  EXPECT_EQ(tool("quorvel_approve_section", {{"task_id", "task-1"}, {"section_id", "goals"}}),
            "Section goals approved for task task-1");
  const json saved = state_of("task-1");
  EXPECT_EQ(saved["events"].back(),
            (json{{"type", "section_approved"}, {"section_id", "goals"}, {"timestamp", saved["updatedAt"]}}));
  EXPECT_EQ(sent("mcp:section-approved"), (std::vector<json>{{{"taskId", "task-1"}, {"sectionId", "goals"}}}));
  expect_refusals("quorvel_approve_section", "task-1",
                  {{"no section", {{"task_id", "task-1"}}, "Missing required argument: section_id"},
                   {"no task", {{"task_id", "task-2"}, {"section_id", "x"}}, "Task directory not found: task-2"}});
}

TEST_F(StageDriving, ApprovalRecordsTheCurrentStageUnlessAnotherIsNamed) {
  // No "stage", or one that is not a text: the record's current stage.
  for (const json& args : {json{{"task_id", "task-1"}}, json{{"task_id", "task-1"}, {"stage", 5}}}) {
    EXPECT_EQ(tool("quorvel_approve", args),
              "Stage 'scope' approved for task task-1. Call quorvel_advance_stage to proceed.");
  }
  const json saved = state_of("task-1");
  EXPECT_EQ(saved["stage"], "scope");  // approval never moves the task
  EXPECT_EQ(saved["stages"]["scope"]["status"], "approved");
  // The record is read after both calls, so this time is the second one's: approving again renews
  // it together with updatedAt.
  EXPECT_EQ(saved["stageApprovals"]["scope"], saved["updatedAt"]);
  EXPECT_EQ(saved["events"].back(),
            (json{{"type", "stage_approved"}, {"stage", "scope"}, {"timestamp", saved["updatedAt"]}, {"actor", nullptr}}));
  // The parentheses choose the count constructor: two equal events, one for each pass of the loop.
  // Approving an approved stage again is therefore accepted and announced again.
  EXPECT_EQ(sent("mcp:stage-approved"), (std::vector<json>(2, json{{"taskId", "task-1"}, {"stage", "scope"}})));

  // The id ../x gets the invalid id text and not the missing directory one, so its form is judged
  // first.
  expect_refusals("quorvel_approve", "task-1",
                  {{"no task id", json::object(), "Missing required argument: task_id"},
                   {"another stage", {{"task_id", "task-1"}, {"stage", "design"}},
                    "Cannot approve design: task is in 'scope' stage"},
                   {"no task", {{"task_id", "task-2"}}, "Task directory not found: task-2"},
                   {"bad id", {{"task_id", "../x"}}, "Invalid task ID: ../x"}});
}

TEST_F(StageDriving, AdvanceMovesAnApprovedStageOnAndStopsTheTasksAgents) {
  add_task(FixtureTask{.id = "task-2",
                       .stage = "scope",
                       .state_extra = {{"stages", {{"scope", {{"status", "approved"}}}}}}});
  add_session("s1", "task-2", "scope");
  EXPECT_EQ(tool("quorvel_advance_stage", {{"task_id", "task-2"}}), "Stage advanced: scope \u2192 design");
  const json saved = state_of("task-2");
  EXPECT_EQ(saved["stage"], "design");
  EXPECT_EQ(saved["events"].back()["type"], "stage_advanced");
  // The stage is kept in both state.json and the front matter of task.md, and an advance has to
  // change both.
  EXPECT_NE(task_md("task-2").find("  stage: design\n"), std::string::npos);
  EXPECT_EQ(sent("quorvel:stage-advanced"),
            (std::vector<json>{{{"taskId", "task-2"}, {"from", "scope"}, {"to", "design"}}}));
  EXPECT_NE(session_status("s1"), state::SessionStatus::Running);
}

TEST_F(StageDriving, ARefusedAdvanceStopsNoAgent) {
  // No approval is seeded for task-r, yet it gets the final stage text, so that check comes ahead
  // of the approval one. task-c is approved, which leaves its cancelled status as the reason for
  // refusal.
  add_task(FixtureTask{.id = "task-r", .stage = "release"});
  add_task(FixtureTask{.id = "task-c", .status = "cancelled", .stage = "design",
                       .state_extra = {{"stages", {{"design", {{"status", "approved"}}}}}}});
  add_session("s1", "task-1", "scope");
  add_session("s2", "task-r", "release");
  add_session("s3", "task-c", "design");
  expect_refusals("quorvel_advance_stage", "task-1",
                  {{"no task id", json::object(), "Missing required argument: task_id"},
                   {"not approved", {{"task_id", "task-1"}}, "Stage 'scope' must be approved before advancing"},
                   {"last stage", {{"task_id", "task-r"}}, "Already at final stage: release"},
                   {"cancelled", {{"task_id", "task-c"}}, "Cannot advance a cancelled task"},
                   {"no task", {{"task_id", "task-9"}}, "Task directory not found: task-9"}});
  for (const char* id : {"s1", "s2", "s3"}) EXPECT_EQ(session_status(id), state::SessionStatus::Running) << id;
  EXPECT_EQ(state_of("task-r")["stage"], "release");
  EXPECT_EQ(state_of("task-c")["stage"], "design");
}

TEST_F(StageDriving, ChangeRequestsAreTypedCleanedThenRecordedForTheCurrentStage) {
  // ESC [201~ is the sequence that closes a bracketed paste. Typed as it stands, it would end the
  // paste early and the rest would arrive as ordinary keystrokes. It and the bell character are
  // removed, which leaves "Narrow it down" and its line end.
  const std::string feedback = "Narrow it\x1b[201~\x07 down\n";
  const std::string typed = pasted("Narrow it down\n");
  testing::InputCapture capture(typed.size());
  add_agent("s1", "task-1", "scope", capture.writer());
  EXPECT_EQ(tool("quorvel_request_changes", {{"task_id", "task-1"}, {"feedback", feedback}}),
            "Feedback sent to agent for task task-1. Poll quorvel_get_stage_status for next update.");
  EXPECT_EQ(capture.received(), typed);
  const json saved = state_of("task-1");
  EXPECT_EQ(saved["events"].back(), (json{{"type", "changes_requested"},
                                          {"stage", "scope"},
                                          {"feedback", feedback},  // the record keeps the original
                                          {"timestamp", saved["updatedAt"]}}));
  EXPECT_EQ(saved["stages"]["scope"]["status"], "changes_requested");
  EXPECT_EQ(sent("quorvel:changes-requested"),
            (std::vector<json>{{{"taskId", "task-1"}, {"stage", "scope"}, {"feedback", feedback}}}));
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);
}

TEST_F(StageDriving, ChangeRequestRefusals) {
  add_session("run", "task-1", "run");  // a run terminal never receives feedback
  add_task(FixtureTask{.id = "task-2"});
  add_agent("s2", "task-2", "scope", platform::PtyWriter{});  // its terminal cannot be written
  // A feedback of 3 counts as missing since the argument is required; the optional stage of
  // quorvel_approve falls back to the current one instead.
  expect_refusals("quorvel_request_changes", "task-1",
                  {{"no feedback", {{"task_id", "task-1"}}, "Missing required argument: feedback"},
                   {"feedback not a text", {{"task_id", "task-1"}, {"feedback", 3}}, "Missing required argument: feedback"},
                   {"only a run terminal", {{"task_id", "task-1"}, {"feedback", "x"}},
                    "No active PTY session found for task task-1 \u2014 the agent may not be running"},
                   {"no task", {{"task_id", "task-9"}, {"feedback", "x"}}, "Task directory not found: task-9"}});
  // The typing must come before the recording: if it fails, the file has to stay the same byte for
  // byte, with no changes_requested for feedback the agent did not get.
  const std::string before = state_text("task-2");
  EXPECT_TRUE(tool("quorvel_request_changes", {{"task_id", "task-2"}, {"feedback", "x"}})
                  .starts_with("error: Failed to write feedback to PTY: "));
  EXPECT_EQ(state_text("task-2"), before);
}

}  // namespace
}  // namespace quorvel::mcp::tools
