/*
 * Queries the status tool, which joins a task's saved state, its newest event and the running
 * agent session into one JSON answer. The tests set up these sources separately and check which
 * answer fields turn null or false when one of them is absent or does not fit. The tool only
 * reads: the last test compares the state before and after a call and expects no message.
 */
#include <gtest/gtest.h>

#include "mcp/tools/tool_fixture.hpp"
#include "state/timing.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

class StageStatus : public testing::ToolFixture {
 protected:
  // Gives the parsed answer. The first test calls the tool directly instead, because parsing would
  // lose the order of keys and the layout.
  json status(const std::string& id = "task-1") { return tool_json("quorvel_get_stage_status", {{"task_id", id}}); }
};

TEST_F(StageStatus, ARunningReviewerAndTheNewestEventInOneSortedAnswer) {
  const json exited = {{"type", "agent_exited"}, {"timed_out", true}, {"timestamp", "2026-01-02T00:00:00Z"}};
  add_task(FixtureTask{.id = "task-1", .stage = "review", .events = json::array({{{"type", "x"}}, exited})});
  add_session("s-review", "task-1", "review");
  // Moves the start five seconds back so that the elapsed time has a known lower bound. The
  // temporary returned by lock() ends with this statement, before the tool is called.
  state().pty_manager.lock()->sessions["s-review"].started_epoch_secs = state::now_unix_seconds() - 5;
  const std::string text = tool("quorvel_get_stage_status", {{"task_id", "task-1"}});
  const json answer = json::parse(text);
  EXPECT_GE(answer["elapsedSeconds"].get<std::int64_t>(), 5);
  // The upper bound leaves room for a slow run while still catching a wrong unit or starting
  // point.
  EXPECT_LE(answer["elapsedSeconds"].get<std::int64_t>(), 60);
  // The elapsed time is copied from the answer, as it varies between runs and its range is checked
  // above. The JSON library keeps object keys sorted, so dumping this value gives the expected
  // order whatever the order here.
  json expected = {{"activeAgentSessionId", "s-review"},
                   {"agentTimedOut", true},
                   {"agentType", "reviewer"},
                   {"awaitingApproval", false},
                   {"elapsedSeconds", answer["elapsedSeconds"]},
                   {"hasActiveAgent", true},
                   {"lastEvent", exited},
                   {"lastEventType", "agent_exited"},
                   {"phase", 0},
                   {"phaseStatus", nullptr},
                   {"stage", "review"},
                   {"startedAt", "2026-01-01T00:00:00Z"},
                   {"status", "active"},
                   {"taskId", "task-1"},
                   {"totalPhases", 1},
                   {"updatedAt", "2025-01-01T00:00:00Z"}};
  EXPECT_EQ(text, expected.dump(2));  // every key, in byte order, pretty
}

TEST_F(StageStatus, OnlyAgentsCountAndAnUnknownStageHasAnUnknownAgent) {
  add_task(FixtureTask{.id = "task-1", .stage = "review"});
  // A session of the kind "run" belongs to the task but is no agent, so the fields about an agent
  // stay null. The event fields are null because the log is empty.
  add_session("run", "task-1", "run");
  json answer = status();
  EXPECT_EQ(answer["hasActiveAgent"], false);
  for (const char* key : {"activeAgentSessionId", "agentType", "startedAt", "elapsedSeconds", "lastEvent", "lastEventType"})
    EXPECT_TRUE(answer[key].is_null()) << key;
  EXPECT_EQ(answer["agentTimedOut"], false);

  // A session for a stage with no known agent still counts as active, and only its type is
  // unknown.
  add_task(FixtureTask{.id = "task-2", .stage = "triage"});
  add_session("s2", "task-2", "triage");
  EXPECT_EQ(status("task-2")["agentType"], "unknown");
}

TEST_F(StageStatus, PhaseStatusOnlyWhileAManualTaskImplementsItsPhases) {
  // Two sources are at work: the gate event for the current phase gives phaseStatus, and the
  // status in the entry of the current stage gives awaitingApproval.
  const json gate = {{"type", "phase_awaiting_approval"}, {"phase", 1}, {"timestamp", "2026-01-01T00:00:00Z"}};
  const json stages = {{"implementation", {{"status", "awaiting_approval"}}}};
  add_task(FixtureTask{.id = "task-1",
                       .stage = "implementation",
                       .events = json::array({gate}),
                       .state_extra = {{"phase", 1}, {"totalPhases", 3}, {"stages", stages}}});
  json answer = status();
  EXPECT_EQ(answer["phaseStatus"], "awaiting_approval");
  EXPECT_EQ(answer["awaitingApproval"], true);

  // The same gate as before, but autonomous mode leaves phaseStatus null.
  add_task(FixtureTask{.id = "task-2",
                       .stage = "implementation",
                       .events = json::array({gate}),
                       .state_extra = {{"phase", 1}, {"totalPhases", 3}, {"stages", {{"scope", {{"status", "approved"}}}}}},
                       .frontmatter_extra = "  mode: autonomous\n"});
  answer = status("task-2");
  EXPECT_TRUE(answer["phaseStatus"].is_null());
  EXPECT_EQ(answer["awaitingApproval"], false);  // no entry for the current stage

  // Phases count from zero, so a counter of 3 with three phases is past the last one and there is
  // no phase to report on.
  add_task(FixtureTask{.id = "task-3", .stage = "implementation", .state_extra = {{"phase", 3}, {"totalPhases", 3}}});
  EXPECT_TRUE(status("task-3")["phaseStatus"].is_null());
}

TEST_F(StageStatus, ATimedOutFlagMustBeTrueItselfOnTheNewestEvent) {
  // The text "true" is not the boolean true and does not set the flag.
  add_task(FixtureTask{.id = "task-1",
                       .events = json::array({{{"type", "agent_exited"}, {"timed_out", "true"}}})});
  EXPECT_EQ(status()["agentTimedOut"], false);
  // The exit that timed out is no longer the newest event, so it is ignored. The newest has a
  // number as its type: lastEventType becomes null, while lastEvent still returns the event whole.
  add_task(FixtureTask{.id = "task-2",
                       .events = json::array({{{"type", "agent_exited"}, {"timed_out", true}}, {{"type", 3}}})});
  const json answer = status("task-2");
  EXPECT_EQ(answer["agentTimedOut"], false);
  EXPECT_TRUE(answer["lastEventType"].is_null());
  EXPECT_EQ(answer["lastEvent"], (json{{"type", 3}}));
}

TEST_F(StageStatus, RefusalsAndNothingWritten) {
  add_task(FixtureTask{.id = "task-1"});
  // A numeric id is treated as missing, and an underscore makes an id invalid before its directory
  // is looked up.
  expect_refusals("quorvel_get_stage_status", "task-1",
                  {{"no id", {{"task_id", 1}}, "Missing required argument: task_id"},
                   {"bad id", {{"task_id", "task_1"}}, "Invalid task ID: task_1"},
                   {"no task", {{"task_id", "task-2"}}, "Task directory not found: task-2"}});
  const std::string before = state_text("task-1");
  status();
  EXPECT_EQ(state_text("task-1"), before);
  EXPECT_EQ(events_sent(), 0u);
}

}  // namespace
}  // namespace quorvel::mcp::tools
