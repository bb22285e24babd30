/*
 * Checks the loop-back of a task from review or release to implementation at three levels. A table
 * of event logs tests the predicate that tells whether a release was already looped back. The core
 * tests read a task's state from disk, pass it to loop_back_core and compare state.json and
 * task.md afterwards. The command tests register sessions first and then look at which agents were
 * stopped, what was announced and whether an implementer started. The small event builders serve
 * both the table and the later tests.
 */
#include <gtest/gtest.h>

#include "workflow/loop_back.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using testing::FixtureTask;

// The name becomes part of the test's name, so it must be unique and made of letters and digits
// only. The events are appended in the order given, oldest first.
struct AlreadyAppliedCase {
  std::string name;
  json events;
  bool applied;
};

class ReleaseLoopBackAlreadyApplied : public ::testing::TestWithParam<AlreadyAppliedCase> {};

TEST_P(ReleaseLoopBackAlreadyApplied, Case) {
  // Starts from a template record and sets the stage to release, since the predicate is about
  // loop-backs from that stage. The case's events go behind whatever the template holds.
  tasks::StateJson state = tasks::task_template_state("t", "2025-01-01T00:00:00Z");
  state.stage = "release";
  for (const auto& e : GetParam().events) state.events.push_back(e);
  EXPECT_EQ(release_loop_back_already_applied(state), GetParam().applied);
}

// The builders take the time as it is: the table uses bare clock times, the tests further down
// full UTC timestamps.
json merge_failed(const char* at) { return {{"type", "worktree_merge_failed"}, {"timestamp", at}}; }
json merge_conflict(const char* at) { return {{"type", "worktree_merge_conflict"}, {"timestamp", at}}; }
json looped(const char* at) { return {{"type", "stage_looped_back"}, {"timestamp", at}}; }
// Marks the beginning of a visit to release. The last such event in a log separates the failures
// that count from those of earlier visits.
json to_release(const char* at) { return {{"type", "stage_advanced"}, {"from", "review"}, {"to", "release"}, {"timestamp", at}}; }

// True needs a loop-back no earlier than the newest timed merge failure of the current visit. A
// failure and a loop-back both at 10:00:05 give true; another failure at 10:05:00 turns that into
// false. The failure whose timestamp is the number 7 is passed over, so the pair 10:00:05 and
// 10:00:06 still decides. With a move to release at 11:00:00 and nothing after it, the earlier
// pair is ignored and the result is false.
INSTANTIATE_TEST_SUITE_P(
    EventLogs, ReleaseLoopBackAlreadyApplied,
    ::testing::Values(
        AlreadyAppliedCase{"NoMergeFailure", json::array({looped("10:00:00")}), false},
        AlreadyAppliedCase{"SameSecondCountsAsApplied", json::array({merge_failed("10:00:05"), looped("10:00:05")}), true},
        AlreadyAppliedCase{"ConflictRecordCountsToo", json::array({merge_conflict("10:00:05"), looped("10:00:06")}), true},
        AlreadyAppliedCase{"NewerFailureAllowsAnother",
                           json::array({merge_failed("10:00:05"), looped("10:00:05"), merge_failed("10:05:00")}), false},
        AlreadyAppliedCase{"FailureWithoutTimeIsPassedOver",
                           json::array({merge_failed("10:00:05"), looped("10:00:06"),
                                        {{"type", "worktree_merge_failed"}, {"timestamp", 7}}}),
                           true},
        AlreadyAppliedCase{"LoopBackWithoutTimeDoesNotCount",
                           json::array({merge_failed("10:00:05"), {{"type", "stage_looped_back"}}}), false},
        // A merge failure of an earlier visit to release never blocks the loop-back of this one.
        AlreadyAppliedCase{"EarlierVisitIsIgnored",
                           json::array({to_release("09:00:00"), merge_failed("10:00:05"), looped("10:00:05"),
                                        to_release("11:00:00")}),
                           false},
        AlreadyAppliedCase{"ThisVisitCounts",
                           json::array({merge_failed("08:00:00"), looped("08:00:00"), to_release("11:00:00"),
                                        merge_failed("11:30:00"), looped("11:30:00")}),
                           true}),
    [](const auto& info) { return info.param.name; });

class LoopBackCore : public testing::WorkflowFixture {
 protected:
  // The id is always task-a, so the refusal test, which calls this once for each case, sets up the
  // same task again each time.
  std::filesystem::path task_in(const std::string& stage, const std::string& status = "active", json extra = {}) {
    // The default argument `{}` makes a null JSON value, not an empty object, so it is turned into
    // one before it is used as additional state.
    if (extra.is_null()) extra = json::object();
    return add_task(FixtureTask{.id = "task-a", .status = status, .stage = stage, .state_extra = extra});
  }
};

TEST_F(LoopBackCore, RefusalsChangeNothing) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"review", "cancelled", "Cannot loop back a cancelled task"},
      // An archived task is taken up again only by re-opening it, which makes its worktree anew;
      // looped back it would stay archived on implementation with no implementer able to start.
      {"review", "archived",
       "Cannot loop back to implementation: task task-a is archived. Re-open it or create a follow-up task to work on "
       "it again."},
      {"release", "archived",
       "Cannot loop back to implementation: task task-a is archived. Re-open it or create a follow-up task to work on "
       "it again."},
      {"implementation", "active", "Task is already on the implementation stage — loop-back is a no-op"},
      {"scope", "active", "loop_back_to_implementation can only be called from the review or release stage (task is in 'scope')"},
      {"architecture", "active", "loop_back_to_implementation can only be called from the review or release stage (task is in 'architecture')"},
  };
  // Each case goes through loop_back_core and check_loop_back_allowed, which must give the same
  // message. A completed task is not among the refusals; the next test loops one back.
  for (const auto& [stage, status, error] : cases) {
    const auto dir = task_in(stage, status);
    // Both files are joined into one string, so a single comparison shows that neither was touched
    // by the refused call.
    const std::string before = testing::read_file(dir / "state.json") + task_md("task-a");
    auto state = tasks::read_state_json(dir);
    auto looped = loop_back_core(dir, *state, tasks::LoopBackActor::user(), "why", std::nullopt);
    ASSERT_FALSE(looped) << stage;
    EXPECT_EQ(looped.error(), error);
    EXPECT_EQ(check_loop_back_allowed(*state).error(), error);
    EXPECT_EQ(testing::read_file(dir / "state.json") + task_md("task-a"), before) << stage;
  }
}

TEST_F(LoopBackCore, CompletedTaskInReleaseBecomesActiveInImplementation) {
  // Of the three approvals, scope lies before implementation and survives. Those of implementation
  // and release are taken out of the record and kept in the event as cleared_approvals.
  const auto dir = task_in("release", "completed",
                           {{"completedAt", "2025-01-02T00:00:00Z"},
                            {"stageApprovals", {{"scope", "s"}, {"implementation", "i"}, {"release", "r"}}}});
  // Everything from the closing line of the front matter onwards, taken before the loop-back, to
  // be found unchanged at the end of the rewritten file.
  const std::string body = task_md("task-a").substr(task_md("task-a").find("---\n\n# A task"));
  auto state = tasks::read_state_json(dir);
  auto looped = loop_back_core(dir, *state, tasks::LoopBackActor::agent("release-manager", "sess-9"), "Merge failed", "conflict in a.txt");
  ASSERT_TRUE(looped) << looped.error();
  EXPECT_EQ(*looped, LoopBackOutcome::Applied);

  const json saved = state_of("task-a");
  EXPECT_EQ(saved["status"], "active");
  EXPECT_FALSE(saved.contains("completedAt"));
  EXPECT_EQ(saved["stage"], "implementation");
  EXPECT_EQ(saved["stageApprovals"], (json{{"scope", "s"}}));
  EXPECT_EQ(saved["events"].back()["cleared_approvals"], (json{{"implementation", "i"}, {"release", "r"}}));
  EXPECT_EQ(saved["loopBackHistory"][0]["actor"],
            (json{{"kind", "agent"}, {"agentType", "release-manager"}, {"sessionId", "sess-9"}}));
  // task.md: stage changed, status kept as it was, body unchanged; a second rewrite adds nothing.
  const std::string md = task_md("task-a");
  EXPECT_NE(md.find("\n  stage: implementation\n"), std::string::npos);
  EXPECT_NE(md.find("\n  status: completed\n"), std::string::npos);
  EXPECT_TRUE(md.ends_with(body));
  // Only the state in memory goes back to review, because a task on implementation would be
  // refused. The file task.md already says implementation, so the second loop-back must produce
  // exactly the same text.
  state->stage = "review";
  ASSERT_TRUE(loop_back_core(dir, *state, tasks::LoopBackActor::user(), "again", std::nullopt));
  EXPECT_EQ(task_md("task-a"), md);
}

TEST_F(LoopBackCore, ReleaseAlreadyLoopedBackWritesNothing) {
  // The failure and the loop-back carry the same second, which counts as already applied, as in
  // the table above.
  const auto dir = task_in("release", "active",
                           {{"events", json::array({merge_failed("2025-01-01T10:00:05Z"), looped("2025-01-01T10:00:05Z")})}});
  const std::string before = testing::read_file(dir / "state.json");
  auto state = tasks::read_state_json(dir);
  auto looped_again = loop_back_core(dir, *state, tasks::LoopBackActor::user(), "why", std::nullopt);
  ASSERT_TRUE(looped_again);
  // A repeated loop-back is a success with an outcome of its own, not an error, so callers have to
  // look at the outcome to know whether anything was written.
  EXPECT_EQ(*looped_again, LoopBackOutcome::AlreadyApplied);
  EXPECT_EQ(testing::read_file(dir / "state.json"), before);
}

TEST_F(LoopBackCore, WithoutTaskMdOnlyStateJsonIsWritten) {
  const auto dir = task_in("review");
  // A missing task.md is no failure: the stage still changes in state.json, and the file is not
  // created anew.
  std::filesystem::remove(dir / "task.md");
  auto state = tasks::read_state_json(dir);
  ASSERT_TRUE(loop_back_core(dir, *state, tasks::LoopBackActor::user(), "why", std::nullopt));
  EXPECT_EQ(state_of("task-a")["stage"], "implementation");
  EXPECT_FALSE(std::filesystem::exists(dir / "task.md"));
}

TEST_F(LoopBackCore, BodyRightAfterClosingLineGetsOneBlankLine) {
  const auto dir = task_in("review");
  std::string md = task_md("task-a");
  // Replaces five characters, three dashes and two line breaks, with four, so the body follows the
  // closing line directly. The rewrite must put the blank line back.
  md.replace(md.find("---\n\n# A task"), 5, "---\n");
  testing::write_file(dir / "task.md", md);
  auto state = tasks::read_state_json(dir);
  ASSERT_TRUE(loop_back_core(dir, *state, tasks::LoopBackActor::user(), "why", std::nullopt));
  EXPECT_NE(task_md("task-a").find("\n---\n\n# A task\n"), std::string::npos) << task_md("task-a");
}

using LoopBackCommand = testing::WorkflowFixture;

// One request is refused for its stage, one for its reason and one for an archived task. All three
// tasks have a running session, so a stop made before the checks would show.
TEST_F(LoopBackCommand, RefusedRequestsStopNoAgent) {
  add_task(FixtureTask{.id = "task-a", .stage = "implementation"});
  add_task(FixtureTask{.id = "task-b", .stage = "review"});
  add_task(FixtureTask{.id = "task-c", .status = "archived", .stage = "review"});
  add_session("s1", "task-a", "implementation");
  add_session("s2", "task-b", "review");
  add_session("s3", "task-c", "review");

  EXPECT_EQ(call("loop_back_to_implementation", {{"id", "task-a"}, {"reason", "not ready"}}).error(),
            "Task is already on the implementation stage — loop-back is a no-op");
  // This task is in review, where a loop-back is allowed, so only the reason can refuse it. A
  // space, a line break and a tab together count as empty.
  EXPECT_EQ(call("loop_back_to_implementation", {{"id", "task-b"}, {"reason", " \n\t"}}).error(),
            "Reason cannot be empty");
  EXPECT_EQ(call("loop_back_to_implementation", {{"id", "task-c"}, {"reason", "not ready"}}).error(),
            "Cannot loop back to implementation: task task-c is archived. Re-open it or create a follow-up task to "
            "work on it again.");
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);
  EXPECT_EQ(session_status("s2"), state::SessionStatus::Running);
  EXPECT_EQ(session_status("s3"), state::SessionStatus::Running);
  EXPECT_EQ(state_of("task-c")["stage"], "review");
  EXPECT_TRUE(app_->events_named("quorvel:looped-back").empty());
  EXPECT_EQ(state_of("task-b")["stage"], "review");
}

TEST_F(LoopBackCommand, LoopsBackStopsAgentsAndAnnounces) {
  add_task(FixtureTask{.id = "task-a", .stage = "review"});
  add_session("s1", "task-a", "review");
  // A session registered under "run" instead of a stage belongs to the same task and has to be
  // stopped along with the reviewer.
  add_session("run", "task-a", "run");
  // The spaces around the reason are deliberate: the announcement and the recorded event must both
  // keep the text exactly as given.
  auto answer = call("loop_back_to_implementation", {{"id", "task-a"}, {"reason", "  tests fail  "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["stage"], "implementation");
  // A session stopped by the loop-back ends up as Failed.
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Failed);
  EXPECT_EQ(session_status("run"), state::SessionStatus::Failed);
  const auto sent = app_->events_named("quorvel:looped-back");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["fromStage"], "review");
  EXPECT_EQ(sent[0]["toStage"], "implementation");
  EXPECT_EQ(sent[0]["reason"], "  tests fail  ");
  EXPECT_EQ(sent[0]["actor"], (json{{"kind", "user"}}));
  const json event = newest_event("task-a", "stage_looped_back");
  EXPECT_EQ(event["reason"], "  tests fail  ");
  // The request gave no detail, and the event records that as null.
  EXPECT_TRUE(event["detail"].is_null());
  EXPECT_EQ(started_stages("task-a"), std::vector<std::string>{"implementation"});
  EXPECT_EQ(runs(1).size(), 1u) << "the implementer runs";
}

TEST_F(LoopBackCommand, ReleaseAlreadyLoopedBackAnswersTheTaskUnchanged) {
  add_task(FixtureTask{.id = "task-a",
                       .stage = "release",
                       .events = json::array({merge_failed("2025-01-01T10:00:05Z"), looped("2025-01-01T10:00:05Z")})});
  add_session("s1", "task-a", "release");
  const std::string before = testing::read_file(tasks() / "task-a" / "state.json");
  // A detail of null is accepted in a request, just like one left out.
  auto answer = call("loop_back_to_implementation", {{"id", "task-a"}, {"reason", "why"}, {"detail", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  // The answer is a success, but the task stays in release, and its agent keeps running because
  // nothing was looped back this time.
  EXPECT_EQ((*answer)["stage"], "release");
  EXPECT_EQ(testing::read_file(tasks() / "task-a" / "state.json"), before);
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);
  EXPECT_TRUE(app_->events_named("quorvel:looped-back").empty());
}

}  // namespace
}  // namespace quorvel::workflow
