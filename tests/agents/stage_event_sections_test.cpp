/*
 * Checks the prompt sections that are derived from a task's event log, its worktree on disk and
 * the repository configuration. The helpers at the top turn JSON arrays, oldest event first, into
 * the typed event list or into a whole task state, which is then handed to one section builder.
 * Expected values come from calling fill_template on the shared text constants, so rewording a
 * text leaves these comparisons intact while a changed argument or argument order breaks them. A
 * section that does not apply is expected as nullopt, not as an empty string. The last test pins
 * fill_template itself, since the other comparisons rest on it.
 */
#include "agents/stage_event_sections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/prompt_fixture.hpp"
#include "agents/prompt_template.hpp"
#include "agents/stage_texts.hpp"

namespace quorvel::agents {
namespace {

using nlohmann::json;
using agents::prompt_testing::PromptRepo;

// Takes a JSON array and copies its elements in order. That order is the log order, so the last
// element of a test's array is the latest event, and an empty array gives an empty log.
tasks::EventList events_of(const json& list) { return tasks::EventList(list.begin(), list.end()); }

// Only the events and the worktree path are set, the rest of the state keeps its defaults. Without
// a second argument the task has no worktree at all, which the sync status tests tell apart from a
// worktree that was never synced.
tasks::StateJson state_with(const json& events, std::optional<std::string> worktree = std::nullopt) {
  tasks::StateJson state;
  state.events = events_of(events);
  state.worktree_path = std::move(worktree);
  return state;
}

// Its timestamp is a day before that of kSynced, yet the case that lists kSynced first expects
// this conflict to be the latest. Position in the log decides, not the time written in the event.
const json kConflict{{"type", "worktree_sync_conflict"},
                     {"base_branch", "main"},
                     {"timestamp", "2026-11-01T10:00:00Z"},
                     {"conflict_message", "CONFLICT (content): Merge conflict in src/a.ts"}};
// The commit count is a JSON number here and is expected as the text "4" in the filled section.
// The base branch differs from kConflict's, so an expectation shows which of the two events a
// value was taken from.
const json kSynced{
    {"type", "worktree_synced"}, {"base_branch", "develop"}, {"timestamp", "2026-11-02T10:00:00Z"}, {"merged_commits", 4}};

// The values fill the placeholders by position: base branch, time of the conflict, then its
// message.
std::string gate_for(const std::string& base, const std::string& when, const std::string& detail) {
  return fill_template(texts::kMergeConflictGate, {base, when, detail});
}

class PrePhaseGate : public PromptRepo {};

// The three steps reuse one worktree directory and change how its .git entry leads to MERGE_HEAD:
// an absolute pointer, a relative pointer, then a real directory. They build on each other's
// files, so their order matters.
TEST_F(PrePhaseGate, MergeHeadInTheWorktreesGitDirectoryRaisesTheGate) {
  const auto worktree = repo() / "wt";
  const auto gitdir = repo() / "gitdirs" / "wt";
  // A linked worktree has a .git file with a "gitdir:" line instead of a directory. The line ends
  // in a newline that must not become part of the path, or MERGE_HEAD would not be found.
  write_repo_file("wt/.git", "gitdir: " + gitdir.string() + "\n");
  write_repo_file("gitdirs/wt/MERGE_HEAD", "abc\n");
  // The latest sync event is a success: the file on disk still decides.
  auto state = state_with(json::array({kConflict, kSynced}), worktree.string());
  // The details are those of kConflict although kSynced follows it: the search for them goes back
  // past the later success to the conflict.
  EXPECT_EQ(build_pre_phase_gate_section(state),
            gate_for("main", "2026-11-01T10:00:00Z", "CONFLICT (content): Merge conflict in src/a.ts"));

  // A relative gitdir is taken from the worktree; without any conflict event the defaults show.
  write_repo_file("wt/.git", "gitdir: ../gitdirs/wt\n");
  state = state_with(json::array({kSynced}), worktree.string());
  // kSynced names the base "develop", but the gate shows "(unknown)": its details are taken from a
  // conflict event or not at all.
  EXPECT_EQ(build_pre_phase_gate_section(state),
            gate_for("(unknown)", "(unknown)", "(no event recorded — MERGE_HEAD detected on disk)"));

  // A plain .git directory holds MERGE_HEAD itself.
  std::filesystem::remove(worktree / ".git");
  // The .git file has to be removed before this write, because the same name now has to be a
  // directory.
  write_repo_file("wt/.git/MERGE_HEAD", "abc\n");
  EXPECT_TRUE(build_pre_phase_gate_section(state).has_value());
}

// Without MERGE_HEAD the events decide, in this order: a latest conflict raises the gate;
// otherwise the orchestrator notice is given if the switch is on; otherwise there is no section.
TEST_F(PrePhaseGate, LatestWorktreeEventDecidesWithoutMergeHead) {
  const json created{{"type", "worktree_created"}, {"base_branch", "release-1"}};
  struct Case {
    const char* name;
    json events;
    bool online;
    std::optional<std::string> expected;
  };
  // Events of other types, such as the trailing stage_agent_started, are passed over when looking
  // for the latest sync result. The base in the notice comes from the latest event that names one,
  // so worktree_created with "release-1" wins over the earlier "develop". A base that is not a
  // string, like 3, counts as absent and gives "the shared base".
  const std::vector<Case> cases{
      {"conflict is latest", json::array({kSynced, kConflict, {{"type", "stage_agent_started"}}}), false,
       gate_for("main", "2026-11-01T10:00:00Z", "CONFLICT (content): Merge conflict in src/a.ts")},
      {"synced after conflict, offline", json::array({kConflict, kSynced}), false, std::nullopt},
      {"synced after conflict, online", json::array({kConflict, kSynced}), true,
       fill_template(texts::kSyncOrchestratorNotice, {"develop"})},
      {"online, base from the latest event that names one", json::array({kSynced, created, {{"type", "x"}}}), true,
       fill_template(texts::kSyncOrchestratorNotice, {"release-1"})},
      {"online, no base anywhere", json::array({{{"type", "x"}, {"base_branch", 3}}}), true,
       fill_template(texts::kSyncOrchestratorNotice, {"the shared base"})},
  };
  for (const auto& c : cases) {
    // The switch is global, so each row sets it before building instead of relying on what the row
    // before left there. The worktree path below names a directory that does not exist, which
    // keeps the MERGE_HEAD check from deciding the result.
    sync::SYNC_ORCHESTRATOR_ONLINE = c.online;
    EXPECT_EQ(build_pre_phase_gate_section(state_with(c.events, (repo() / "missing").string())), c.expected) << c.name;
  }
}

// The stage name alters the wording for a conflict: the same event is information for review and
// something to resolve for release.
TEST(WorktreeSyncStatus, LatestSyncEventIsToldToTheStage) {
  const json failed{{"type", "worktree_sync_invocation_failed"}, {"error_message", "git not found"}};
  const json skipped{{"type", "worktree_sync_skipped"}, {"base_branch", "main"}, {"timestamp", "T"}};
  // Each field is unusable in its own way: the count is negative and becomes "0", the base is a
  // number and becomes "(unknown)", and the missing timestamp becomes "(unknown)" too.
  const json odd_synced{{"type", "worktree_synced"}, {"merged_commits", -2}, {"base_branch", 7}};
  struct Case {
    const char* name;
    json events;
    const char* stage;
    std::optional<std::string> worktree;
    std::optional<std::string> expected;
  };
  const std::string message = "CONFLICT (content): Merge conflict in src/a.ts";
  // The last two rows cover a log without any sync event. With a worktree path the stage is told
  // that no sync was attempted, and without one there is nothing to report, hence nullopt.
  const std::vector<Case> cases{
      {"synced", json::array({kConflict, kSynced}), "design", std::nullopt,
       fill_template(texts::kSyncStatusSynced, {"develop", "2026-11-02T10:00:00Z", "4"})},
      {"defaults of a malformed success", json::array({odd_synced}), "design", std::nullopt,
       fill_template(texts::kSyncStatusSynced, {"(unknown)", "(unknown)", "0"})},
      {"up to date", json::array({skipped, {{"type", "stage_agent_started"}}}), "review", std::nullopt,
       fill_template(texts::kSyncStatusUpToDate, {"main", "T"})},
      {"conflict for review is information", json::array({kConflict}), "review", std::nullopt,
       fill_template(texts::kSyncStatusConflictForInformation, {"main", "2026-11-01T10:00:00Z", message})},
      {"conflict for release is to resolve", json::array({kConflict}), "release", std::nullopt,
       fill_template(texts::kSyncStatusConflictToResolve, {"main", "2026-11-01T10:00:00Z", message})},
      {"invocation failure", json::array({failed}), "design", std::nullopt,
       fill_template(texts::kSyncStatusFailure, {"(unknown)", "(unknown)", "git not found"})},
      {"no sync with a worktree", json::array({{{"type", "worktree_created"}}}), "review", "/x",
       std::string(texts::kSyncStatusNoAttempt)},
      {"no sync without a worktree", json::array(), "review", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_worktree_sync_status_section(state_with(c.events, c.worktree), c.stage), c.expected) << c.name;
}

// A pass lasts until some other event follows the one that opened it. The start of a stage agent
// does not end it, so the agent that has just been started still gets the section.
TEST(StageEventSections, ReopenedAndLoopBackPassesFollowTheLatestNonStartEvent) {
  const json start{{"type", "stage_agent_started"}};
  // Instructions made only of blanks are treated as none given.
  EXPECT_EQ(build_reopened_task_section(events_of(json::array({{{"type", "task_reopened"}, {"instructions", "  "}}, start}))),
            "## Re-Opened Task\n\n" + std::string(texts::kReopenedWithoutInstructions));
  // Surrounding white space is trimmed: " add CSV \n" reaches the template as "add CSV".
  EXPECT_EQ(build_reopened_task_section(events_of(json::array({{{"type", "task_reopened"}, {"instructions", " add CSV \n"}}}))),
            "## Re-Opened Task\n\n" + fill_template(texts::kReopenedWithInstructions, {"add CSV"}));
  // An event of an unrelated type after the reopening is enough to drop the section.
  EXPECT_EQ(build_reopened_task_section(events_of(json::array({{{"type", "task_reopened"}}, {{"type", "x"}}}))),
            std::nullopt);

  struct Case {
    const char* name;
    json event;
    std::vector<std::string> args;  // from, actor, reason, detail
  };
  // The second argument is derived from the actor: a user is "user", an agent is its agentType
  // followed by " agent", and a missing actor or another kind is "unknown". An agent without a
  // type falls back to the type "agent", which gives "agent agent". An empty detail reads the same
  // as a missing one, and a missing from_stage is taken as "review".
  const std::vector<Case> cases{
      {"defaults", {{"type", "stage_looped_back"}}, {"review", "unknown", "(none)", "(none)"}},
      {"empty detail", {{"type", "stage_looped_back"}, {"detail", ""}, {"actor", {{"kind", "user"}}}},
       {"review", "user", "(none)", "(none)"}},
      {"agent without a type",
       {{"type", "stage_looped_back"}, {"from_stage", "release"}, {"reason", "r"}, {"detail", "d"},
        {"actor", {{"kind", "agent"}}}},
       {"release", "agent agent", "r", "d"}},
      {"reviewer agent", {{"type", "stage_looped_back"}, {"actor", {{"kind", "agent"}, {"agentType", "reviewer"}}}},
       {"review", "reviewer agent", "(none)", "(none)"}},
      {"another kind", {{"type", "stage_looped_back"}, {"actor", {{"kind", "bot"}}}},
       {"review", "unknown", "(none)", "(none)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_loop_back_pass_section(events_of(json::array({c.event, start}))),
              fill_template(texts::kLoopBackPass, {c.args[0], c.args[1], c.args[2], c.args[3]}))
        << c.name;
  }
  // The same event gave a section when only a start followed it; work_resumed ends the pass.
  EXPECT_EQ(build_loop_back_pass_section(events_of(json::array({cases[0].event, {{"type", "work_resumed"}}}))),
            std::nullopt);
}

// The drift's stage, compared with the current one, picks the template, and within the same stage
// the phase picks the gate the agent must pass again.
TEST(StageEventSections, DriftRecoveryIsInStageOrCarriedForward) {
  const json drift{{"type", "worktree_drift_detected"},
                   {"stale_worktree_head", "aaa"},
                   {"current_worktree_head", "bbb"},
                   {"stale_worktree_status_digest", "d1"},
                   {"current_worktree_status_digest", "d2"}};
  json in_phase = drift;
  in_phase["stage"] = "implementation";
  // A phase number means the drift was found at a phase approval, so the text names that gate and
  // its request tool. As what_changed is missing, "worktree state" stands in for it.
  in_phase["phase"] = 1;
  EXPECT_EQ(build_worktree_drift_recovery_section(events_of(json::array({in_phase})), "implementation"),
            fill_template(texts::kDriftRecoveryInStage,
                          {"phase approval", "worktree state", "aaa", "d1", "bbb", "d2", texts::kPhaseApprovalGate.recall,
                           texts::kPhaseApprovalGate.do_not, "quorvel_request_phase_approval"}));
  json whole_stage = drift;  // no stage: the current one; phase not a count
  // A negative phase is ignored, so the drift is treated as one found at the stage advance.
  whole_stage["phase"] = -1;
  EXPECT_EQ(build_worktree_drift_recovery_section(events_of(json::array({whole_stage})), "implementation"),
            fill_template(texts::kDriftRecoveryInStage,
                          {"stage advance", "worktree state", "aaa", "d1", "bbb", "d2", texts::kStageAdvanceGate.recall,
                           texts::kStageAdvanceGate.do_not, "quorvel_request_review"}));
  json carried = drift;
  carried["stage"] = "architecture";
  carried["what_changed"] = "HEAD";
  const auto text = build_worktree_drift_recovery_section(events_of(json::array({carried})), "implementation");
  EXPECT_EQ(text, fill_template(texts::kDriftRecoveryCarriedForward,
                                {"architecture", "implementation", "HEAD", "aaa", "d1", "bbb", "d2"}));
  // The comparison above uses the same template on both sides and would not notice its two stage
  // placeholders being swapped. This literal sentence pins which stage is which.
  EXPECT_NE(text->find("Drift was detected on the architecture stage and carried forward into implementation"),
            std::string::npos);
  // A resolved event after the drift removes the section, even for a drift carried over from an
  // earlier stage.
  EXPECT_EQ(build_worktree_drift_recovery_section(
                events_of(json::array({carried, {{"type", "worktree_drift_resolved"}}})), "implementation"),
            std::nullopt);
}

TEST(StageEventSections, ScopeAmendmentsAreListedInLogOrder) {
  EXPECT_EQ(build_scope_amendments_section(events_of(json::array({{{"type", "x"}}}))), std::nullopt);
  // Five events of which four are amendments, so the intro says "4". A revision of -3 is kept,
  // while 18446744073709551615 (2^64 - 1, too large for a signed 64-bit number) and the fraction
  // 2.5 become 0. An actor kind that is not a string reads as unknown.
  const json events = json::array({
      {{"type", "scope_amended_mid_stage"}, {"revision", 2}, {"stage_at_amendment", "design"},
       {"actor", {{"kind", "user"}}}, {"change_summary", "Add export"}},
      {{"type", "stage_agent_started"}},
      {{"type", "scope_amended_mid_stage"}, {"revision", -3}, {"actor", {{"kind", "agent"}, {"agentType", "architect"}}}},
      {{"type", "scope_amended_mid_stage"}, {"revision", 18446744073709551615ull}, {"actor", {{"kind", 1}}}},
      {{"type", "scope_amended_mid_stage"}, {"revision", 2.5}},
  });
  // A user is called "builder" here, unlike in the loop-back section. An amendment without a
  // summary keeps the space after its closing bracket, so the trailing blanks below belong to the
  // expected text.
  EXPECT_EQ(build_scope_amendments_section(events_of(events)),
            "## Mid-Flight Scope Amendments\n" + fill_template(texts::kScopeAmendmentsIntro, {"4"}) +
                "\n- (revision 2, while in design, by builder) Add export"
                "\n- (revision -3, while in unknown, by architect agent) "
                "\n- (revision 0, while in unknown, by unknown) "
                "\n- (revision 0, while in unknown, by unknown) ");
}

class CompletionMode : public PromptRepo {};

TEST_F(CompletionMode, OnlyPullRequestModeAsksForAPullRequest) {
  // There is no configuration file yet, and merging is the default.
  EXPECT_EQ(build_completion_mode_section(repo()), texts::kCompletionModeMerge);
  write_repo_file(".quorvel/config.yaml",
                  "quorvel:\n  version: '1.0'\n  theme: system\n  defaults:\n    mode: manual\n"
                  "    branch_strategy: worktree\n    completion_mode: pull_request\n");
  // The same call now gives the other text, so the file is read again on each build.
  EXPECT_EQ(build_completion_mode_section(repo()), texts::kCompletionModePullRequest);
}

// Placeholders are "{}" and "{N}" with a number; other text in braces passes through, as the
// prompts contain such text for the agent to read.
TEST(PromptTemplate, FillingIsOnePassAndKeepsOtherBraces) {
  // The first value is itself "{}" and must stay as it is: if inserted text were scanned again, it
  // would take "b".
  EXPECT_EQ(fill_template("{} and {}", {"{}", "b"}), "{} and b");
  EXPECT_EQ(fill_template("{1}-{0}-{1}", {"a", "b"}), "b-a-b");
  // Neither "{task-id}" nor "{N+1}" uses up an argument, so the plain "{}" still gets the first
  // one.
  EXPECT_EQ(fill_template("feat({task-id}): phase {N+1} {}", {"x"}), "feat({task-id}): phase {N+1} x");
  const std::string reminder = fill_template(texts::kPhaseCompletionReminder, {"P"});
  EXPECT_TRUE(reminder.starts_with("P\n\n## Phase Completion Reminder\n\n"));
  EXPECT_NE(reminder.find("`feat({task-id}): phase {N+1} — {phase title}`"), std::string::npos);
  const std::string gate = fill_template(texts::kMergeConflictGate, {"main", "T", "D"});
  // One base argument fills several places in the gate text, which is why that template numbers
  // its placeholders.
  EXPECT_NE(gate.find("Run `git fetch origin main` so `origin/main` is up to date"), std::string::npos);
  EXPECT_EQ(gate.find("{0}"), std::string::npos);
  EXPECT_NE(gate.find("Modern git (≥ 2.38"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::agents
