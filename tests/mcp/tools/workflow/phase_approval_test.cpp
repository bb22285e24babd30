/*
 * Tests the gate at which a builder approves a phase, and the signal that work on it has resumed.
 * A request appends an awaiting event for the stored phase and preceeds it with a drift record if
 * the agent's number disagrees. While the gate is armed, further requests change nothing; a
 * resumed-work event disarms it. Most checks read the event list in the saved record, where order
 * carries the meaning.
 */
#include <gtest/gtest.h>

#include <limits>

#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

class PhaseApprovalTools : public testing::ToolFixture {
 protected:
  // The phase is the stored count from 0, so task(1, 3) is the second of three phases and task(3,
  // 3) has none left. The mode goes into the frontmatter, not into the state file.
  void task(std::uint32_t phase, std::uint32_t total, const std::string& mode = "human-in-the-loop") {
    add_task(FixtureTask{.id = "task-1",
                         .stage = "implementation",
                         .state_extra = {{"phase", phase}, {"totalPhases", total}},
                         .frontmatter_extra = "  mode: " + mode + "\n"});
  }
  std::string request(json extra = json::object()) {
    json args = {{"task_id", "task-1"}};
    // Keys in `extra` are added to the task id and replace it if they repeat it.
    args.update(extra);
    return tool("quorvel_request_phase_approval", args);
  }
};

// Agents number phases from 1, as the plan's "### Phase N:" headings; the record keeps the stored
// count from 0. The second phase is stored as 1 and is "Phase 2" to the agent.
TEST_F(PhaseApprovalTools, ArmsTheCanonicalPhaseWithASnapshotInTheAgentsNumbering) {
  task(1, 3);
  const auto wt = make_task_worktree("task-1");
  // The agent's 2 becomes 1 before it is compared with the stored 1, so the numbers agree.
  EXPECT_EQ(request({{"phase", 2}, {"phase_title", "Phase 2: Checkout"}}), "Phase 2 awaiting builder approval.");
  const json saved = state_of("task-1");
  const json& events = saved["events"];
  ASSERT_EQ(events.size(), 1u);  // the numbers agree: no drift record
  EXPECT_EQ(events[0]["type"], "phase_awaiting_approval");
  EXPECT_EQ(events[0]["phase"], 1);
  // The leading "Phase 2: " is cut off, since the number is kept in its own field.
  EXPECT_EQ(events[0]["phase_title"], "Checkout");
  // Forty characters are a full git commit id in hexadecimal, not a shortened one. The worktree
  // made above is what makes this part of the event possible.
  EXPECT_EQ(events[0]["worktree_head"].get<std::string>().size(), 40u);
  EXPECT_EQ(events[0]["worktree_status_digest"].get<std::string>().size(), 64u);
  EXPECT_EQ(sent("mcp:phase-awaiting-approval"),
            (std::vector<json>{{{"taskId", "task-1"}, {"phase", 1}, {"phaseTitle", "Checkout"}}}));

  // Armed already: a no-op, not even a drift record.
  const std::string before = state_text("task-1");
  // Phase 7 would be a mismatch on an open gate. Here the check for an armed gate comes first, so
  // the wrong number is neither recorded nor refused.
  EXPECT_EQ(request({{"phase", 7}}), "Phase 2 already awaiting builder approval \u2014 no-op.");
  EXPECT_EQ(state_text("task-1"), before);
  (void)wt;
}

TEST_F(PhaseApprovalTools, ARealMismatchIsRecordedInTheStoredNumbering) {
  task(1, 3);
  // A mismatch does not refuse the call or move the task. The server arms the phase it has on
  // record, and the answer names that one, 2, rather than the agent's 3.
  EXPECT_EQ(request({{"phase", 3}, {"phase_title", "Phase 3: Receipts"}}), "Phase 2 awaiting builder approval.");
  const json saved = state_of("task-1");
  // The agent's 3 is stored as 2, in the same count from 0 as the server's 1. The drift record
  // comes before the awaiting event, and both follow from one call.
  EXPECT_EQ(saved["events"][0], (json{{"type", "phase_drift_detected"},
                                      {"agent_phase", 2},
                                      {"server_phase", 1},
                                      {"phase_title", "Receipts"},
                                      {"timestamp", saved["updatedAt"]}}));
  EXPECT_EQ(saved["events"][1]["type"], "phase_awaiting_approval");
}

TEST_F(PhaseApprovalTools, ResumedWorkDisarmsTheGateAndTheNextRequestArmsItAgain) {
  task(1, 3);
  // A request without a phase has nothing to compare, so no drift is recorded.
  EXPECT_EQ(request(), "Phase 2 awaiting builder approval.");
  EXPECT_EQ(tool("quorvel_work_resumed", {{"task_id", "task-1"}, {"note", "fixing the form"}}),
            "Work resumed signal recorded for implementation (phase 2).");
  json saved = state_of("task-1");
  // The stored phase is 1 while the answer above says 2: texts for the agent count from 1, events
  // from 0.
  EXPECT_EQ(saved["events"].back(), (json{{"type", "work_resumed"},
                                          {"stage", "implementation"},
                                          {"phase", 1},
                                          {"timestamp", saved["updatedAt"]},
                                          {"note", "fixing the form"}}));
  EXPECT_EQ(sent("mcp:work-resumed"), (std::vector<json>{{{"taskId", "task-1"}, {"stage", "implementation"}, {"phase", 1}}}));
  // Without the resumed-work event in between, this would be answered as a no-op.
  EXPECT_EQ(request({{"phase", 2}}), "Phase 2 awaiting builder approval.");
  EXPECT_EQ(event_types("task-1"),
            (std::vector<std::string>{"phase_awaiting_approval", "work_resumed", "phase_awaiting_approval"}));
  // Without a worktree there is no snapshot.
  EXPECT_FALSE(last_event("task-1").contains("worktree_head"));
  EXPECT_FALSE(last_event("task-1").contains("worktree_status_digest"));

  // An empty note and one that is not a text are dropped, but the resumed-work event itself is
  // still recorded.
  for (const json& note : {json(""), json(5)}) {
    tool("quorvel_work_resumed", {{"task_id", "task-1"}, {"note", note}});
    EXPECT_FALSE(last_event("task-1").contains("note"));
  }
}

TEST_F(PhaseApprovalTools, ANegativeAgentPhaseIsRecordedAsDrift) {
  task(0, 2);
  EXPECT_EQ(request({{"phase", -1}}), "Phase 1 awaiting builder approval.");
  EXPECT_EQ(event_types("task-1"), (std::vector<std::string>{"phase_drift_detected", "phase_awaiting_approval"}));
}

// The agent's number is any 64-bit integer: the lowest one is kept at the bound, not wrapped
// around to the highest phase.
TEST_F(PhaseApprovalTools, TheLowestAgentPhaseIsRecordedWithoutWrappingAround) {
  task(0, 2);
  // Turning the agent's number into the stored count takes 1 away, which would overflow here. The
  // result stays at the lowest value, so the recorded number equals the one sent.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(request({{"phase", lowest}}), "Phase 1 awaiting builder approval.");
  EXPECT_EQ(state_of("task-1")["events"][0]["agent_phase"], lowest);
}

TEST_F(PhaseApprovalTools, Refusals) {
  // Stored phase 3 of 3 means that all three are approved, so there is no phase left to arm.
  task(3, 3);
  expect_refusals("quorvel_request_phase_approval", "task-1",
                  {{"no task id", json::object(), "Missing required argument: task_id"},
                   {"unknown task", {{"task_id", "task-2"}}, "Task directory not found: task-2"},
                   {"all approved", {{"task_id", "task-1"}, {"phase", 3}},
                    "All 3 phase(s) are already approved for this task. Per-phase approval is no longer the right gate. "
                    "Call `quorvel_request_review` to re-arm the stage-advance gate instead."}});
  expect_refusals("quorvel_work_resumed", "task-1", {{"no task id", {{"note", "x"}}, "Missing required argument: task_id"}});

  // The directory is removed so that the same task id can be set up afresh in another mode.
  std::filesystem::remove_all(tasks() / "task-1");
  task(0, 3, "autonomous");
  expect_refusals("quorvel_request_phase_approval", "task-1",
                  {{"autonomous", {{"task_id", "task-1"}},
                    "quorvel_request_phase_approval is not callable in autonomous mode \u2014 autonomous tasks advance "
                    "phases via quorvel_phase_complete without builder approval."}});
  // Resumed work is accepted in autonomous mode too, and with no gate armed. The stored 0 is
  // reported as phase 1.
  EXPECT_EQ(tool("quorvel_work_resumed", {{"task_id", "task-1"}}), "Work resumed signal recorded for implementation (phase 1).");
}

}  // namespace
}  // namespace quorvel::mcp::tools
