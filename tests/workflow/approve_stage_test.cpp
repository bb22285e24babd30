/*
 * Sends approval commands to a fixture-built app, then compares the answer with what was left in
 * state.json, the event log, the sessions, the app's events and git. The first suite seeds tasks
 * that have no worktree, so stage and event log alone decide the outcome. The later suites share a
 * fixture holding the path of a real git worktree: a test makes the task first, then brings the
 * worktree into some condition, then approves. Refusals are checked as closely as successes, since
 * a refusal may have to leave everything untouched, record drift, or route the task back.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <ostream>

#include "workflow/approve_stage.hpp"
#include "workflow/drift.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using testing::FixtureTask;

// Compared whole, both as the command's error and as the reason in the looped-back app event, so
// the two must stay the same text. It names main, the branch the conflicts here are committed to.
const char* const kConflictText =
    "ERR_SYNC_CONFLICT: feature branch cannot auto-merge with main — task routed back to implementer.";

// Approval rules on tasks without a worktree: which event logs and stages allow an approval.
struct RuleCase {
  std::string name;
  std::string stage;  // the task's stage
  std::string status;
  // Seeded as the task's log before the call. Its stage_approved entries are counted by the test,
  // so a case may start with approvals already in it.
  json events;
  std::string approve;  // the stage argument
  std::string error;    // empty: approved
};

// Serves TEST_P and TEST_F alike. A TEST_F on it must not call GetParam, because no parameter is
// set there.
class ApprovalRules : public testing::WorkflowFixture, public ::testing::WithParamInterface<RuleCase> {};

// Runs one approval and follows one of two paths: a refusal must give the exact error and add no
// approval, a success must add exactly one and stamp it consistently.
TEST_P(ApprovalRules, Case) {
  const RuleCase& c = GetParam();
  add_task(FixtureTask{.id = "task-a", .status = c.status, .stage = c.stage, .events = c.events});
  // Kept as raw text rather than parsed, so that even a rewrite with a different timestamp or
  // layout shows up as a change.
  const std::string before = testing::read_file(tasks() / "task-a" / "state.json");
  auto answer = call("approve_stage", {{"id", "task-a"}, {"stage", c.approve}});
  // The expected count is relative to the seed. SecondApprovalAppendsAnother starts with 1
  // approval and must end with 2, which shows that a repeat is appended and not dropped as a
  // duplicate.
  const std::size_t approvals_before = std::count_if(c.events.begin(), c.events.end(), [](const json& e) {
    return e.value("type", "") == "stage_approved";
  });
  std::size_t approvals = 0;
  for (const auto& type : event_types("task-a")) approvals += type == "stage_approved";
  if (!c.error.empty()) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(approvals, approvals_before);
    // Only these refusals must leave the file byte for byte as it was. The drift refusal is
    // exempt, because refusing for drift records events of its own, as the worktree tests below
    // show.
    if (c.error.starts_with("Cannot approve")) {
      EXPECT_EQ(testing::read_file(tasks() / "task-a" / "state.json"), before);
    }
    // The checks below read the record of an approval, which a refused case does not have.
    return;
  }
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(approvals, approvals_before + 1);
  const json saved = state_of("task-a");
  // One approval uses one time: the stage's entry in stageApprovals, its approvedAt and the
  // event's timestamp must each equal updatedAt.
  EXPECT_EQ(saved["stageApprovals"][c.approve], saved["updatedAt"]);
  EXPECT_EQ(saved["stages"][c.approve]["status"], "approved");
  EXPECT_EQ(saved["stages"][c.approve]["approvedAt"], saved["updatedAt"]);
  // Comparing the whole object also catches an extra or missing field. The actor must be present
  // and null, not left out.
  EXPECT_EQ(saved["events"].back(), (json{{"type", "stage_approved"},
                                          {"stage", c.approve},
                                          {"timestamp", saved["updatedAt"]},
                                          {"actor", nullptr}}));
  EXPECT_EQ(saved["stage"], c.stage);  // approval never moves the task
}

// Builds the event that marks a stage's work as done. With snapshot set it carries the two
// worktree fields that approval compares; tests with a real worktree pass false and attach a
// snapshot taken from git instead.
json work_complete(const std::string& stage, bool snapshot) {
  json e = {{"type", "stage_work_complete"}, {"stage", stage}};
  if (snapshot) {
    e["worktree_head"] = "0123abcd";
    e["worktree_status_digest"] = "feed";
  }
  return e;
}

// The cases come in contrasting pairs. One snapshot for design with no worktree is refused as
// drift, yet the same event followed by a completion without a snapshot is approved, since the
// newer one decides. A snapshot belonging to scope does not hold up design. Likewise paused passes
// while cancelled is refused. The last argument turns each name into part of the test's name, so
// names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EventLogs, ApprovalRules,
    ::testing::Values(
        RuleCase{"WrongStage", "scope", "active", json::array(), "design",
                 "Cannot approve design: task is in 'scope' stage"},
        RuleCase{"SecondApprovalAppendsAnother", "scope", "active",
                 json::array({{{"type", "stage_approved"}, {"stage", "scope"}}}), "scope", ""},
        RuleCase{"OtherStagesSnapshotIsNotChecked", "design", "active", json::array({work_complete("scope", true)}),
                 "design", ""},
        RuleCase{"CompletionWithoutSnapshot", "design", "active", json::array({work_complete("design", false)}),
                 "design", ""},
        RuleCase{"OnlyTheNewestCompletionCounts", "design", "active",
                 json::array({work_complete("design", true), work_complete("design", false)}), "design", ""},
        // A snapshot but no worktree to compare with: the agent must reconcile.
        RuleCase{"SnapshotWithoutWorktree", "design", "active", json::array({work_complete("design", true)}), "design",
                 "ERR_WORKTREE_DRIFT_RECOVERED: stage `design` worktree changed since stage_work_complete was armed — "
                 "agent is reconciling."},
        RuleCase{"StatusIsNotConsulted", "architecture", "paused", json::array(), "architecture", ""},
        RuleCase{"ClosedTaskIsRefused", "architecture", "cancelled", json::array(), "architecture",
                 "Cannot approve the architecture stage: task task-a is cancelled. Re-open it or create a "
                 "follow-up task to work on it again."},
        RuleCase{"ReviewWithoutWorktreePassesTheGate", "review", "active", json::array(), "review", ""}),
    [](const auto& info) { return info.param.name; });

// The stage argument is passed on purpose: the task is in design, so if approve_scope honoured
// "design" the call would not be refused for a wrong stage. The error naming scope shows that the
// argument is overridden.
TEST_F(ApprovalRules, ApproveScopeIsApproveStageOfScope) {
  add_task(FixtureTask{.id = "task-a", .stage = "design"});
  EXPECT_EQ(call("approve_scope", {{"id", "task-a"}, {"stage", "design"}}).error(),
            "Cannot approve scope: task is in 'design' stage");
  add_task(FixtureTask{.id = "task-b", .stage = "scope"});
  auto answer = call("approve_scope", {{"id", "task-b"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(state_of("task-b")["stageApprovals"].count("scope"), 1u);
}

// Gives the task a real git worktree. make_task has to come first, because wt_ is empty until then
// and the other helpers commit into it.
class StageApprovalWithWorktree : public testing::WorkflowFixture {
 protected:
  void make_task(const std::string& stage, json events = json::array()) {
    add_task(FixtureTask{.id = "task-1", .stage = stage, .events = std::move(events)});
    wt_ = make_task_worktree("task-1");
  }
  void make_conflict() {
    // Both sides commit different text to the same file after the branches have parted, so git
    // cannot merge them by itself. Both are commits, so nothing is left pending for a sweep.
    commit_file(wt_, "README", "task's words\n");
    commit_file(repo(), "README", "main's words\n");
  }
  std::filesystem::path wt_;
};

// Pins the order of a successful approval: pending work is committed first, then the base branch
// is brought in, and only then is the approval recorded.
TEST_F(StageApprovalWithWorktree, SweepsPendingWorkAndSyncsTheBaseBranch) {
  make_task("implementation");
  testing::write_file(wt_ / "wip.txt", "left uncommitted\n");
  // Committed to main after the worktree was made, so the task branch lacks it and can get it only
  // through the sync.
  commit_file(repo(), "b.txt", "new on main\n");

  auto answer = call("approve_stage", {{"id", "task-1"}, {"stage", "implementation"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(event_types("task-1"), (std::vector<std::string>{"worktree_swept", "worktree_synced", "stage_approved"}));
  const json swept = newest_event("task-1", "worktree_swept");
  EXPECT_EQ(swept["stage"], "implementation");
  // The sweep is found through the hash in its event, not as the branch's tip, because the sync
  // comes after it.
  EXPECT_EQ(git_out(wt_, "log -1 --format=%s " + swept["commit"].get<std::string>()),
            "chore(task-1): sweep pending work on implementation approval");
  EXPECT_TRUE(std::filesystem::exists(wt_ / "b.txt"));  // the base branch's commit came in
  EXPECT_EQ(git_out(wt_, "status --porcelain --untracked-files=no"), "");
  // The sweep and the approval carry the same timestamp, although the sync runs between them.
  EXPECT_EQ(swept["timestamp"], newest_event("task-1", "stage_approved")["timestamp"]);
}

// In implementation a conflict does not stop the approval: it leaves an event and the stage is
// approved all the same. No worktree_swept is expected, as the worktree had no uncommitted work.
TEST_F(StageApprovalWithWorktree, ConflictIsOnlyRecordedBeforeReview) {
  make_task("implementation");
  make_conflict();
  auto answer = call("approve_stage", {{"id", "task-1"}, {"stage", "implementation"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(event_types("task-1"), (std::vector<std::string>{"worktree_sync_conflict", "stage_approved"}));
  EXPECT_EQ(state_of("task-1")["stage"], "implementation");
}

// The same conflict in review refuses the approval and undoes progress: the task returns to
// implementation, the review session is failed, the app is told, and a new implementer run starts.
TEST_F(StageApprovalWithWorktree, ConflictInReviewLoopsBackAndRestartsTheImplementer) {
  make_task("review");
  make_conflict();
  // Without a session on the stage there would be nothing to show that looping back ends the
  // agent's work.
  add_session("s1", "task-1", "review");

  auto answer = call("approve_stage", {{"id", "task-1"}, {"stage", "review"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kConflictText);

  const json saved = state_of("task-1");
  EXPECT_EQ(saved["stage"], "implementation");
  // The key is tested first because stageApprovals may be absent altogether when no stage was ever
  // approved.
  EXPECT_FALSE(saved.contains("stageApprovals") && saved["stageApprovals"].contains("review"));
  const json looped = newest_event("task-1", "stage_looped_back");
  EXPECT_EQ(looped["from_stage"], "review");
  EXPECT_EQ(looped["reason"], "Sync conflict on base branch `main`");
  // The detail must name the conflicting file, which tells the implementer where to look.
  EXPECT_NE(looped["detail"].get<std::string>().find("README"), std::string::npos) << looped["detail"];
  // newest_event gives null when the log holds no event of that type.
  EXPECT_TRUE(newest_event("task-1", "stage_approved").is_null());
  // The task's markdown repeats the stage and must follow state.json. The newlines around the text
  // make it match a whole indented line.
  EXPECT_NE(task_md("task-1").find("\n  stage: implementation\n"), std::string::npos);

  EXPECT_EQ(session_status("s1"), state::SessionStatus::Failed);
  const auto sent = app_->events_named("quorvel:looped-back");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["fromStage"], "review");
  EXPECT_EQ(sent[0]["toStage"], "implementation");
  // The app event carries the full error text, while the logged event above carries the shorter
  // reason.
  EXPECT_EQ(sent[0]["reason"], kConflictText);
  EXPECT_EQ(sent[0]["actor"], (json{{"kind", "user"}}));
  // The implementer is back at work, a real agent session in the task's worktree.
  EXPECT_EQ(started_stages("task-1"), std::vector<std::string>{"implementation"});
  const auto started = runs(1);
  ASSERT_EQ(started.size(), 1u);
  // Both paths are resolved first, since the same directory can be spelled differently through a
  // symbolic link.
  EXPECT_EQ(std::filesystem::canonical(started[0].cwd), std::filesystem::canonical(wt_));
  EXPECT_EQ(state_of("task-1")["stage"], "implementation");
}

// The seeded log enters release at 10:00:00 and already has a loop back at 10:00:05, while the
// stage is still release. The approval is refused with the conflict text, but unlike in review it
// must not loop back again: the stage stays, the session keeps running, and no event is sent or
// agent started.
TEST_F(StageApprovalWithWorktree, ReleaseAlreadyLoopedBackStopsAndStartsNothing) {
  make_task("release", json::array({{{"type", "stage_advanced"}, {"from", "review"}, {"to", "release"},
                                     {"timestamp", "2025-01-01T10:00:00Z"}},
                                    {{"type", "worktree_merge_failed"}, {"timestamp", "2025-01-01T10:00:05Z"}},
                                    {{"type", "stage_looped_back"}, {"timestamp", "2025-01-01T10:00:05Z"}}}));
  make_conflict();
  add_session("s1", "task-1", "release");

  auto answer = call("approve_stage", {{"id", "task-1"}, {"stage", "release"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kConflictText);
  EXPECT_EQ(state_of("task-1")["stage"], "release");
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);
  EXPECT_TRUE(app_->events_named("quorvel:looped-back").empty());
  EXPECT_TRUE(started_stages("task-1").empty());
}

// Arms the completion with a snapshot of the real worktree, then changes the worktree, so approval
// must refuse and resume the agent.
TEST_F(StageApprovalWithWorktree, WorktreeChangedSinceCompletionIsHandedBackToTheAgent) {
  make_task("design");
  json armed = work_complete("design", false);
  // Has to run before late.txt is written; a snapshot taken afterwards would include the file and
  // show no drift.
  attach_worktree_snapshot_to_event(armed, wt_.string());
  auto record = tasks::read_state_json(tasks() / "task-1");
  record->events.push_back(armed);
  ASSERT_TRUE(tasks::write_state_json(tasks() / "task-1", *record));
  testing::write_file(wt_ / "late.txt", "after completion\n");

  const std::string drift_error =
      "ERR_WORKTREE_DRIFT_RECOVERED: stage `design` worktree changed since stage_work_complete was armed — agent is "
      "reconciling.";
  // The second attempt shows that a refusal does not accept the changed worktree as the new
  // baseline. Each attempt adds a detected and a resumed event, so the log ends with 1 + 2 x 2 = 5
  // entries.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = call("approve_stage", {{"id", "task-1"}, {"stage", "design"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), drift_error);
  }
  EXPECT_EQ(event_types("task-1"),
            (std::vector<std::string>{"stage_work_complete", "worktree_drift_detected", "work_resumed",
                                      "worktree_drift_detected", "work_resumed"}));
  const auto sent = app_->events_named("quorvel:worktree-drift-recovered");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["stage"], "design");
  EXPECT_EQ(sent[0]["taskId"], "task-1");
  // The tip must not be a sweep commit: drift is decided before any pending work is committed.
  EXPECT_FALSE(std::filesystem::exists(wt_ / ".git") && git_out(wt_, "log -1 --format=%s").starts_with("chore("));
}

// An approval stopped after it staged or swept the pending work into a commit, before its record:
// the next approval finds that work staged, or that commit on top of the snapshot, and approves;
// any other commit there is still handed back to the agent.
struct SweptCase {
  const char* name;
  const char* message;  // the commit found on top of the snapshot; empty: only staged
  // Whether the approval is expected to go through; otherwise it must end as drift.
  bool approved;
  bool later_work = false;  // a file written after the snapshot, staged with the rest
};

class StageApprovalStopped : public StageApprovalWithWorktree, public ::testing::WithParamInterface<SweptCase> {};

// Recreates by hand the state an interrupted approval leaves: take the snapshot, stage everything,
// perhaps commit it, then approve again.
TEST_P(StageApprovalStopped, AfterTheSweep) {
  const SweptCase& c = GetParam();
  make_task("implementation");
  // Written before the snapshot, so it counts as work known at completion. late.txt below is
  // written after it and counts as a change.
  testing::write_file(wt_ / "wip.txt", "left uncommitted\n");
  json armed = work_complete("implementation", false);
  attach_worktree_snapshot_to_event(armed, wt_.string());
  auto record = tasks::read_state_json(tasks() / "task-1");
  record->events.push_back(armed);
  ASSERT_TRUE(tasks::write_state_json(tasks() / "task-1", *record));
  const std::string armed_head = git_out(wt_, "rev-parse HEAD");
  if (c.later_work) testing::write_file(wt_ / "late.txt", "written after completion\n");
  // An empty message has a zero byte first, so nothing is added and the work stays staged.
  // Otherwise the command becomes git add -A && git commit with that message.
  const std::string commit = *c.message ? " && git commit -q -m " + testing::quote(c.message) : "";
  ASSERT_EQ(testing::sh("cd " + testing::quote(wt_) + " && git add -A" + commit), 0);

  auto answer = call("approve_stage", {{"id", "task-1"}, {"stage", "implementation"}});
  // Checks the number of commits above the snapshot. OwnStaging has no commit until the approval
  // makes one, and OwnSweep has one that must not be doubled, so both find the old head at HEAD~1.
  // A refused case with a message keeps its commit, also HEAD~1. OwnStagingWithLaterWork is
  // refused with nothing committed, so HEAD itself is the old head.
  EXPECT_EQ(git_out(wt_, *c.message || c.approved ? "rev-parse HEAD~1" : "rev-parse HEAD"), armed_head);  // one commit
  const json saved = state_of("task-1");
  if (c.approved) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(newest_event("task-1", "worktree_drift_detected").is_null());
    EXPECT_EQ(saved["stages"]["implementation"]["status"], "approved");
    EXPECT_TRUE(app_->events_named("quorvel:worktree-drift-recovered").empty());
  } else {
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("ERR_WORKTREE_DRIFT_RECOVERED:")) << answer.error();
    EXPECT_FALSE(newest_event("task-1", "worktree_drift_detected").is_null());
    EXPECT_TRUE(newest_event("task-1", "stage_approved").is_null());
  }
}

// The last two rows differ from OwnSweep only in the commit message. A sweep is recognised by its
// full subject, stage included, so one naming review does not pass for a task in implementation.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageApprovalStopped,
    ::testing::Values(SweptCase{"OwnStaging", "", true},
                      SweptCase{"OwnSweep", "chore(task-1): sweep pending work on implementation approval", true},
                      SweptCase{"OwnStagingWithLaterWork", "", false, true},
                      SweptCase{"AgentCommit", "wip", false},
                      SweptCase{"SweepOfAnotherStage", "chore(task-1): sweep pending work on review approval", false}),
    [](const ::testing::TestParamInfo<SweptCase>& info) { return std::string(info.param.name); });

// The builder's (or the agent's) own git left half-way in the task's worktree, or the worktree on
// another line of history. Approving commits the work left there: done now, it would conclude a
// merge with its conflict markers as the files' text, or land on a rebase's detached HEAD or
// another branch, where the task's merge never takes it. Either approval is refused before
// anything changes, and goes through once git is put straight.
class UnsettledWorktree;

// The members are functions taking the running test, because the worktree's path, which the
// expected errors contain, exists only once the test has made its task.
struct UnsettledCase {
  const char* name;
  std::function<void(UnsettledWorktree&)> damage;
  std::function<std::string(UnsettledWorktree&)> error;
  std::function<void(UnsettledWorktree&)> mend;
};

// GoogleTest calls this to print a parameter; without it the struct would be shown as raw bytes.
void PrintTo(const UnsettledCase& c, std::ostream* out) { *out << c.name; }

// The helpers are public because the case table's lambdas, which are not members, call them.
class UnsettledWorktree : public StageApprovalWithWorktree, public ::testing::WithParamInterface<UnsettledCase> {
 public:
  // wt_ is protected in the base fixture, so the lambdas reach the path through this.
  std::filesystem::path worktree() const { return wt_; }
  // a.txt changed on main and on the task branch: any merge of the two conflicts.
  void diverge() {
    commit_file(wt_, "a.txt", "task's a\n");
    commit_file(repo(), "a.txt", "main's a\n");
  }
  // The failure is part of the setup: if git succeeded, no operation would be left half-way and
  // the case would test nothing.
  void git_fails(const std::string& args) {
    EXPECT_NE(testing::sh("cd " + testing::quote(wt_) + " && git " + args + " >/dev/null 2>&1"), 0) << args;
  }
  void git_runs(const std::string& args) {
    EXPECT_EQ(testing::sh("cd " + testing::quote(wt_) + " && git " + args + " >/dev/null 2>&1"), 0) << args;
  }
  // Being a member, it may read wt_ of the test it is given. The held text goes in the middle of
  // the sentence, for example "a detached HEAD" or "experiment checked out".
  static std::string off_branch(UnsettledWorktree& t, const std::string& held) {
    return "The task's worktree " + t.wt_.string() + " has " + held +
           ", not the task branch feature/task-1 that approval commits the work to: check out feature/task-1 there, "
           "with any work to keep, then approve again";
  }
  // What git shows of the worktree: HEAD, its branch, and the status with the conflicts in it.
  std::string git_picture() {
    // Untracked files are listed too, so a wip.txt that was staged or committed by a refused
    // approval would change the picture. On a detached HEAD the branch part reads HEAD.
    return git_out(wt_, "rev-parse HEAD") + "|" + git_out(wt_, "rev-parse --abbrev-ref HEAD") + "|" +
           git_out(wt_, "status --porcelain");
  }
};

// Each row gives the damage, the exact refusal and the repair. The repairs abort the operation or
// check the task branch out again; wip.txt is untracked, so it survives them and is there for the
// second approval.
const UnsettledCase kUnsettledCases[] = {
    {"ConflictedMerge", [](UnsettledWorktree& t) { t.diverge(); t.git_fails("merge main"); },
     [](UnsettledWorktree& t) {
       return "a merge is in progress in " + t.worktree().string() +
              ": finish it with git commit or abandon it with git merge --abort";
     },
     [](UnsettledWorktree& t) { t.git_runs("merge --abort"); }},
    {"StoppedRebase", [](UnsettledWorktree& t) { t.diverge(); t.git_fails("rebase main"); },
     [](UnsettledWorktree& t) {
       // A stopped rebase also leaves HEAD detached, yet the error must be about the rebase: an
       // operation in progress is reported ahead of the wrong branch.
       return "a rebase is in progress in " + t.worktree().string() +
              ": finish it with git rebase --continue or abandon it with git rebase --abort";
     },
     [](UnsettledWorktree& t) { t.git_runs("rebase --abort"); }},
    {"StoppedCherryPick", [](UnsettledWorktree& t) { t.diverge(); t.git_fails("cherry-pick main"); },
     [](UnsettledWorktree& t) {
       // Here main means the commit at its tip, the one that changed a.txt, so picking it stops on
       // a conflict.
       return "a cherry-pick is in progress in " + t.worktree().string() +
              ": finish it with git cherry-pick --continue or abandon it with git cherry-pick --abort";
     },
     [](UnsettledWorktree& t) { t.git_runs("cherry-pick --abort"); }},
    {"DetachedHead", [](UnsettledWorktree& t) { t.git_runs("checkout -q --detach"); },
     [](UnsettledWorktree& t) { return UnsettledWorktree::off_branch(t, "a detached HEAD"); },
     [](UnsettledWorktree& t) { t.git_runs("checkout -q feature/task-1"); }},
    {"AnotherBranch", [](UnsettledWorktree& t) { t.git_runs("checkout -q -b experiment"); },
     [](UnsettledWorktree& t) { return UnsettledWorktree::off_branch(t, "experiment checked out"); },
     [](UnsettledWorktree& t) { t.git_runs("checkout -q feature/task-1"); }},
};

// Approves twice around the repair. The first call must leave the record, git and the app's events
// as they were; the second shows that nothing from the refusal stands in the way.
TEST_P(UnsettledWorktree, StageApprovalIsRefusedWithNothingChanged) {
  const UnsettledCase& c = GetParam();
  make_task("implementation");
  c.damage(*this);
  // Gives the approval something to commit, so that a sweep made in spite of the refusal would be
  // seen.
  testing::write_file(wt_ / "wip.txt", "left uncommitted\n");
  const std::string before = testing::read_file(tasks() / "task-1" / "state.json");
  const std::string picture = git_picture();

  auto refused = call("approve_stage", {{"id", "task-1"}, {"stage", "implementation"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), c.error(*this));
  EXPECT_EQ(testing::read_file(tasks() / "task-1" / "state.json"), before);
  EXPECT_EQ(git_picture(), picture);
  EXPECT_TRUE(app_->events().empty());

  c.mend(*this);
  // After an aborted merge, rebase or cherry-pick the branches still differ in a.txt. Approval
  // succeeds even so, because in implementation a sync conflict is only recorded.
  auto approved = call("approve_stage", {{"id", "task-1"}, {"stage", "implementation"}});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(state_of("task-1")["stages"]["implementation"]["status"], "approved");
  // The sweep commit must hold wip.txt alone; a.txt in the list would mean that leftovers of the
  // damaged state were committed.
  EXPECT_EQ(git_out(wt_, "show --name-only --format= " + newest_event("task-1", "worktree_swept")["commit"].get<std::string>()),
            "wip.txt");
}

// The same refusal for approve_phase, with an agent session running: it must still be running
// after the refusal, so the worktree has to be checked before the session is touched.
TEST_P(UnsettledWorktree, PhaseApprovalIsRefusedWhileTheAgentRuns) {
  const UnsettledCase& c = GetParam();
  make_task("implementation");
  json record = state_of("task-1");
  // Phases count from 0, so phase 0 of 2 leaves another one to move on to.
  record["phase"] = 0;
  record["totalPhases"] = 2;
  testing::write_file(tasks() / "task-1" / "state.json", record.dump(2));
  c.damage(*this);
  testing::write_file(wt_ / "wip.txt", "left uncommitted\n");
  // Added before the record is read, so the comparison below covers only what the approval does.
  add_session("s1", "task-1", "implementation");
  const std::string before = testing::read_file(tasks() / "task-1" / "state.json");
  const std::string picture = git_picture();

  auto refused = call("approve_phase", {{"id", "task-1"}, {"phase", 0}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), c.error(*this));
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);
  EXPECT_EQ(testing::read_file(tasks() / "task-1" / "state.json"), before);
  EXPECT_EQ(git_picture(), picture);
  EXPECT_TRUE(app_->events().empty());

  c.mend(*this);
  auto approved = call("approve_phase", {{"id", "task-1"}, {"phase", 0}});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(state_of("task-1")["phase"], 1);
  // The commit subject counts phases from 1 while the record counts from 0: approving phase 0
  // commits "phase 1" and sets the record's phase to 1. Only the start of the subject is fixed
  // here.
  EXPECT_TRUE(git_out(wt_, "log -1 --format=%s").starts_with("feat(task-1): phase 1")) << git_out(wt_, "log -1 --format=%s");
  // The phase's commit is expected at the tip itself, unlike the stage sweep, which is looked up
  // through its event.
  EXPECT_EQ(git_out(wt_, "show --name-only --format= HEAD"), "wip.txt");
}

// Runs both tests above for every row, naming each run after its row.
INSTANTIATE_TEST_SUITE_P(Approvals, UnsettledWorktree, ::testing::ValuesIn(kUnsettledCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::workflow
