// One task walked through the agent workflow over the MCP endpoint itself: HTTP with the bearer
// token, as an agent's client reaches it.

#include <gtest/gtest.h>

#include "mcp/mcp_test_client.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tool_fixture.hpp"
#include "workflow/approve_phase.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using quorvel::testing::FixtureTask;

// Starts a real server for each test and keeps one event stream open to it, since answers to
// posted calls arrive on that stream.
class AgentWalkthrough : public quorvel::testing::ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    // The base fixture has to come first because it provides app_. The stream needs the server's
    // port, and the endpoint event must be read before the first call, which posts to the path it
    // announces. If an ASSERT here fails, GoogleTest skips the test body but still runs TearDown.
    auto started = start_server(app_);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    ASSERT_TRUE(stream.open(server->port(), "?role=agent"));
    ASSERT_TRUE(stream.read_endpoint());
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the client lets go of the stream, then the server stops, and the
    // fixture that owns the app goes last.
    stream.close();
    server.reset();
    ToolFixture::TearDown();
  }

  // A tools/call over HTTP; the text of its one content item, "error: " first when it failed.
  std::string call(const std::string& name, const json& arguments, const std::string& token) {
    const json request = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                          {"params", {{"name", name}, {"arguments", arguments}}}};
    // The HTTP answer is just a 202 receipt. The result is the next message on the stream, matched
    // to this call by its id.
    auto answer = testing::roundtrip(server->port(), testing::post_json(stream.endpoint_path(), request.dump(), token));
    EXPECT_TRUE(answer && answer->status == 202) << name;
    const json reply = stream.next_message().value_or(json());
    EXPECT_EQ(reply["id"], id) << name;
    // Refusals at protocol level, such as a missing token, have an "error" member and no result; a
    // tool that ran and failed sets isError in its result. The two prefixes keep them apart.
    if (reply.contains("error")) return "rpc error: " + reply["error"]["message"].get<std::string>();
    const json& result = reply["result"];
    const std::string text = result["content"][0]["text"];
    return result.value("isError", false) ? "error: " + text : text;
  }
  std::string call(const std::string& name, const json& arguments) { return call(name, arguments, server->token()); }

  std::optional<state::McpServerHandle> server;
  testing::EventStream stream;
  int id = 0;
};

TEST_F(AgentWalkthrough, ProgressTestsPhaseApprovalReviewAndLoopBack) {
  // The stored phase counts from 0 while agents count from 1, so phase 0 here is the agent's phase
  // 1.
  add_task(FixtureTask{.id = "task-1",
                       .stage = "implementation",
                       .state_extra = {{"phase", 0}, {"totalPhases", 1}},
                       .frontmatter_extra = "  mode: human-in-the-loop\n",
                       .body_after_title = "## Phases\n\n### Phase 1: Wire the API\n\nDo it.\n"});
  add_session("impl", "task-1", "implementation");
  const json task = {{"task_id", "task-1"}};
  // Copies the task ID arguments and lays the extras over them, leaving the shared object
  // unchanged.
  auto with = [&](json extra) {
    json args = task;
    args.update(extra);
    return args;
  };

  // Without the token nothing runs.
  const json progress = with({{"phase", 1}, {"percentage", 40}, {"description", "Routes drafted"}});
  EXPECT_EQ(call("quorvel_report_progress", progress, ""),
            "rpc error: Authentication required for this tool");
  // The refused call must leave no trace in the saved state.
  EXPECT_TRUE(state_of("task-1")["events"].empty());

  EXPECT_EQ(call("quorvel_report_progress", progress), "Progress updated: phase 1, 40% \u2014 Routes drafted");
  // The total is the sum of all three counts: 12 + 0 + 1 = 13.
  EXPECT_EQ(call("quorvel_report_test_results", with({{"passed", 12}, {"failed", 0}, {"skipped", 1}})),
            "Test results: 12/13 passed, 0 failed, 1 skipped");
  EXPECT_EQ(call("quorvel_phase_complete", with({{"phase", 1}, {"summary", "API wired"}})), "Phase 1 completed: API wired");
  // Passes no phase number; the tool takes it from the saved phase, 0, and reports 1.
  EXPECT_EQ(call("quorvel_request_phase_approval", with({{"phase_title", "Wire the API"}})),
            "Phase 1 awaiting builder approval.");
  EXPECT_EQ(sent("mcp:phase-awaiting-approval").size(), 1u);

  // The builder approves the phase from the page.
  ASSERT_TRUE(workflow::approve_phase("task-1", 0, std::nullopt, *app_));
  // Approving index 0 moves the saved phase to 1, which equals totalPhases, so no phase is left.
  EXPECT_EQ(state_of("task-1")["phase"], 1);

  EXPECT_EQ(call("quorvel_request_review", with({{"summary", "All phases in"}})),
            "Stage work complete signal recorded for implementation: All phases in");
  // Requesting a review leaves the stage waiting for approval. Approving it does not move the task
  // on; that takes the separate advance call.
  EXPECT_EQ(state_of("task-1")["stages"]["implementation"]["status"], "awaiting_approval");
  EXPECT_EQ(call("quorvel_approve", task),
            "Stage 'implementation' approved for task task-1. Call quorvel_advance_stage to proceed.");
  EXPECT_EQ(call("quorvel_advance_stage", task), "Stage advanced: implementation \u2192 review");

  // The reviewer finds a defect and sends the task back.
  add_session("rev", "task-1", "review");
  // The call names no session, yet the loop-back record below must hold the reviewer session added
  // just before.
  EXPECT_EQ(call("quorvel_loop_back_to_implementation", with({{"reason", "Null check missing"}})),
            "Task task-1 looped back to implementation.");

  const json saved = state_of("task-1");
  EXPECT_EQ(saved["stage"], "implementation");
  EXPECT_EQ(saved["loopBackHistory"].back()["actor"],
            (json{{"kind", "agent"}, {"agentType", "reviewer"}, {"sessionId", "rev"}}));
  std::vector<std::string> types;
  for (const json& e : saved["events"]) types.push_back(e.value("type", ""));
  // Looks for each event type anywhere in the list, so extra events and their order do not matter
  // here.
  for (const char* expected : {"progress_report", "test_results", "phase_completed", "phase_awaiting_approval",
                               "phase_approved", "stage_work_complete", "stage_approved", "stage_advanced",
                               "stage_looped_back"})
    EXPECT_NE(std::find(types.begin(), types.end(), expected), types.end()) << expected;
  EXPECT_NE(task_md("task-1").find("  stage: implementation\n"), std::string::npos);
  EXPECT_EQ(sent("quorvel:looped-back").size(), 1u);
  // Looping back must also end the reviewer's session.
  EXPECT_NE(session_status("rev"), state::SessionStatus::Running);
  EXPECT_EQ(started_stages("task-1"), std::vector<std::string>{"implementation"});  // a fresh implementer
}

}  // namespace
}  // namespace quorvel::mcp::tools
