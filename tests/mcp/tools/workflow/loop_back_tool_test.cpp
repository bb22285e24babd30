/*
 * Checks the tool that sends a task from review or release back to implementation. A successful
 * call changes the stage, adds a history entry naming the agent, announces the move, stops the
 * sessions of that task and starts an implementer. The tests put hand-made sessions into the
 * shared pty manager, call the tool through the dispatcher, then read the saved record, the page
 * events and the session states. Refused calls must leave all of these alone.
 */
#include <gtest/gtest.h>

#include "mcp/tools/task_record.hpp"
#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

// Shared by the three refusals where the stage and status do not stand in the way but the task has
// no session that counts as its stage agent.
constexpr const char* kNotAnAgent = "quorvel_loop_back_to_implementation must be called by a running stage agent";

class LoopBackTool : public testing::ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    add_task(FixtureTask{.id = "task-1", .stage = "review"});
  }
};

// Two sessions run on the task, but only the reviewer may be named as the actor. The run terminal
// is there to show that it is stopped as well, though it plays no part in that choice.
TEST_F(LoopBackTool, TheRunningReviewerSendsTheTaskBackAndAFreshImplementerStarts) {
  add_session("rev", "task-1", "review");
  add_session("run", "task-1", "run");
  EXPECT_EQ(tool("quorvel_loop_back_to_implementation",
                 {{"task_id", "task-1"}, {"reason", "  Tests fail  "}, {"detail", 42}}),
            "Task task-1 looped back to implementation.");

  const json saved = state_of("task-1");
  EXPECT_EQ(saved["stage"], "implementation");
  const json& entry = saved["loopBackHistory"].back();
  EXPECT_EQ(entry["reason"], "  Tests fail  ");  // passed on without trimming
  // Holds both when the key is left out and when it is stored as null, so the test does not fix
  // which of the two the record uses.
  EXPECT_FALSE(entry.contains("detail") && !entry["detail"].is_null());  // a number is no detail
  // The agent type follows from the stage of the session: a review session is recorded as
  // "reviewer". The same object must appear in the history entry and in the page event.
  const json actor = {{"kind", "agent"}, {"agentType", "reviewer"}, {"sessionId", "rev"}};
  EXPECT_EQ(entry["actor"], actor);
  EXPECT_NE(task_md("task-1").find("  stage: implementation\n"), std::string::npos);

  const auto announced = sent("quorvel:looped-back");
  // Fatal on purpose, since the checks below index the first element.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["fromStage"], "review");
  EXPECT_EQ(announced[0]["toStage"], "implementation");
  EXPECT_EQ(announced[0]["actor"], actor);
  EXPECT_EQ(announced[0]["reason"], "  Tests fail  ");
  // Every session of the task is stopped, the run terminal too.
  EXPECT_NE(session_status("rev"), state::SessionStatus::Running);
  // The run terminal could not have made the call, yet it goes too, so that nothing of the old
  // round keeps running beside the new implementer.
  EXPECT_NE(session_status("run"), state::SessionStatus::Running);
  // and the implementer runs (the fake agent CLI, held running).
  EXPECT_EQ(started_stages("task-1"), std::vector<std::string>{"implementation"});
  auto implementer = find_running_agent(state(), "task-1");
  // There are two layers to unwrap, the lookup's result and the agent inside it. Both must be set
  // before the double dereference below.
  ASSERT_TRUE(implementer && *implementer);
  // Tells the fresh agent from the old reviewer, whose retry stage was "review".
  EXPECT_EQ((*implementer)->retry_stage, "implementation");
}

// The call carries no identity of its caller, so the actor is looked up among the running sessions
// of the task named in the arguments. With "rel" on task-2 and "other" on task-1, a call for
// task-2 must name "rel" and leave "other" running.
TEST_F(LoopBackTool, TheActorIsTheTasksAgentWhoeverCalls) {
  add_task(FixtureTask{.id = "task-2", .stage = "release"});
  add_session("rel", "task-2", "release");
  add_session("other", "task-1", "review");  // another task's agent never counts
  EXPECT_EQ(tool("quorvel_loop_back_to_implementation", {{"task_id", "task-2"}, {"reason", "Cannot ship"},
                                                         {"detail", "npm ERR!"}}),
            "Task task-2 looped back to implementation.");
  const json entry = state_of("task-2")["loopBackHistory"].back();
  // The release stage maps to "release-manager", as review maps to "reviewer" in the test above.
  EXPECT_EQ(entry["actor"], (json{{"kind", "agent"}, {"agentType", "release-manager"}, {"sessionId", "rel"}}));
  EXPECT_EQ(entry["detail"], "npm ERR!");
  EXPECT_EQ(session_status("other"), state::SessionStatus::Running);
}

TEST_F(LoopBackTool, RefusalsStopNoAgent) {
  add_task(FixtureTask{.id = "task-i", .stage = "implementation"});
  add_task(FixtureTask{.id = "task-d", .stage = "design"});
  add_task(FixtureTask{.id = "task-x", .status = "cancelled", .stage = "review"});
  // This task and task-o are open and in the review stage, so the only thing left to refuse them
  // for is their sessions.
  add_task(FixtureTask{.id = "task-n", .stage = "review"});
  add_task(FixtureTask{.id = "task-o", .stage = "review"});
  // The tasks refused for their stage or status get a proper agent session each. The missing-agent
  // refusal therefore cannot be what answers, and there is a session that a wrong order of steps
  // would stop.
  add_session("impl", "task-i", "implementation");
  add_session("des", "task-d", "design");
  add_session("cx", "task-x", "review");
  add_session("run", "task-o", "run");  // only a run terminal
  // With its reviewer running, task-1 would be looped back if the arguments were good, so the
  // table below tests the argument checks alone.
  add_session("rev", "task-1", "review");
  {
    // Built by hand because add_session always sets a retry context. Without one the session does
    // not count as an agent, although its stage matches and it is running.
    state::PtySession bare{"bare", "task-n", "review"};  // running, but nothing to restart it from
    state().pty_manager.lock()->sessions["bare"] = std::move(bare);
  }
  // A missing reason and one of the wrong type get the same answer, while blanks alone count as
  // given but empty. The row without a task id still watches the files of task-1.
  const std::vector<testing::ToolFixture::Refusal> refusals = {
      {"no reason", {{"task_id", "task-1"}}, "Missing required argument: reason"},
      {"reason not a text", {{"task_id", "task-1"}, {"reason", 1}}, "Missing required argument: reason"},
      {"blank reason", {{"task_id", "task-1"}, {"reason", "   "}}, "Reason cannot be empty"},
      {"no task id", {{"reason", "x"}}, "Missing required argument: task_id"},
  };
  expect_refusals("quorvel_loop_back_to_implementation", "task-1", refusals);

  struct OtherTask {
    std::string id;
    std::string error;
  };
  // The last row names a task that was never added. It is answered like a task without an agent,
  // not with a missing directory.
  for (const OtherTask& t : std::vector<OtherTask>{
           {"task-i", "Task is already on the implementation stage \u2014 loop-back is a no-op"},
           {"task-d", "loop_back_to_implementation can only be called from the review or release stage (task is in "
                      "'design')"},
           {"task-x", "Cannot loop back a cancelled task"},
           {"task-n", kNotAnAgent},
           {"task-o", kNotAnAgent},
           {"task-9", kNotAnAgent},
       }) {
    const std::string before = quorvel::testing::read_file(tasks() / t.id / "state.json");
    EXPECT_EQ(tool("quorvel_loop_back_to_implementation", {{"task_id", t.id}, {"reason", "x"}}), "error: " + t.error)
        << t.id;
    EXPECT_EQ(quorvel::testing::read_file(tasks() / t.id / "state.json"), before) << t.id;
  }
  // Checked after all the refusals together, so a session stopped by any of them is found here.
  for (const char* id : {"impl", "des", "cx", "run", "rev", "bare"})
    EXPECT_EQ(session_status(id), state::SessionStatus::Running) << id;
  EXPECT_TRUE(sent("quorvel:looped-back").empty());
  // Reads the app's events directly, as the call to sent() just above has already delivered the
  // posted ones.
  EXPECT_TRUE(app_->events_named("quorvel:stage-started").empty());
}

}  // namespace
}  // namespace quorvel::mcp::tools
