/*
 * Checks how a task's state record is sent back from a later stage to implementation, and how such
 * records and their stage entries are first built. The tests work on in-memory state alone: they
 * build a record with task_template_state, change it through get_stage_mut or apply_loop_back,
 * then compare fields, history and event log. The history entry and the logged event describe the
 * same move, so the tests read both and expect them to agree.
 */
#include <gtest/gtest.h>

#include "commands/tasks/record/state_json.hpp"

namespace quorvel::commands::tasks {
namespace {

using nlohmann::json;

// Builds a task waiting for review approval after phase 3 of 3. Approvals exist on both sides of
// the loop-back target, and the implementation entry has every checked field filled, so a test can
// tell what is cleared from what is kept.
StateJson in_review() {
  StateJson s = task_template_state("t", "2025-01-01T00:00:00Z");
  s.stage = "review";
  s.phase = 3;
  s.total_phases = 3;
  s.stage_approvals = StringMap{{"scope", "a1"}, {"design", "a2"}, {"architecture", "a3"}, {"implementation", "a4"},
                                {"review", "a5"}};
  StageState& impl = get_stage_mut(s, "implementation");
  impl.status = StageStatus::Approved;
  impl.revision = 4;
  impl.started_at = "s";
  impl.approved_at = "a4";
  get_stage_mut(s, "review").status = StageStatus::AwaitingApproval;
  return s;
}

TEST(ApplyLoopBack, MovesToImplementationAndRecordsWhoAndWhy) {
  StateJson s = in_review();
  apply_loop_back(s, LoopBackActor::agent("reviewer", "sess-1"), "Tests fail", std::string("see log"));

  EXPECT_EQ(s.stage, "implementation");
  EXPECT_EQ(s.phase, 3u);
  EXPECT_EQ(s.total_phases, 3u);
  // Approvals from implementation onward are dropped and earlier ones stay: of a1 to a5, a4 and a5
  // go, and the event below keeps them under cleared_approvals.
  EXPECT_EQ(s.stage_approvals, (StringMap{{"scope", "a1"}, {"design", "a2"}, {"architecture", "a3"}}));
  // Only the implementation entry's status is reset; its other fields and other stages stay.
  const StageState& impl = s.stages->at("implementation");
  EXPECT_EQ(impl.status, StageStatus::NotStarted);
  EXPECT_EQ(impl.revision, 4u);
  EXPECT_EQ(impl.started_at, "s");
  EXPECT_EQ(impl.approved_at, "a4");
  EXPECT_EQ(s.stages->at("review").status, StageStatus::AwaitingApproval);

  ASSERT_TRUE(s.loop_back_history);
  ASSERT_EQ(s.loop_back_history->size(), 1u);
  const LoopBackEntry& entry = s.loop_back_history->front();
  EXPECT_EQ(entry.from_stage, "review");
  EXPECT_EQ(entry.reason, "Tests fail");
  EXPECT_EQ(entry.detail, "see log");
  EXPECT_EQ(entry.actor, LoopBackActor::agent("reviewer", "sess-1"));
  // A UTC time to the second, such as 2025-01-01T00:00:00Z, has 20 characters. The clock value
  // itself can't be predicted, so its length is checked here and its reuse below.
  EXPECT_EQ(entry.occurred_at.size(), 20u);
  EXPECT_EQ(s.updated_at, entry.occurred_at);

  ASSERT_EQ(s.events.size(), 1u);
  json expected = {{"type", "stage_looped_back"},
                   {"from_stage", "review"},
                   {"to_stage", "implementation"},
                   {"reason", "Tests fail"},
                   {"detail", "see log"},
                   {"actor", {{"kind", "agent"}, {"agentType", "reviewer"}, {"sessionId", "sess-1"}}},
                   {"cleared_approvals", {{"implementation", "a4"}, {"review", "a5"}}},
                   {"timestamp", entry.occurred_at}};
  EXPECT_EQ(s.events[0], expected);
  // Members of a free JSON object come out in ascending key order.
  EXPECT_TRUE(s.events[0].dump().starts_with(R"({"actor":{"agentType":"reviewer","kind":"agent","sessionId":"sess-1"},"cleared_approvals")"));
}

TEST(ApplyLoopBack, WithoutApprovalsOrDetail) {
  StateJson s = task_template_state("t", "now");
  s.stage = "release";
  // With no stages map at all, the loop-back has to create one, and the size of 1 below shows that
  // it adds the implementation entry alone.
  s.stages.reset();
  apply_loop_back(s, LoopBackActor::user(), "Task re-opened", std::nullopt);
  EXPECT_FALSE(s.stage_approvals);
  EXPECT_EQ(s.events.back()["cleared_approvals"], json::object());
  EXPECT_TRUE(s.events.back()["detail"].is_null());
  EXPECT_EQ(s.events.back()["actor"], (json{{"kind", "user"}}));
  EXPECT_FALSE(s.loop_back_history->back().detail);
  // An absent detail is written differently in the two records: the event carries an explicit
  // null, while the serialised history entry leaves the key out.
  EXPECT_EQ(to_json(s.loop_back_history->back()).dump().find("detail"), std::string::npos);
  ASSERT_TRUE(s.stages);
  EXPECT_EQ(s.stages->size(), 1u);

  // The first loop-back left the task in implementation, so this one starts from there and is
  // still recorded. An empty detail is kept as an empty string, distinct from nullopt.
  apply_loop_back(s, LoopBackActor::user(), "again", std::string());
  EXPECT_EQ(s.loop_back_history->size(), 2u);
  EXPECT_EQ(s.loop_back_history->back().from_stage, "implementation");
  EXPECT_EQ(s.events.back()["detail"], "");
}

TEST(GetStageMut, CreatesMapAndDefaultEntry) {
  StateJson s;
  StageState& st = get_stage_mut(s, "design");
  EXPECT_EQ(st, StageState{});
  st.revision = 2;
  // The second lookup must find the entry changed through the reference, not a copy or a fresh
  // default.
  EXPECT_EQ(get_stage_mut(s, "design").revision, 2u);
  EXPECT_EQ(s.stages->size(), 1u);
}

TEST(TaskTemplateState, NewTaskRecord) {
  const StateJson s = task_template_state("task-a", "2025-01-01T00:00:00Z");
  EXPECT_EQ(s.status, TaskStatus::Active);
  EXPECT_EQ(s.stage, "scope");
  EXPECT_EQ(s.phase, 0u);
  EXPECT_EQ(s.total_phases, 1u);
  EXPECT_EQ(s.created_at, s.updated_at);
  EXPECT_TRUE(s.events.empty());
  ASSERT_TRUE(s.stages);
  EXPECT_EQ(s.stages->size(), 6u);
  for (std::string_view name : kStages) EXPECT_EQ(s.stages->at(std::string(name)), StageState{});
  EXPECT_FALSE(s.gate_policies || s.stage_models || s.workflow || s.stage_approvals);
}

}  // namespace
}  // namespace quorvel::commands::tasks
