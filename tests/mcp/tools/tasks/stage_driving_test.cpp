#include <gtest/gtest.h>

#include "mcp/server_handle.hpp"
#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class StageDriving : public testing::ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    ASSERT_TRUE(state().set_mcp_handle(McpServerHandle(kToken, 4321, nullptr)));
    add_task(FixtureTask{.id = "task-1", .frontmatter_extra = "  branch_strategy: current\n"});
  }
};

TEST_F(StageDriving, StartingAStageRunsItsAgentAutonomousUnlessToldOtherwise) {
  const std::string text = tool("quorvel_start_stage", {{"task_id", "task-1"}, {"stage", "scope"}});
  if (text == "error: Agent terminals are not available yet") GTEST_SKIP() << "the launcher cannot start terminals yet";
  const json started = json::parse(text);
  EXPECT_EQ(text, started.dump(2));
  EXPECT_EQ(started["stage"], "scope");
  EXPECT_EQ(started["taskId"], "task-1");
  const std::string session_id = started["sessionId"];
  {
    auto registry = state().pty_manager.lock();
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

}  // namespace
}  // namespace quorvel::mcp::tools
