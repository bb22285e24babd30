/*
 * Checks how a task's status is worked out from its event log alone. Small builders make events as
 * JSON and put them in a state record; tables of named cases then pair a log with the status
 * expected for a stage or a phase. Stage status looks at a window of the log that opens at the
 * stage's newest agent start, and for the implementation stage the current phase's events are
 * consulted first. Further tests check the timestamp lookups and the time since which a task has
 * been waiting, which depends on the derived status.
 */
#include <gtest/gtest.h>

#include "tasks/derive.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;

// Events share one default time, so in most cases position in the list is what counts; a case
// passes its own times where a comparison of times decides the outcome.
json ev(const char* type, const char* stage, const char* ts = "2025-01-01T00:00:00Z") {
  return json{{"type", type}, {"stage", stage}, {"timestamp", ts}};
}
// The phase is taken as JSON rather than as a number so that cases can also pass 2.0, "2" or -2
// and check that such values match no phase. These events carry no stage.
json ph(const char* type, json phase, const char* ts = "2025-01-01T00:00:00Z") {
  return json{{"type", type}, {"phase", std::move(phase)}, {"timestamp", ts}};
}

// Builds an active task with three phases that stands at the given stage. Tests of the
// implementation stage must pass the phase too, because events are matched against it and the
// default is 0.
StateJson record(std::string stage, EventList events, std::uint32_t phase = 0) {
  StateJson s;
  s.id = "t";
  s.status = TaskStatus::Active;
  s.stage = std::move(stage);
  s.phase = phase;
  s.total_phases = 3;
  s.events = std::move(events);
  return s;
}

// One row of the stage table; the name is printed when its expectation fails.
struct StageCase {
  const char* name;
  EventList events;
  StageStatus expected;
};

// The window runs from the newest stage_agent_started of this stage to the end of the log, or
// covers the whole log if there is none. Inside it a completion outranks a change request, and a
// revision_completed cancels a change request wherever it stands. A resume undoes a completion
// only if its time is strictly later: 10:00:05 against 10:00:01 gives InProgress although the
// resume is listed first, while equal times leave AwaitingApproval. A completion that has "ts" but
// no "timestamp" counts as having no time here, so a resume at 09:00 beats it.
TEST(DeriveStageStatus, RulesInOrder) {
  const char* S = "design";
  const std::vector<StageCase> cases = {
      {"empty log", {}, StageStatus::NotStarted},
      {"only other stages' events", {ev("stage_agent_started", "scope")}, StageStatus::NotStarted},
      {"agent start is newest", {ev("stage_agent_started", S)}, StageStatus::InProgress},
      {"newest start of another stage does not close the window",
       {ev("stage_agent_started", S), ev("stage_agent_started", "scope")},
       StageStatus::InProgress},
      {"changes requested", {ev("stage_agent_started", S), ev("changes_requested", S)}, StageStatus::ChangesRequested},
      {"revision completed falls back to in progress",
       {ev("stage_agent_started", S), ev("changes_requested", S), ev("revision_completed", S)},
       StageStatus::InProgress},
      {"revision before change request still clears it (order plays no part)",
       {ev("stage_agent_started", S), ev("revision_completed", S), ev("changes_requested", S)},
       StageStatus::InProgress},
      {"work complete", {ev("stage_agent_started", S), ev("stage_work_complete", S)}, StageStatus::AwaitingApproval},
      {"work complete then changes requested",
       {ev("stage_agent_started", S), ev("stage_work_complete", S), ev("changes_requested", S)},
       StageStatus::AwaitingApproval},
      {"change request before the newest start is outside the window",
       {ev("changes_requested", S), ev("stage_agent_started", S), ev("stage_agent_started", "scope")},
       StageStatus::InProgress},
      {"no agent start: the whole log is the window", {ev("stage_work_complete", S)}, StageStatus::AwaitingApproval},
      {"no agent start, unrelated events only", {ev("stage_work_complete", "scope")}, StageStatus::NotStarted},
      {"resume later in time than completion, earlier in the list",
       {ev("stage_agent_started", S), ev("work_resumed", S, "2025-01-01T10:00:05Z"),
        ev("stage_work_complete", S, "2025-01-01T10:00:01Z")},
       StageStatus::InProgress},
      {"resume at the same second as completion",
       {ev("stage_agent_started", S), ev("stage_work_complete", S, "2025-01-01T10:00:05Z"),
        ev("work_resumed", S, "2025-01-01T10:00:05Z")},
       StageStatus::AwaitingApproval},
      {"resume earlier than completion",
       {ev("stage_agent_started", S), ev("work_resumed", S, "2025-01-01T09:00:00Z"),
        ev("stage_work_complete", S, "2025-01-01T10:00:00Z")},
       StageStatus::AwaitingApproval},
      {"resume with a time, completion without one",
       {ev("stage_agent_started", S), json{{"type", "stage_work_complete"}, {"stage", S}, {"ts", "2025-01-01T10:00:00Z"}},
        ev("work_resumed", S, "2025-01-01T09:00:00Z")},
       StageStatus::InProgress},
      {"resume without a string timestamp is passed over",
       {ev("stage_agent_started", S), ev("stage_work_complete", S, "2025-01-01T10:00:00Z"),
        json{{"type", "work_resumed"}, {"stage", S}, {"timestamp", 5}}},
       StageStatus::AwaitingApproval},
      {"resume of another stage does not count",
       {ev("stage_agent_started", S), ev("stage_work_complete", S, "2025-01-01T10:00:00Z"),
        ev("work_resumed", "scope", "2025-01-01T11:00:00Z")},
       StageStatus::AwaitingApproval},
      {"event without a string type never matches",
       {ev("stage_agent_started", S), json{{"type", 1}, {"stage", S}}},
       StageStatus::InProgress},
      {"non-object events are ignored", {json(5), json("x"), json(nullptr)}, StageStatus::NotStarted},
  };
  // Each log is placed in a task that stands at the same stage that is asked about, in manual
  // mode.
  for (const auto& c : cases)
    EXPECT_EQ(derive_current_stage_status(record(S, c.events), S, "manual"), c.expected) << c.name;
}

// An entry for the stage in stage_approvals is enough: its value "whenever" is no date, yet the
// status is Approved despite the open change request. Approval holds per stage, so "scope", with
// neither an entry nor events of its own, stays NotStarted.
TEST(DeriveStageStatus, ApprovalWinsOverEverything) {
  StateJson s = record("design", {ev("stage_agent_started", "design"), ev("changes_requested", "design")});
  s.stage_approvals = StringMap{{"design", "whenever"}};
  EXPECT_EQ(derive_current_stage_status(s, "design", "manual"), StageStatus::Approved);
  EXPECT_EQ(derive_current_stage_status(s, "scope", "manual"), StageStatus::NotStarted);
}

// Implementation needs this check because its phase status for an empty log is Running, which must
// not turn into InProgress for a stage that has no events at all.
TEST(DeriveStageStatus, EmptyLogIsNotStartedForEveryStageIncludingImplementation) {
  for (std::string_view stage : kStages)
    EXPECT_EQ(derive_current_stage_status(record(std::string(stage), {}), stage, "manual"), StageStatus::NotStarted);
}

// For implementation the current phase's newest decisive event is looked at before the stage's own
// events. An open gate or a phase change request settles the status in either mode, whereas
// pending manual tests make the stage wait only when the mode is not "autonomous". If the phase
// has nothing open, the result comes from the stage window, as for other stages.
TEST(DeriveStageStatus, ImplementationGatesAndManualTests) {
  const char* I = "implementation";
  // Unlike the stage table above, each row brings its own mode, since the same log with
  // manual_tests gives AwaitingApproval in manual mode and InProgress in autonomous mode.
  struct Case {
    const char* name;
    EventList events;
    const char* mode;
    StageStatus expected;
  };
  // The current phase is 1 throughout, so a gate recorded for phase 0 is ignored. In the last row
  // stage_work_complete alone would give AwaitingApproval, but the phase's change request is
  // consulted first and gives ChangesRequested.
  const std::vector<Case> cases = {
      {"open phase gate", {ev("stage_agent_started", I), ph("phase_awaiting_approval", 1)}, "manual",
       StageStatus::AwaitingApproval},
      {"open phase gate, autonomous", {ev("stage_agent_started", I), ph("phase_awaiting_approval", 1)}, "autonomous",
       StageStatus::AwaitingApproval},
      {"phase changes requested", {ev("stage_agent_started", I), ph("phase_changes_requested", 1)}, "manual",
       StageStatus::ChangesRequested},
      {"gate of another phase", {ev("stage_agent_started", I), ph("phase_awaiting_approval", 0)}, "manual",
       StageStatus::InProgress},
      {"manual tests pending", {ev("stage_agent_started", I), ph("phase_approved", 1), ph("manual_tests", 1)},
       "manual", StageStatus::AwaitingApproval},
      {"manual tests pending, any non-autonomous mode",
       {ev("stage_agent_started", I), ph("manual_tests", 1)}, "human-in-the-loop", StageStatus::AwaitingApproval},
      {"manual tests pending, autonomous", {ev("stage_agent_started", I), ph("phase_approved", 1), ph("manual_tests", 1)},
       "autonomous", StageStatus::InProgress},
      {"manual tests then resumed", {ev("stage_agent_started", I), ph("manual_tests", 1), ph("work_resumed", 1)},
       "manual", StageStatus::InProgress},
      {"gate decides before stage events",
       {ev("stage_agent_started", I), ev("stage_work_complete", I), ph("phase_changes_requested", 1)}, "manual",
       StageStatus::ChangesRequested},
  };
  // The final 1 passed to record is the current phase; with the default of 0 the gates in these
  // logs would belong to a different phase.
  for (const auto& c : cases)
    EXPECT_EQ(derive_current_stage_status(record(I, c.events, 1), I, c.mode), c.expected) << c.name;
}

// A row holds two expectations for one log, as pending manual tests are reported separately from
// the phase status and do not change it.
struct PhaseCase {
  const char* name;
  EventList events;
  PhaseStatus expected;
  bool manual_pending;
};

// The log is effectively read from its end until a decisive event of the phase turns up.
// work_resumed and worktree_drift_detected are decisive and reopen the phase as Running, while
// phase_completed is skipped: a gate followed by phase_completed is still AwaitingApproval. With
// nothing decisive the phase is Running. The number must be a non-negative JSON integer, so 2.0,
// "2" and -2 do not match phase 2.
TEST(DerivePhaseStatus, NewestDecisiveEventOfThePhaseDecides) {
  const std::vector<PhaseCase> cases = {
      {"empty", {}, PhaseStatus::Running, false},
      {"approved", {ph("phase_approved", 2)}, PhaseStatus::Approved, false},
      {"awaiting", {ph("phase_approved", 2), ph("phase_awaiting_approval", 2)}, PhaseStatus::AwaitingApproval, false},
      {"changes", {ph("phase_changes_requested", 2)}, PhaseStatus::ChangesRequested, false},
      {"resumed", {ph("phase_awaiting_approval", 2), ph("work_resumed", 2)}, PhaseStatus::Running, false},
      {"drift", {ph("phase_awaiting_approval", 2), ph("worktree_drift_detected", 2)}, PhaseStatus::Running, false},
      {"other types passed over", {ph("phase_awaiting_approval", 2), ph("phase_completed", 2)},
       PhaseStatus::AwaitingApproval, false},
      {"other phases ignored", {ph("phase_approved", 2), ph("phase_awaiting_approval", 1)}, PhaseStatus::Approved,
       false},
      {"phase as a fraction", {ph("phase_approved", 2.0)}, PhaseStatus::Running, false},
      {"phase as text", {ph("phase_approved", "2")}, PhaseStatus::Running, false},
      {"negative phase", {ph("phase_approved", -2)}, PhaseStatus::Running, false},
      {"manual tests after approval", {ph("phase_approved", 2), ph("manual_tests", 2)}, PhaseStatus::Approved, true},
      {"manual tests then gate", {ph("manual_tests", 2), ph("phase_awaiting_approval", 2)},
       PhaseStatus::AwaitingApproval, false},
      {"manual tests of another phase", {ph("manual_tests", 1)}, PhaseStatus::Running, false},
  };
  for (const auto& c : cases) {
    // manual_tests is passed over here, so an approval followed by manual_tests still reads as
    // Approved.
    EXPECT_EQ(derive_current_phase_status(c.events, 2), c.expected) << c.name;
    // Tests are pending only while no later decisive event of the phase follows: manual_tests and
    // then a gate gives false.
    EXPECT_EQ(manual_tests_pending_for_current_phase(c.events, 2), c.manual_pending) << c.name;
  }
}

// 4294967295 is the largest 32-bit unsigned value. It must match itself and not phase 0, which a
// conversion to a signed or narrower type on the way could break.
TEST(DerivePhaseStatus, LargePhaseNumbersMatchExactly) {
  const EventList events = {ph("phase_approved", 4294967295u)};
  EXPECT_EQ(derive_current_phase_status(events, 4294967295u), PhaseStatus::Approved);
  EXPECT_EQ(derive_current_phase_status(events, 0), PhaseStatus::Running);
}

TEST(LatestEventTimestamp, NewestMatchingEventDecides) {
  // The list is in log order, and the lookups go by that position. Two rows are built by hand: one
  // has its time under "ts", the other has a number where the time should be.
  const EventList events = {
      ph("phase_awaiting_approval", 1, "2025-01-01T01:00:00Z"),
      ph("phase_awaiting_approval", 1, "2025-01-01T02:00:00Z"),
      ph("phase_awaiting_approval", 2, "2025-01-01T03:00:00Z"),
      ev("changes_requested", "scope", "2025-01-01T04:00:00Z"),
      json{{"type", "changes_requested"}, {"stage", "design"}, {"ts", "2025-01-01T05:00:00Z"}},
      ev("changes_requested", "review", "2025-01-01T06:00:00Z"),
      json{{"type", "changes_requested"}, {"stage", "review"}, {"timestamp", 7}},
  };
  // Two events match phase 1, and the later one in the list gives the answer; the event of phase 2
  // at 03:00 is newer but does not match.
  EXPECT_EQ(latest_phase_event_timestamp(events, 1, "phase_awaiting_approval"), "2025-01-01T02:00:00Z");
  EXPECT_EQ(latest_phase_event_timestamp(events, 3, "phase_awaiting_approval"), std::nullopt);
  EXPECT_EQ(latest_stage_event_timestamp(events, "scope", "changes_requested"), "2025-01-01T04:00:00Z");
  // This event has no "timestamp", so its "ts" is used instead.
  EXPECT_EQ(latest_stage_event_timestamp(events, "design", "changes_requested"), "2025-01-01T05:00:00Z");
  // The newest match has no string time: the search ends there.
  EXPECT_EQ(latest_stage_event_timestamp(events, "review", "changes_requested"), std::nullopt);
}

// The time returned belongs to the event that put the task into its waiting state, so it has to
// agree with the stage and phase rules tested above. A status that does not wait for the user
// gives no time.
TEST(NeedsYouSince, FollowsTheDerivedStatus) {
  // Not waiting.
  EXPECT_EQ(needs_you_since(record("design", {ev("stage_agent_started", "design")}), "manual"), std::nullopt);
  // Waiting for approval of the stage's work: the newest completion in the window.
  EXPECT_EQ(needs_you_since(record("design", {ev("stage_work_complete", "design", "2025-01-01T01:00:00Z"),
                                              ev("stage_agent_started", "design"),
                                              ev("stage_work_complete", "design", "2025-01-01T03:00:00Z")}),
                            "manual"),
            "2025-01-01T03:00:00Z");
  // Changes requested.
  EXPECT_EQ(needs_you_since(record("scope", {ev("stage_agent_started", "scope"),
                                             ev("changes_requested", "scope", "2025-01-01T02:00:00Z")}),
                            "manual"),
            "2025-01-01T02:00:00Z");
  // Implementation: phase gate, phase changes, manual tests.
  EXPECT_EQ(needs_you_since(record("implementation", {ph("phase_awaiting_approval", 1, "2025-02-01T00:00:00Z")}, 1),
                            "manual"),
            "2025-02-01T00:00:00Z");
  // The stage status is ChangesRequested both here and for "scope" above, but here the time comes
  // from a phase event, because the request was made on the phase.
  EXPECT_EQ(needs_you_since(record("implementation", {ph("phase_changes_requested", 1, "2025-02-02T00:00:00Z")}, 1),
                            "manual"),
            "2025-02-02T00:00:00Z");
  // No gate is open, so the wait is counted from the manual_tests event itself.
  EXPECT_EQ(needs_you_since(record("implementation", {ph("manual_tests", 1, "2025-02-03T00:00:00Z")}, 1), "manual"),
            "2025-02-03T00:00:00Z");
  // The same log gives no time in autonomous mode, where pending manual tests do not hold up the
  // stage.
  EXPECT_EQ(needs_you_since(record("implementation", {ph("manual_tests", 1, "2025-02-03T00:00:00Z")}, 1),
                            "autonomous"),
            std::nullopt);
}

}  // namespace
}  // namespace quorvel::tasks
