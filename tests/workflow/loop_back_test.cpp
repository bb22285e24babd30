/*
 * Exercises the in-memory side of sending a task back to implementation: a StateJson is built,
 * apply_loop_back changes it in place, and the tests read the same object afterwards. One loop
 * back has to agree in several places: the current stage, the approvals map, the implementation
 * entry, the history list and the event log. The last two tests pin down what the others start
 * from, namely how get_stage_mut fills in missing entries and what a new task record holds.
 */
#include <gtest/gtest.h>

#include "tasks/state_json.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;

// Each approval carries a different value, so a comparison of the map after the loop back shows
// exactly which ones survived.
tasks::StateJson in_review() {
  tasks::StateJson s = tasks::task_template_state("t", "2025-01-01T00:00:00Z");
  s.stage = "review";
  s.phase = 3;
  s.total_phases = 3;
  s.stage_approvals = tasks::StringMap{{"scope", "a1"}, {"design", "a2"}, {"architecture", "a3"}, {"implementation", "a4"},
                                {"review", "a5"}};
  tasks::StageState& impl = tasks::get_stage_mut(s, "implementation");
  impl.status = tasks::StageStatus::Approved;
  // These values differ from a default StageState, so replacing the whole entry instead of
  // resetting its status would fail the test.
  impl.revision = 4;
  impl.started_at = "s";
  impl.approved_at = "a4";
  tasks::get_stage_mut(s, "review").status = tasks::StageStatus::AwaitingApproval;
  return s;
}

TEST(ApplyLoopBack, MovesToImplementationAndRecordsWhoAndWhy) {
  tasks::StateJson s = in_review();
  tasks::apply_loop_back(s, tasks::LoopBackActor::agent("reviewer", "sess-1"), "Tests fail", std::string("see log"));

  EXPECT_EQ(s.stage, "implementation");
  EXPECT_EQ(s.phase, 3u);
  EXPECT_EQ(s.total_phases, 3u);
  // Approvals from implementation onwards are dropped: a4 and a5 go, while a1 to a3 belong to
  // earlier stages and stay.
  EXPECT_EQ(s.stage_approvals, (tasks::StringMap{{"scope", "a1"}, {"design", "a2"}, {"architecture", "a3"}}));
  // Only the implementation entry's status is reset; its other fields and other stages stay.
  const tasks::StageState& impl = s.stages->at("implementation");
  EXPECT_EQ(impl.status, tasks::StageStatus::NotStarted);
  EXPECT_EQ(impl.revision, 4u);
  EXPECT_EQ(impl.started_at, "s");
  EXPECT_EQ(impl.approved_at, "a4");
  EXPECT_EQ(s.stages->at("review").status, tasks::StageStatus::AwaitingApproval);

  ASSERT_TRUE(s.loop_back_history);
  ASSERT_EQ(s.loop_back_history->size(), 1u);
  const tasks::LoopBackEntry& entry = s.loop_back_history->front();
  EXPECT_EQ(entry.from_stage, "review");
  EXPECT_EQ(entry.reason, "Tests fail");
  EXPECT_EQ(entry.detail, "see log");
  EXPECT_EQ(entry.actor, tasks::LoopBackActor::agent("reviewer", "sess-1"));
  // Twenty characters is the length of a UTC time to the second, such as 2025-01-01T00:00:00Z.
  EXPECT_EQ(entry.occurred_at.size(), 20u);
  EXPECT_EQ(s.updated_at, entry.occurred_at);

  ASSERT_EQ(s.events.size(), 1u);
  // Comparing the whole object also catches extra members. The cleared approvals keep their old
  // values here, since the approvals map no longer has them.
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
  tasks::StateJson s = tasks::task_template_state("t", "now");
  s.stage = "release";
  // With no stages map at all, the loop back has to create it.
  s.stages.reset();
  tasks::apply_loop_back(s, tasks::LoopBackActor::user(), "Task re-opened", std::nullopt);
  EXPECT_FALSE(s.stage_approvals);
  // The event holds an empty object even though the record's approvals stay absent.
  EXPECT_EQ(s.events.back()["cleared_approvals"], json::object());
  EXPECT_TRUE(s.events.back()["detail"].is_null());
  EXPECT_EQ(s.events.back()["actor"], (json{{"kind", "user"}}));
  EXPECT_FALSE(s.loop_back_history->back().detail);
  // A missing detail is left out of the serialized history entry but written as null in the event.
  EXPECT_EQ(to_json(s.loop_back_history->back()).dump().find("detail"), std::string::npos);
  ASSERT_TRUE(s.stages);
  EXPECT_EQ(s.stages->size(), 1u);

  // An empty string is a given detail, unlike nullopt, so the event holds "" and not null.
  tasks::apply_loop_back(s, tasks::LoopBackActor::user(), "again", std::string());
  EXPECT_EQ(s.loop_back_history->size(), 2u);
  EXPECT_EQ(s.loop_back_history->back().from_stage, "implementation");
  EXPECT_EQ(s.events.back()["detail"], "");
}

TEST(GetStageMut, CreatesMapAndDefaultEntry) {
  tasks::StateJson s;
  tasks::StageState& st = tasks::get_stage_mut(s, "design");
  EXPECT_EQ(st, tasks::StageState{});
  st.revision = 2;
  // A second call must return the stored entry; a fresh default would have revision 0 again.
  EXPECT_EQ(tasks::get_stage_mut(s, "design").revision, 2u);
  EXPECT_EQ(s.stages->size(), 1u);
}

TEST(TaskTemplateState, NewTaskRecord) {
  const tasks::StateJson s = tasks::task_template_state("task-a", "2025-01-01T00:00:00Z");
  EXPECT_EQ(s.status, tasks::TaskStatus::Active);
  EXPECT_EQ(s.stage, "scope");
  EXPECT_EQ(s.phase, 0u);
  EXPECT_EQ(s.total_phases, 1u);
  EXPECT_EQ(s.created_at, s.updated_at);
  EXPECT_TRUE(s.events.empty());
  ASSERT_TRUE(s.stages);
  EXPECT_EQ(s.stages->size(), 6u);
  // Together with the size check, this shows that the map holds the known stages and nothing else.
  for (std::string_view name : tasks::kStages) EXPECT_EQ(s.stages->at(std::string(name)), tasks::StageState{});
  EXPECT_FALSE(s.gate_policies || s.stage_models || s.workflow || s.stage_approvals);
}

}  // namespace
}  // namespace quorvel::workflow
