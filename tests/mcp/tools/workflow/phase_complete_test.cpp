/*
 * Tests how an agent completes a phase. The call must pass a check of the newest test results for
 * the stored phase and, where a sync has failed before, a new attempt to sync the worktree. Then a
 * completion event is recorded once. In manual mode the stored phase stays for the builder to
 * approve, in autonomous mode it moves on at once, and in both a repeated call is answered without
 * a second event.
 */
#include <gtest/gtest.h>

#include "agents/terminal_capture.hpp"
#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

// Here `phase` is the stored count from 0. The counts are json values so that tests can store a
// fraction or a text, and the timestamp is the same for every run, so only the position in the
// list tells which is newest.
json test_results(int phase, json passed, json failed) {
  return {{"type", "test_results"}, {"timestamp", "2026-01-01T00:00:00Z"}, {"phase", phase}, {"passed", passed},
          {"failed", failed}, {"skipped", 0}, {"details", ""}};
}

class PhaseComplete : public testing::ToolFixture {
 protected:
  // An implementation task at canonical phase `phase` of `total`, with the given events.
  void task(std::uint32_t phase, std::uint32_t total, json events, const std::string& mode = "human-in-the-loop") {
    add_task(FixtureTask{.id = "task-1",
                         .stage = "implementation",
                         .events = std::move(events),
                         .state_extra = {{"phase", phase}, {"totalPhases", total}},
                         .frontmatter_extra = "  mode: " + mode + "\n"});
  }
  // The phase is a json value, as in the agent's own call, and counts from 1. Keys in `extra` are
  // merged over the defaults.
  std::string complete(json phase, json extra = json::object()) {
    json args = {{"task_id", "task-1"}, {"phase", phase}, {"summary", "API done"}};
    args.update(extra);
    return tool("quorvel_phase_complete", args);
  }
};

TEST_F(PhaseComplete, ManualModeRecordsTheCanonicalPhaseAndLeavesItForTheBuilder) {
  task(0, 2, json::array({test_results(0, 4, 0)}));
  add_session("agent", "task-1", "implementation");
  // The number and the empty object show that the elements are stored without being checked or
  // filtered.
  const json artifacts = json::array({"src/api.cpp", 3, json::object()});
  EXPECT_EQ(complete(1, {{"artifacts_created", artifacts}}), "Phase 1 completed: API done");

  const json saved = state_of("task-1");
  // Still 0 after the completion, since moving on is left to the builder's approval.
  EXPECT_EQ(saved["phase"], 0);
  EXPECT_EQ(saved["events"].back(), (json{{"type", "phase_completed"},
                                          {"phase", 0},
                                          {"timestamp", saved["updatedAt"]},
                                          {"summary", "API done"},
                                          {"artifacts_created", artifacts}}));
  EXPECT_EQ(sent("mcp:phase-complete"), (std::vector<json>{{{"taskId", "task-1"},
                                                              {"phase", 0},
                                                              {"totalPhases", 2},
                                                              {"summary", "API done"},
                                                              {"artifactsCreated", artifacts}}}));
  // Completing restarts the idle count of the running agent.
  EXPECT_GT(state().pty_manager.lock()->sessions["agent"].last_activity->load(), 0u);

  // Any further call for the phase is a retry until the builder approves it.
  const std::string before = state_text("task-1");
  // The task waits at the completed stored phase 0, so even the unrelated number 5 counts as a
  // retry. The answer repeats the agent's number, but nothing is written.
  EXPECT_EQ(complete(5), "Phase 5 already completed (idempotent retry \u2014 milestone recorded once). Continue with the "
                         "next step.");
  EXPECT_EQ(state_text("task-1"), before);
}

TEST_F(PhaseComplete, AutonomousModeAcceptsThePhaseAndTellsARepeatFromTheNextPhase) {
  task(0, 2, json::array({test_results(0, 4, 0)}), "autonomous");
  EXPECT_EQ(complete(1, {{"artifacts_created", "not an array"}}), "Phase 1 completed: API done");
  json saved = state_of("task-1");
  // The stored phase moves from 0 to 1 in the same call, while the event keeps 0, the phase that
  // was completed.
  EXPECT_EQ(saved["phase"], 1);
  EXPECT_EQ(saved["events"].back()["phase"], 0);
  EXPECT_EQ(saved["events"].back()["artifacts_created"], json::array());

  const std::string before = state_text("task-1");
  // The stored phase is now 1 and the agent's 1 stands for 0, which is behind it. That makes the
  // call a repeat and not an attempt at the second phase.
  EXPECT_EQ(complete(1), "Phase 1 already completed (idempotent retry \u2014 milestone recorded once). Continue with the "
                         "next step.");
  EXPECT_EQ(state_text("task-1"), before);
  // The next phase is gated by its own results, then recorded once.
  EXPECT_TRUE(complete(2).starts_with("error: Phase cannot complete: no test results found")) << complete(2);
  // No phase is passed, so the results are filed under the current one. The completion just below
  // would be refused otherwise.
  ASSERT_TRUE(tool("quorvel_report_test_results", {{"task_id", "task-1"}, {"passed", 2}, {"failed", 0}}).starts_with("Test"));
  EXPECT_EQ(complete(2), "Phase 2 completed: API done");
  saved = state_of("task-1");
  // The count now equals the total, which marks the task as past its last phase. A further repeat
  // is therefore pointed to the review request instead of a next step.
  EXPECT_EQ(saved["phase"], 2);
  EXPECT_EQ(saved["events"].back()["phase"], 1);
  EXPECT_EQ(complete(2), "Phase 2 already completed. Final phase \u2014 call quorvel_request_review to advance the task.");
}

TEST_F(PhaseComplete, OnlyTheNewestTestRunOfThePhaseCounts) {
  // The older run has two failures and the newer none. Adding up the runs, or taking the first one
  // found, would refuse the call.
  task(1, 3, json::array({test_results(1, 5, 2), test_results(1, 6, 0)}));
  EXPECT_EQ(complete(2), "Phase 2 completed: API done");
}

TEST_F(PhaseComplete, Refusals) {
  // The nine passed tests belong to stored phase 0, while the task is at 1. They must not count
  // for the phase being completed.
  task(1, 3, json::array({test_results(0, 9, 0)}));
  const json base = {{"task_id", "task-1"}, {"phase", 2}, {"summary", "s"}};
  expect_refusals("quorvel_phase_complete", "task-1",
                  {{"no summary", {{"task_id", "task-1"}, {"phase", 2}}, "Missing required argument: summary"},
                   {"phase as text", {{"task_id", "task-1"}, {"phase", "two"}, {"summary", "s"}},
                    "Missing or invalid integer argument: phase"},
                   {"unknown task", {{"task_id", "task-9"}, {"phase", 2}, {"summary", "s"}}, "Task directory not found: task-9"},
                   {"results of an earlier phase only", base,
                    "Phase cannot complete: no test results found for the current phase. Run the project check suite, "
                    "call quorvel_report_test_results, then retry quorvel_phase_complete."}});

  // In order: a failing run; a good run followed by a failing one, where the newer decides; a run
  // with nothing passed; and a pass count of 3.0, which is not an integer and so counts as 0.
  const std::vector<std::pair<json, std::string>> runs = {
      {json::array({test_results(1, 5, 2)}),
       "Phase cannot complete: 2 test(s) still failing. Fix the failures, re-run checks, call "
       "quorvel_report_test_results with updated results, then retry quorvel_phase_complete."},
      {json::array({test_results(1, 6, 0), test_results(1, 5, 1)}),
       "Phase cannot complete: 1 test(s) still failing. Fix the failures, re-run checks, call "
       "quorvel_report_test_results with updated results, then retry quorvel_phase_complete."},
      {json::array({test_results(1, 0, 0)}),
       "Phase cannot complete: no passing tests reported (passed == 0). Run the check suite, call "
       "quorvel_report_test_results, then retry quorvel_phase_complete."},
      {json::array({test_results(1, 3.0, 0)}),
       "Phase cannot complete: no passing tests reported (passed == 0). Run the check suite, call "
       "quorvel_report_test_results, then retry quorvel_phase_complete."}};
  for (const auto& [events, error] : runs) {
    // Each case needs a record holding its own runs only, so the task is removed and set up again
    // under the same id.
    std::filesystem::remove_all(tasks() / "task-1");
    task(1, 3, events);
    // The expected error also serves as the label that a failed check prints.
    expect_refusals("quorvel_phase_complete", "task-1", {{error, base, error}});
  }

  std::filesystem::remove_all(tasks() / "task-1");
  task(3, 3, json::array());
  // At the final phase a call for phase 2 is an error, while the next line's call for phase 3 is
  // taken as a repeat of the last completion. The event list is empty, so the stored count alone
  // decides this.
  expect_refusals("quorvel_phase_complete", "task-1", {{"final", base, "Task is already at the final phase (3/3)"}});
  EXPECT_EQ(complete(3), "Phase 3 already completed. Final phase \u2014 call quorvel_request_review to advance the task.");

  // Failing "failed" values that are not integers count as no failures.
  std::filesystem::remove_all(tasks() / "task-1");
  // The failure count is the text "2". It is ignored rather than read as a number, so the three
  // passed tests are enough.
  task(1, 3, json::array({test_results(1, 3, "2")}));
  EXPECT_EQ(complete(2), "Phase 2 completed: API done");
}

TEST_F(PhaseComplete, ASyncConflictIsRefusedAndTypedIntoTheAgentsTerminal) {
  // The results are good, which leaves the sync as the only thing that can stop the completion.
  task(0, 1, json::array({test_results(0, 1, 0)}));
  const auto wt = make_task_worktree("task-1");
  // The worktree and the main branch each change the same line of a.txt after the worktree was
  // made. Neither side can be taken over automatically, so the merge conflicts.
  commit_file(wt, "a.txt", "feature\n");
  commit_file(repo(), "a.txt", "main\n");
  // A failed sync on record makes the gate retry the sync, which conflicts.
  auto record = tasks::read_state_json(tasks() / "task-1");
  // Written straight into the record in place of a real failed sync, which is what makes the
  // completion try the sync again.
  record->events.push_back({{"type", "worktree_sync_conflict"}, {"timestamp", "2026-01-01T00:00:00Z"}});
  ASSERT_TRUE(tasks::write_state_json(tasks() / "task-1", *record));

  // Without an agent session only the answer tells it.
  const std::string answer = complete(1);
  // Only the start is compared, as details of the conflict follow the fixed text.
  EXPECT_TRUE(answer.starts_with("error: ERR_SYNC_CONFLICT: feature branch cannot auto-merge with main. Resolve the merge "
                                 "conflict in the worktree, commit the resolution, then retry quorvel_phase_complete."))
      << answer;
  // The first conflict event is the one written above and the second comes from this call. There
  // is no completion event, so the phase can be tried again.
  EXPECT_EQ(event_types("task-1"),
            (std::vector<std::string>{"test_results", "worktree_sync_conflict", "worktree_sync_conflict"}));
  EXPECT_TRUE(sent("mcp:phase-complete").empty());

  // With one, the instructions are pasted into its terminal, then Enter.
  const std::string typed_prefix =
      "\x1b[200~Sync gate blocked quorvel_phase_complete: the feature branch cannot auto-merge with `main`.\n\n"
      "Resolve the merge conflict in the worktree (see `git status` for unmerged paths), commit the resolution with "
      "`git commit -m \"merge: resolve conflict with main\"`, then retry quorvel_phase_complete. Do NOT call "
      "quorvel_request_review yet.\n\nConflict detail:\n";
  // The leading escape sequence starts a bracketed paste, which lets a terminal program take the
  // line breaks as text instead of as Enter. The capture is sized to the fixed part, so the
  // variable conflict detail after it stays out of the comparison.
  testing::InputCapture capture(typed_prefix.size());
  add_agent("agent", "task-1", "implementation", capture.writer());
  // The agent gets the same answer with a terminal as without one: the pasted text is an addition
  // to it, not a replacement.
  EXPECT_EQ(complete(1), answer);
  EXPECT_EQ(capture.received(), typed_prefix);
  EXPECT_EQ(last_event("task-1")["type"], "worktree_sync_conflict");
}

}  // namespace
}  // namespace quorvel::mcp::tools
