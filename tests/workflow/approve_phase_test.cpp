/*
 * Runs the approve_phase command against real git worktrees and task records, and tests
 * phase_title_for by itself. A command test sets up a task in implementation, often with a gate
 * event that holds a snapshot of the worktree, and then checks the git history, state.json, the
 * agent's session or the events sent to the app. Setup order matters: files written before the
 * gate is built belong to the phase, and files written after it count as drift. An approval
 * commits the work and records it, drift hands the work back to the agent, and a refused commit
 * leaves the record alone.
 */
#include <gtest/gtest.h>

#include "workflow/approve_phase.hpp"
#include "workflow/drift.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using testing::FixtureTask;

class PhaseApproval : public testing::WorkflowFixture {
 protected:
  // A task in implementation at `phase` of `total`, with a real worktree.
  void make_task(std::uint32_t phase, std::uint32_t total, json events = json::array(), std::string body = "") {
    // The worktree has to exist first, because its path goes into the task's record.
    wt_ = add_worktree("task-p");
    FixtureTask t{.id = "task-p",
                  .stage = "implementation",
                  .events = std::move(events),
                  .state_extra = {{"phase", phase}, {"totalPhases", total}, {"worktreePath", wt_.string()}}};
    // An empty body keeps the fixture's default text, so tests that need no headings can leave the
    // argument out.
    if (!body.empty()) t.body_after_title = body;
    add_task(t);
  }

  // The gate the implementer arms when it asks for approval, with the worktree's snapshot now.
  json gate(std::uint32_t phase, const std::string& title) {
    json g = {{"type", "phase_awaiting_approval"}, {"phase", phase}, {"phase_title", title},
              {"timestamp", "2025-01-01T00:00:00Z"}};
    // Adds the snapshot fields to the event in place. The check after it makes sure there is one,
    // since the drift tests would mean nothing with a gate that has no snapshot to compare.
    attach_worktree_snapshot_to_event(g, wt_.string());
    EXPECT_TRUE(g.contains("worktree_head"));
    return g;
  }

  std::string head_subject() { return git_out(wt_, "log -1 --format=%s"); }

  // Set by make_task, or by the test where the task is built by hand; gate and head_subject need
  // it to be set.
  std::filesystem::path wt_;
};

TEST_F(PhaseApproval, CommitsThePhaseWorkAndRecordsTheApproval) {
  // Phase numbers in the record count from 0, so this is the first of two phases and not the final
  // one.
  make_task(0, 2);
  testing::write_file(wt_ / "api.txt", "endpoint\n");
  // Lies in the worktree like the phase's own file but must stay out of the commit, which is
  // checked below to hold api.txt alone.
  testing::write_file(wt_ / ".quorvel" / "local.txt", "never committed\n");
  // Built after api.txt was written, so the snapshot covers that file and the command finds no
  // drift. The event is then put into state.json by hand, because it could not be made before
  // make_task had created the worktree.
  json events = json::array({gate(0, "Build the API")});
  json state = state_of("task-p");
  state["events"] = events;
  testing::write_file(tasks() / "task-p" / "state.json", state.dump(2));
  add_session("s1", "task-p", "implementation");

  auto answer = call("approve_phase", {{"id", "task-p"}, {"phase", 0}, {"checkedIndices", {0, 2}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["phase"], 1);
  // Approving stops the agent that was still running on the task, and its session ends as Failed.
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Failed);
  // The subject counts phases from 1, so phase 0 of the record appears as "phase 1". The title
  // comes from the gate.
  EXPECT_EQ(head_subject(), "feat(task-p): phase 1 — Build the API");
  EXPECT_EQ(git_out(wt_, "show --name-only --format= HEAD"), "api.txt");

  EXPECT_EQ(event_types("task-p"),
            (std::vector<std::string>{"phase_awaiting_approval", "phase_approved", "manual_tests_checks_persisted"}));
  const json saved = state_of("task-p");
  const json& approved = saved["events"][1];
  // The event carries the same time as the record's updatedAt, and so does the event sent to the
  // app below.
  EXPECT_EQ(approved, (json{{"type", "phase_approved"}, {"phase", 0}, {"phase_title", "Build the API"},
                            {"approved_by", "user"}, {"timestamp", saved["updatedAt"]}}));
  EXPECT_EQ(saved["events"][2]["checked_indices"], (json{0, 2}));
  EXPECT_EQ(saved["phase"], 1);
  EXPECT_EQ(app_->events_named("quorvel:phase-approved"),
            (std::vector<json>{{{"taskId", "task-p"}, {"phase", 0}, {"newPhase", 1}, {"totalPhases", 2},
                                {"isFinalPhase", false}, {"occurredAt", saved["updatedAt"]}}}));
  EXPECT_TRUE(app_->events_named("quorvel:stage-work-complete").empty());

  // Approving the same phase again changes nothing and leaves the agents running.
  const std::string before = testing::read_file(tasks() / "task-p" / "state.json");
  // A fresh session, since the first approval already ended s1. It shows whether the repeated call
  // stops anything.
  add_session("s2", "task-p", "implementation");
  ASSERT_TRUE(call("approve_phase", {{"id", "task-p"}, {"phase", 0}}));
  EXPECT_EQ(testing::read_file(tasks() / "task-p" / "state.json"), before);
  EXPECT_EQ(session_status("s2"), state::SessionStatus::Running);
  // Still the one event from the first approval: the repeat succeeds without announcing the phase
  // again.
  EXPECT_EQ(app_->events_named("quorvel:phase-approved").size(), 1u);
}

// The task's worktree of a sparse main checkout has all the files and git's copy of the sparse
// settings: the phase's work outside the cone is committed with the rest.
TEST_F(PhaseApproval, WorkOutsideASparseMainCheckoutsConeIsCommitted) {
  commit_file(repo(), "src/a.txt", "a\n");
  commit_file(repo(), "docs/d.txt", "d\n");
  // `docs` is left out of the cone, so docs/d.txt vanishes from the main checkout while the task's
  // worktree, made afterwards, is expected to have it.
  ASSERT_EQ(testing::sh("cd " + testing::quote(repo()) + " && git sparse-checkout set --cone src .quorvel"), 0);
  add_task({.id = "task-p", .stage = "implementation", .state_extra = {{"phase", 0}, {"totalPhases", 2}}});
  wt_ = make_task_worktree("task-p");
  testing::write_file(wt_ / "docs/d.txt", "d from the phase\n");
  testing::write_file(wt_ / "src/a.txt", "a from the phase\n");
  json state = state_of("task-p");
  state["events"] = json::array({gate(0, "Docs")});
  testing::write_file(tasks() / "task-p" / "state.json", state.dump(2));

  auto answer = call("approve_phase", {{"id", "task-p"}, {"phase", 0}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(git_out(wt_, "show --name-only --format= HEAD"), "docs/d.txt\nsrc/a.txt");
  // An empty status means no change was left behind, neither unstaged nor untracked.
  EXPECT_EQ(git_out(wt_, "status --porcelain"), "");
}

TEST_F(PhaseApproval, ATitleHoldingANulByteStillCommitsThePhaseUpToIt) {
  make_task(0, 2);
  testing::write_file(wt_ / "api.txt", "endpoint\n");
  json state = state_of("task-p");
  // The length 14 covers `Build`, the NUL and ` the API`; without it the string would already end
  // at the NUL here. The record thus holds the full title, but an argument to a process ends at
  // its first NUL, so git can receive no more than `Build`.
  state["events"] = json::array({gate(0, std::string("Build\0 the API", 14))});
  testing::write_file(tasks() / "task-p" / "state.json", state.dump(2));

  auto answer = call("approve_phase", {{"id", "task-p"}, {"phase", 0}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(head_subject(), "feat(task-p): phase 1 — Build");
  EXPECT_EQ(git_out(wt_, "show --name-only --format= HEAD"), "api.txt");
}

TEST_F(PhaseApproval, FinalPhaseArmsTheStageApprovalWithASnapshot) {
  // Phase 1 of 2 is the last one. There is no gate, so the title has to come from the heading,
  // which counts from 1 and therefore says "Phase 2".
  make_task(1, 2, json::array(), "### Phase 2: Ship it\n");
  const std::string head_before = git_out(wt_, "rev-parse HEAD");
  auto answer = call("approve_phase", {{"id", "task-p"}, {"phase", 1}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(git_out(wt_, "rev-parse HEAD"), head_before);  // nothing staged: no commit

  const json saved = state_of("task-p");
  EXPECT_EQ(event_types("task-p"),
            (std::vector<std::string>{"phase_approved", "manual_tests_checks_persisted", "stage_work_complete"}));
  EXPECT_EQ(saved["events"][0]["phase_title"], "Ship it");
  // The call gave no checkedIndices, and this is recorded as an empty list instead of leaving the
  // event out.
  EXPECT_EQ(saved["events"][1]["checked_indices"], json::array());
  const json& complete = saved["events"][2];
  EXPECT_EQ(complete["stage"], "implementation");
  EXPECT_EQ(complete["summary"], "All phases approved — implementation ready for review.");
  // The event that asks for approval of the whole stage carries its own snapshot. As no commit was
  // made, its head is the one from before the call.
  EXPECT_EQ(complete["worktree_head"], head_before);
  EXPECT_EQ(saved["stages"]["implementation"]["status"], "awaiting_approval");

  // Reads the full list instead of filtering by name, because the order counts: the phase is
  // announced before the stage.
  const auto sent = app_->events();
  std::vector<std::string> names;
  for (const auto& e : sent) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"quorvel:phase-approved", "quorvel:stage-work-complete"}));
  EXPECT_EQ(sent[0].payload["isFinalPhase"], true);
  EXPECT_EQ(sent[1].payload, (json{{"taskId", "task-p"},
                                   {"stage", "implementation"},
                                   {"summary", "All phases approved — implementation ready for review."}}));
}

TEST_F(PhaseApproval, WorktreeChangedSinceTheGateIsHandedBackToTheAgent) {
  make_task(0, 1);
  json state = state_of("task-p");
  state["events"] = json::array({gate(0, "Build")});
  testing::write_file(tasks() / "task-p" / "state.json", state.dump(2));
  // Written after the gate was built, the reverse of the first test, so the worktree no longer
  // matches what the user was asked to approve.
  testing::write_file(wt_ / "late.txt", "written after the gate\n");
  const std::string head_before = git_out(wt_, "rev-parse HEAD");

  auto answer = call("approve_phase", {{"id", "task-p"}, {"phase", 0}});
  // Drift is not an error for the caller. The call succeeds, and the outcome shows in the recorded
  // events and in the phase, which stays at 0.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(git_out(wt_, "rev-parse HEAD"), head_before);
  EXPECT_EQ(event_types("task-p"),
            (std::vector<std::string>{"phase_awaiting_approval", "worktree_drift_detected", "work_resumed"}));
  EXPECT_EQ(state_of("task-p")["phase"], 0);
  const auto drift = app_->events_named("quorvel:worktree-drift-recovered");
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_EQ(drift[0]["phase"], 0);
  EXPECT_EQ(drift[0]["stage"], "implementation");
  EXPECT_TRUE(app_->events_named("quorvel:phase-approved").empty());
}

// An approval stopped after it staged or committed the phase's work, before its record: the
// worktree holds that work staged, or that commit on top of the gate's snapshot. Approving again
// records the approval over one commit; any other commit made on top of the snapshot is still
// handed back to the agent.
struct StoppedCase {
  // Becomes part of the test's name, so it must be made of characters that GoogleTest accepts
  // there, such as letters and digits.
  const char* name;
  const char* message;  // the commit found on top of the gate's snapshot; empty: only staged
  // Whether approving again is expected to record the approval; otherwise the work goes back to
  // the agent.
  bool finished;
  bool later_work = false;  // a file written after the gate, staged with the rest
};

class PhaseApprovalStopped : public PhaseApproval, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(PhaseApprovalStopped, AfterTheCommit) {
  const StoppedCase& c = GetParam();
  make_task(0, 2);
  testing::write_file(wt_ / "api.txt", "endpoint\n");
  json state = state_of("task-p");
  state["events"] = json::array({gate(0, "Build the API")});
  testing::write_file(tasks() / "task-p" / "state.json", state.dump(2));
  // Taken before anything is staged or committed, so it is the commit that the gate's snapshot
  // refers to.
  const std::string gate_head = git_out(wt_, "rev-parse HEAD");
  if (c.later_work) testing::write_file(wt_ / "late.txt", "written after the gate\n");
  // An empty message leaves the work staged without a commit. The staging covers late.txt too if
  // it was written.
  const std::string commit = *c.message ? " && git commit -q -m " + testing::quote(c.message) : "";
  ASSERT_EQ(testing::sh("cd " + testing::quote(wt_) + " && git add -A" + commit), 0);

  auto answer = call("approve_phase", {{"id", "task-p"}, {"phase", 0}});
  ASSERT_TRUE(answer) << answer.error();
  // With a commit already in place, or one made by the approval from staged work, the gate's head
  // must be the direct parent of HEAD. For OwnCommit this proves that no second commit was added.
  // For staged work that is handed back, HEAD itself must not have moved.
  EXPECT_EQ(git_out(wt_, *c.message || c.finished ? "rev-parse HEAD~1" : "rev-parse HEAD"), gate_head);  // one commit
  if (c.finished) {
    EXPECT_EQ(event_types("task-p"),
              (std::vector<std::string>{"phase_awaiting_approval", "phase_approved", "manual_tests_checks_persisted"}));
    EXPECT_EQ(state_of("task-p")["phase"], 1);
    EXPECT_EQ(app_->events_named("quorvel:phase-approved").size(), 1u);
    EXPECT_TRUE(app_->events_named("quorvel:worktree-drift-recovered").empty());
  } else {
    EXPECT_EQ(event_types("task-p"),
              (std::vector<std::string>{"phase_awaiting_approval", "worktree_drift_detected", "work_resumed"}));
    EXPECT_EQ(state_of("task-p")["phase"], 0);
    EXPECT_TRUE(app_->events_named("quorvel:phase-approved").empty());
  }
}

// OwnCommit has exactly the subject that approving phase 0 writes. OtherPhasesCommit differs from
// it just in the number, which is enough to treat the commit as someone else's work.
// OwnStagingWithLaterWork shows that staged files are accepted only if they match the snapshot.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseApprovalStopped,
    ::testing::Values(StoppedCase{"OwnStaging", "", true},
                      StoppedCase{"OwnCommit", "feat(task-p): phase 1 — Build the API", true},
                      StoppedCase{"OwnStagingWithLaterWork", "", false, true},
                      StoppedCase{"AgentCommit", "wip", false},
                      StoppedCase{"OtherPhasesCommit", "feat(task-p): phase 2 — Build the API", false}),
    [](const ::testing::TestParamInfo<StoppedCase>& info) { return std::string(info.param.name); });

TEST_F(PhaseApproval, RefusedCommitRecordsNothing) {
  make_task(0, 1);
  // Linked worktrees use the hooks of the main repository, so this one also runs for a commit in
  // the task's worktree. What it prints to stderr must reach the caller in the error.
  testing::write_file(repo() / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho 'lint failed' >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the commit would then go through.
  std::filesystem::permissions(repo() / ".git" / "hooks" / "pre-commit", std::filesystem::perms::owner_all);
  testing::write_file(wt_ / "api.txt", "x\n");
  const std::string before = testing::read_file(tasks() / "task-p" / "state.json");
  auto answer = call("approve_phase", {{"id", "task-p"}, {"phase", 0}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "git commit failed in worktree " + wt_.string() + ": lint failed");
  EXPECT_EQ(testing::read_file(tasks() / "task-p" / "state.json"), before);
  EXPECT_TRUE(app_->events().empty());
}

// Without a git identity the phase commit cannot be made: the approval is refused while the agent
// still runs, and goes through once the identity is set.
TEST_F(PhaseApproval, NoGitIdentityRefusesBeforeTheAgentIsStopped) {
  make_task(0, 2);
  const auto set_identity = [&](bool known) {
    // The identity is set in the main repository's configuration, which its worktrees share.
    const std::string cmd = known ? "git config user.name T && git config user.email t@example.com"
                                  : "git config --unset user.name && git config --unset user.email";
    // No guessing from the host name either, so the outcome does not depend on the machine.
    ASSERT_EQ(testing::sh("cd " + testing::quote(repo()) + " && " + cmd + " && git config user.useConfigOnly true"), 0);
  };
  set_identity(false);
  testing::write_file(wt_ / "api.txt", "endpoint\n");
  add_session("s1", "task-p", "implementation");
  const std::string before = testing::read_file(tasks() / "task-p" / "state.json");
  const std::string head_before = git_out(wt_, "rev-parse HEAD");

  auto refused = call("approve_phase", {{"id", "task-p"}, {"phase", 0}});
  ASSERT_FALSE(refused);
  // Compares the beginning only, since git's own message goes on after these words.
  EXPECT_TRUE(refused.error().starts_with("Cannot commit the phase's work in worktree " + wt_.string() +
                                          ": Author identity unknown"))
      << refused.error();
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);
  EXPECT_EQ(testing::read_file(tasks() / "task-p" / "state.json"), before);
  EXPECT_EQ(git_out(wt_, "rev-parse HEAD"), head_before);
  // The file is still untracked, so the refusal came before anything was staged.
  EXPECT_EQ(git_out(wt_, "status --porcelain"), "?? api.txt");
  EXPECT_TRUE(app_->events().empty());

  set_identity(true);
  auto approved = call("approve_phase", {{"id", "task-p"}, {"phase", 0}});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Failed);
  // With neither a gate nor a matching heading there is no title, and the subject ends after the
  // number without a dash.
  EXPECT_EQ(head_subject(), "feat(task-p): phase 1");
  EXPECT_EQ(state_of("task-p")["phase"], 1);
}

// With nothing to commit no identity is needed.
TEST_F(PhaseApproval, NoGitIdentityWithNothingToCommitStillApproves) {
  make_task(0, 2);
  ASSERT_EQ(testing::sh("cd " + testing::quote(repo()) +
               " && git config --unset user.name && git config --unset user.email && git config user.useConfigOnly true"),
            0);
  auto approved = call("approve_phase", {{"id", "task-p"}, {"phase", 0}});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(state_of("task-p")["phase"], 1);
}

TEST_F(PhaseApproval, WorktreeOutsideItsFolderNeverReachesGit) {
  // A record pointing the worktree at the repository itself: nothing is committed there.
  add_task(FixtureTask{.id = "task-p",
                       .stage = "implementation",
                       .state_extra = {{"totalPhases", 0}, {"worktreePath", repo().string()}}});
  // Gives git something to commit in the repository, so a commit made there by mistake would move
  // HEAD.
  testing::write_file(repo() / "stray.txt", "x\n");
  const std::string head_before = git_out(repo(), "rev-parse HEAD");
  auto answer = call("approve_phase", {{"id", "task-p"}, {"phase", 4}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(git_out(repo(), "rev-parse HEAD"), head_before);
  // totalPhases 0: every approval is final; the counter moves on from its stored value.
  const json saved = state_of("task-p");
  EXPECT_EQ(saved["phase"], 1);
  EXPECT_EQ(event_types("task-p").back(), "stage_work_complete");
  // The recorded path is not accepted as the task's worktree, so no snapshot is taken from it
  // either.
  EXPECT_FALSE(saved["events"].back().contains("worktree_head"));
}

struct TitleCase {
  std::string name;
  std::string body;
  json gate;  // null: no gate
  // Counts from 0, while the headings in task.md count from 1: phase 2 looks for "### Phase 3:".
  std::uint32_t phase;
  std::string title;
};

class PhaseTitle : public testing::WorkflowFixture, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(PhaseTitle, Case) {
  const TitleCase& c = GetParam();
  const auto dir = add_task(FixtureTask{.id = "task-t", .body_after_title = c.body});
  // phase_title_for takes the gate as a pointer, and a null pointer stands for a task without one.
  EXPECT_EQ(phase_title_for(dir, c.gate.is_null() ? nullptr : &c.gate, c.phase), c.title);
}

// The title of the gate comes first, but an empty one gives way to the heading. White space before
// the heading and around its title is dropped, including the carriage return. "Phase 10" must not
// answer for phase 0 merely because it begins with "Phase 1". The first matching heading settles
// the title, so an empty one is not replaced by a later one.
INSTANTIATE_TEST_SUITE_P(
    TaskMdHeadings, PhaseTitle,
    ::testing::Values(
        TitleCase{"GateTitleWins", "### Phase 1: From the plan\n", {{"phase_title", "From the gate"}}, 0, "From the gate"},
        TitleCase{"EmptyGateTitleFallsBack", "### Phase 1: From the plan\n", {{"phase_title", ""}}, 0, "From the plan"},
        TitleCase{"IndentedAndPadded", "  \t### Phase 1:   Spaced out  \r\n", nullptr, 0, "Spaced out"},
        TitleCase{"TenIsNotOne", "### Phase 10: Tenth\n", nullptr, 0, ""},
        TitleCase{"FirstMatchDecidesEvenWhenEmpty", "### Phase 3:\n### Phase 3: Later\n", nullptr, 2, ""},
        TitleCase{"NoHeading", "Nothing planned.\n", nullptr, 0, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(PhaseTitle, MissingTaskMdGivesNoTitle) {
  const auto dir = add_task(FixtureTask{.id = "task-t"});
  // Removed after the fixture has set up the task, so the folder exists without the file. The
  // result is an empty title, not an error.
  std::filesystem::remove(dir / "task.md");
  EXPECT_EQ(phase_title_for(dir, nullptr, 0), "");
}

}  // namespace
}  // namespace quorvel::workflow
