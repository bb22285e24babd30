/*
 * Tests moving a task on to another stage, from the plain stage order up to the update_stage
 * command. Most tests write a task to disk, read its state.json into a record and pass that to
 * advance_stage, which checks the current stage's status, settles the target, and saves state.json
 * before task.md. The command tests go through the same rules and add what surrounds them: the
 * optional "from" check, the drift check and the announcement to the app. Refusals are checked by
 * comparing state.json byte for byte with its earlier text.
 */
#include <gtest/gtest.h>

#include "workflow/drift.hpp"
#include "workflow/stage_advance.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using testing::FixtureTask;

// Names are matched exactly, so "Scope" is unknown and not a spelling of "scope". The last stage
// gets an error of its own, which lets a caller tell the end of the sequence from a bad name.
TEST(NextStage, FollowsTheFixedSequence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"scope", "design"},          {"design", "architecture"}, {"architecture", "implementation"},
      {"implementation", "review"}, {"review", "release"},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(next_stage(from), to) << from;
  EXPECT_EQ(next_stage("release").error(), "Already at final stage: release");
  EXPECT_EQ(next_stage("Scope").error(), "Unknown stage: Scope");
  EXPECT_EQ(next_stage("").error(), "Unknown stage: ");
}

// One advance: the record before (stage, stored stage statuses, extra keys), the stage asked for,
// and what must come out.
struct AdvanceCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  std::string name;
  std::string stage;
  json stages;  // stored StageState records
  // A "stages" key in here would be overwritten by the member above.
  json extra;   // further state.json keys
  // May differ from the stage the task ends up in, when a skip rule moves it further.
  std::string requested;
  std::string error;  // empty: the advance succeeds
  // This and the members below are read only when the advance succeeds, so rows that expect an
  // error leave them out.
  std::string to;
  // The complete log in order, since the fixture task starts without events.
  std::vector<std::string> event_types;
  json skipped_event;  // members the "stage_skipped" event must hold (null: no such event)
  json statuses_after;  // stage -> stored status after the advance
};

class AdvanceStageTable : public testing::WorkflowFixture, public ::testing::WithParamInterface<AdvanceCase> {};

TEST_P(AdvanceStageTable, Case) {
  const AdvanceCase& c = GetParam();
  // The parameter is const, so the stages are added to a copy.
  json extra = c.extra;
  extra["stages"] = c.stages;
  const auto dir = add_task(FixtureTask{.id = "task-a", .stage = c.stage, .state_extra = extra});
  const std::string before = testing::read_file(dir / "state.json");
  auto state = tasks::read_state_json(dir);
  ASSERT_TRUE(state) << state.error();

  auto moved = advance_stage(dir, *state, c.requested);
  if (!c.error.empty()) {
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), c.error);
    EXPECT_EQ(testing::read_file(dir / "state.json"), before);
    return;
  }
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->from, c.stage);
  EXPECT_EQ(moved->to, c.to);
  EXPECT_EQ(event_types("task-a"), c.event_types);
  const json saved = state_of("task-a");
  EXPECT_EQ(saved["stage"], c.to);
  // Only the stages a row names are compared; others may hold anything.
  for (auto& [stage, status] : c.statuses_after.items()) EXPECT_EQ(saved["stages"][stage]["status"], status) << stage;
  const json& last = saved["events"].back();
  // The timestamp comes from the clock, so it is copied from the event itself. The rest must match
  // in full, which also rules out extra members.
  EXPECT_EQ(last, (json{{"type", "stage_advanced"}, {"from", c.stage}, {"to", c.to}, {"timestamp", last["timestamp"]}}));
  if (c.skipped_event.is_null()) {
    EXPECT_FALSE(moved->skipped_stage);
  } else {
    // The skip is logged before the advance it leads to, so it is the first event.
    const json& skipped = saved["events"][0];
    for (auto& [k, v] : c.skipped_event.items()) EXPECT_EQ(skipped[k], v) << k;
    EXPECT_TRUE(skipped["actor"].is_null());
    // The returned move repeats the stage and reason of the event, so a caller need not search the
    // log for them.
    EXPECT_EQ(moved->skipped_stage, c.skipped_event["skipped_stage"].get<std::string>());
    EXPECT_EQ(moved->reason, c.skipped_event["reason"].get<std::string>());
  }
  // The newlines on both sides and the two-space indent pin a whole line of the front matter, so a
  // longer value or a mention in the body cannot match.
  EXPECT_NE(task_md("task-a").find("\n  stage: " + c.to + "\n"), std::string::npos);
}

const json kApprovedScope = {{"scope", {{"status", "approved"}}}};
// Leaves out design, architecture and release. After scope the next stage it holds is
// implementation, and after review it holds none.
const json kLiteWorkflow = {{"workflow",
                             {{"tier", "lite"},
                              {"template", "lite"},
                              {"stages", {"scope", "implementation", "review"}},
                              {"classifiedBy", "agent"}}}};

// Two rules can change the target. With needsArchitecture false, a request from scope for
// architecture lands in implementation, yet from design the same request is kept. A template
// passes over stages it lacks: lite turns design into implementation. When it has nothing further,
// as after review, the requested release is entered anyway; the skip event then names release as
// both skipped and resolved, and its status is not_started, not skipped. To leave a stage, its own
// entry must be approved or skipped; a time in stageApprovals is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvanceStageTable,
    ::testing::Values(
        AdvanceCase{"NoArchitectureNeeded", "scope", kApprovedScope, {{"needsArchitecture", false}}, "architecture", "",
                    "implementation", {"stage_skipped", "stage_advanced"},
                    {{"skipped_stage", "architecture"},
                     {"reason", "needs_architecture is false — skipping to implementation"}},
                    {{"architecture", "skipped"}, {"implementation", "not_started"}, {"scope", "approved"}}},
        AdvanceCase{"ArchitectureNeedUnknown", "scope", kApprovedScope, json::object(), "architecture", "",
                    "architecture", {"stage_advanced"}, nullptr, {{"architecture", "not_started"}}},
        AdvanceCase{"FromDesignArchitectureIsKept", "design", {{"design", {{"status", "approved"}}}},
                    {{"needsArchitecture", false}}, "architecture", "", "architecture", {"stage_advanced"}, nullptr,
                    {{"architecture", "not_started"}}},
        AdvanceCase{"TemplateLeavesStageOut", "scope", kApprovedScope, kLiteWorkflow, "design", "", "implementation",
                    {"stage_skipped", "stage_advanced"},
                    {{"skipped_stage", "design"},
                     {"resolved_stage", "implementation"},
                     {"reason", "Workflow template 'lite' does not include 'design' — advancing to 'implementation'"}},
                    {{"design", "skipped"}, {"implementation", "not_started"}}},
        AdvanceCase{"TemplateAtItsEndEntersRequested", "review", {{"review", {{"status", "approved"}}}}, kLiteWorkflow,
                    "release", "", "release", {"stage_skipped", "stage_advanced"},
                    {{"skipped_stage", "release"},
                     {"resolved_stage", "release"},
                     {"reason", "Workflow template 'lite' does not include 'release' — advancing to 'release'"}},
                    {{"release", "not_started"}}},
        AdvanceCase{"TemplateHoldsRequested", "scope", kApprovedScope, kLiteWorkflow, "implementation", "",
                    "implementation", {"stage_advanced"}, nullptr, {{"implementation", "not_started"}}},
        AdvanceCase{"FromSkippedStage", "architecture", {{"architecture", {{"status", "skipped"}}}}, json::object(),
                    "implementation", "", "implementation", {"stage_advanced"}, nullptr,
                    {{"architecture", "skipped"}}},
        AdvanceCase{"ApprovalsMapDoesNotCount", "scope", {{"scope", {{"status", "awaiting_approval"}}}},
                    {{"stageApprovals", {{"scope", "2025-01-01T00:00:00Z"}}}}, "design",
                    "Stage 'scope' must be approved before advancing"},
        AdvanceCase{"NoStageEntry", "design", kApprovedScope, json::object(), "architecture",
                    "Stage 'design' must be approved before advancing"},
        AdvanceCase{"Cancelled", "scope", kApprovedScope, {{"status", "cancelled"}}, "design",
                    "Cannot advance a cancelled task"},
        AdvanceCase{"UnknownStage", "scope", kApprovedScope, json::object(), "deploy", "Unknown stage: deploy"},
        AdvanceCase{"StageNamesAreExact", "scope", kApprovedScope, json::object(), "Design", "Unknown stage: Design"}),
    [](const auto& info) { return info.param.name; });

using AdvanceStage = testing::WorkflowFixture;

TEST_F(AdvanceStage, RewritingTaskMdKeepsItsBodyByteForByte) {
  const auto dir = add_task(FixtureTask{.id = "task-a", .state_extra = {{"stages", kApprovedScope}}});
  const std::string original = task_md("task-a");
  // Starts at the closing front matter marker, so the empty line after it is compared as well.
  const std::string body = original.substr(original.find("---\n\n# A task"));
  auto state = tasks::read_state_json(dir);
  // The first advance also updates the record in memory, which is why the second can start from
  // design without reading the file again.
  ASSERT_TRUE(advance_stage(dir, *state, "design"));
  const std::string once = task_md("task-a");
  // Set in memory only. The next advance accepts it, so the approval is judged on the record
  // passed in and not on the file.
  tasks::get_stage_mut(*state, "design").status = tasks::StageStatus::Approved;
  ASSERT_TRUE(advance_stage(dir, *state, "architecture"));
  const std::string twice = task_md("task-a");
  EXPECT_TRUE(once.ends_with(body)) << once;
  EXPECT_TRUE(twice.ends_with(body)) << twice;
  // Only the stage value may change the length: "design" has 6 characters and "architecture" 12,
  // so the second text must be 6 longer. A blank line added on each rewrite would break this.
  EXPECT_EQ(once.size(), twice.size() + std::string("design").size() - std::string("architecture").size());
  EXPECT_EQ(twice.find("stage: scope"), std::string::npos);
  // No temporary file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// The two files are written one after the other, state.json first. An error from advance_stage
// therefore does not mean that the task stayed where it was.
TEST_F(AdvanceStage, TaskMdFailureLeavesTheNewStageInStateJson) {
  const auto dir = add_task(FixtureTask{.id = "task-a", .state_extra = {{"stages", kApprovedScope}}});
  std::filesystem::remove(dir / "task.md");
  auto state = tasks::read_state_json(dir);
  auto moved = advance_stage(dir, *state, "design");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("Failed to read task.md: ")) << moved.error();
  // The new stage is not rolled back when the second write fails.
  EXPECT_EQ(state_of("task-a")["stage"], "design");
}

TEST_F(AdvanceStage, CommandAdvancesAnnouncesAndAnswersTheTask) {
  add_task(FixtureTask{.id = "task-a", .state_extra = {{"stages", kApprovedScope}}});
  auto answer = call("update_stage", {{"id", "task-a"}, {"stage", "design"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["stage"], "design");
  EXPECT_EQ(app_->events_named("quorvel:stage-advanced"),
            (std::vector<json>{{{"taskId", "task-a"}, {"from", "scope"}, {"to", "design"}}}));

  // Design was only just entered and has no approval yet, so the next step is refused and the
  // count of announcements stays at one.
  auto refused = call("update_stage", {{"id", "task-a"}, {"stage", "architecture"}});
  EXPECT_EQ(refused.error(), "Stage 'design' must be approved before advancing");
  EXPECT_EQ(app_->events_named("quorvel:stage-advanced").size(), 1u);

  // A badly formed id is turned down with a message of its own, different from the one for a
  // well-formed id that has no directory.
  EXPECT_EQ(call("update_stage", {{"id", "Task-A"}, {"stage", "design"}}).error(), "Invalid task ID: Task-A");
  EXPECT_EQ(call("update_stage", {{"id", "task-b"}, {"stage", "design"}}).error(), "Task directory not found: task-b");
}

// A page that still shows the design approved (another window has moved the task on since) asks
// to move it from the design to the architecture. The task is left where the other window put
// it, its approval kept, instead of being "advanced" into its own stage or back to an earlier one.
TEST_F(AdvanceStage, AnAdvanceFromAStageTheTaskHasLeftChangesNothing) {
  struct Case {
    std::string stage;  // where the task is now, approved and not yet moved on
  };
  // Architecture is the very stage being asked for, and implementation lies beyond it; the request
  // is stale in both cases.
  for (const Case& c : {Case{"architecture"}, Case{"implementation"}}) {
    SCOPED_TRACE(c.stage);
    const std::string id = "task-" + c.stage;
    // The current stage is approved, so a missing approval cannot be the reason for the refusal.
    add_task(FixtureTask{.id = id, .stage = c.stage, .state_extra = {{"stages", {{c.stage, {{"status", "approved"}}}}}}});
    const std::string before = testing::read_file(tasks() / id / "state.json");
    // The "from" argument is what exposes the stale page. Calls without it, as in the other tests,
    // are judged on the task's current stage alone.
    auto answer = call("update_stage", {{"id", id}, {"stage", "architecture"}, {"from", "design"}});
    // If the call is wrongly accepted, the failure message says so, and no error is asked of a
    // successful answer.
    EXPECT_EQ(answer ? std::string("(accepted)") : answer.error(),
              "Cannot advance from design: task is in '" + c.stage + "' stage");
    EXPECT_EQ(testing::read_file(tasks() / id / "state.json"), before);
  }
  // Checked after the loop, so it covers both refused calls.
  EXPECT_TRUE(app_->events_named("quorvel:stage-advanced").empty());

  // From the stage it is in, the advance goes through.
  ASSERT_TRUE(call("update_stage", {{"id", "task-architecture"}, {"stage", "implementation"}, {"from", "architecture"}}));
  EXPECT_EQ(state_of("task-architecture")["stage"], "implementation");
}

TEST_F(AdvanceStage, DriftSinceCompletionIsRecordedButDoesNotStopTheAdvance) {
  add_task(FixtureTask{.id = "task-a", .stage = "design", .state_extra = {{"stages", {{"design", {{"status", "approved"}}}}}}});
  const auto wt = make_task_worktree("task-a");
  json armed = {{"type", "stage_work_complete"}, {"stage", "design"}};
  // The snapshot must be taken before late.txt is written, because drift is the difference between
  // this moment and the advance.
  attach_worktree_snapshot_to_event(armed, wt.string());
  auto record = tasks::read_state_json(tasks() / "task-a");
  record->events.push_back(armed);
  // The command loads the task from disk, so the event has to be saved there first.
  ASSERT_TRUE(tasks::write_state_json(tasks() / "task-a", *record));
  testing::write_file(wt / "late.txt", "after completion\n");

  ASSERT_TRUE(call("update_stage", {{"id", "task-a"}, {"stage", "architecture"}}));
  // Both drift events come before stage_advanced, so the log shows that the work had changed
  // before the task moved on.
  EXPECT_EQ(event_types("task-a"), (std::vector<std::string>{"stage_work_complete", "worktree_drift_detected",
                                                               "work_resumed", "stage_advanced"}));
  // The new file is not committed, so the branch's commit is the same and only the dirty status
  // differs.
  EXPECT_EQ(newest_event("task-a", "worktree_drift_detected")["what_changed"], "dirty status");

  // A refused advance runs no drift check and writes nothing.
  const std::string before = testing::read_file(tasks() / "task-a" / "state.json");
  // The worktree still holds the late file, so a drift check made before the approval check could
  // have added events here.
  EXPECT_EQ(call("update_stage", {{"id", "task-a"}, {"stage", "implementation"}}).error(),
            "Stage 'architecture' must be approved before advancing");
  EXPECT_EQ(testing::read_file(tasks() / "task-a" / "state.json"), before);
}

}  // namespace
}  // namespace quorvel::workflow
