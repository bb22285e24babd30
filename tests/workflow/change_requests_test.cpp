/*
 * Exercises the two commands that send a builder's feedback back to a running agent:
 * request_changes for a stage and request_phase_changes for one phase of the implementation. Each
 * request is checked against the task record first, then typed into the terminal of the task's
 * agent, then appended to the record as an event and announced to the page. The tests watch those
 * ends together: bytes captured from the terminal, state.json, and the events the page was sent. A
 * refusal has to leave them untouched. The parameterized suite at the end skips the command layer
 * and checks how a phase's title is looked up in the event log.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "agents/feedback.hpp"
#include "agents/terminal_capture.hpp"
#include "workflow/change_requests.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using testing::FixtureTask;

class ChangeRequests : public testing::WorkflowFixture {
 protected:
  // Registers a running agent session of the task whose terminal input goes to `writer`.
  void add_agent(const std::string& session_id, const std::string& task_id, const std::string& stage,
                 platform::PtyWriter writer) {
    state::PtySession session;
    session.id = session_id;
    session.task_id = task_id;
    session.stage = stage;
    // The session holds its writer behind a shared, guarded pointer. Status is not set here; the
    // default is what the first test reads back as Running.
    session.writer = std::make_shared<platform::Guarded<platform::PtyWriter>>(std::move(writer));
    state().pty_manager.lock()->sessions[session_id] = std::move(session);
  }

  // Bracketed paste: ESC[200~ opens, ESC[201~ closes, and the carriage return after it acts as
  // Enter. Inside the markers a newline is text, so multi-line feedback arrives as one message.
  // For a one-letter text this gives 6 + 1 + 6 + 1 = 14 bytes.
  static std::string pasted(const std::string& text) { return "\x1b[200~" + text + "\x1b[201~\r"; }

  // The error a call answered, or a mark that it went through.
  template <typename Answer>
  static std::string refusal(const Answer& answer) {
    // error() is read only on a failed answer, so a call that is wrongly accepted shows up as a
    // text mismatch.
    return answer ? std::string("(accepted)") : answer.error();
  }
};

TEST_F(ChangeRequests, StageFeedbackIsTypedIntoTheAgentAndRecordedAsGiven) {
  add_task(FixtureTask{.id = "task-a", .stage = "design"});
  // The record keeps the text as given; the agent gets it without paste markers or controls.
  const std::string feedback = "  Use the grid\x1b[201~\x07\nand keep the header  ";
  // The embedded ESC[201~ would close the paste early if it were passed on, and the bell is
  // dropped too. The newline and the outer spaces survive.
  const std::string typed = pasted("  Use the grid\nand keep the header  ");
  testing::InputCapture capture(typed.size());
  add_agent("s1", "task-a", "design", capture.writer());
  // A second session of the same task, so the feedback has to be routed to the design agent and
  // not to just any terminal of the task.
  add_session("run", "task-a", "run");

  const auto started = std::chrono::steady_clock::now();
  auto answer = call("request_changes", {{"id", "task-a"}, {"feedback", feedback}});
  ASSERT_TRUE(answer) << answer.error();
  // Only a lower bound, so a slow machine cannot fail it. It also shows that the command answers
  // after the pause, not before it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, agents::kFeedbackPause);  // the pause before Enter
  EXPECT_EQ(capture.received(), typed);

  const json saved = state_of("task-a");
  const json& event = saved["events"].back();
  // The whole object is compared, so an extra or missing key fails. The event's timestamp must be
  // the very value written to updatedAt.
  EXPECT_EQ(event, (json{{"type", "changes_requested"},
                         {"stage", "design"},
                         {"feedback", feedback},
                         {"timestamp", saved["updatedAt"]}}));
  EXPECT_EQ(saved["stages"]["design"]["status"], "changes_requested");
  EXPECT_EQ(app_->events_named("quorvel:changes-requested"),
            (std::vector<json>{{{"taskId", "task-a"}, {"stage", "design"}, {"feedback", feedback}}}));
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);  // nothing is stopped
  EXPECT_EQ((*answer)["stage"], "design");
}

TEST_F(ChangeRequests, WithoutARunningAgentTheRequestIsStillRecorded) {
  add_task(FixtureTask{.id = "task-a", .stage = "scope"});
  add_session("run", "task-a", "run");  // a run terminal never receives feedback
  ASSERT_TRUE(call("request_changes", {{"id", "task-a"}, {"feedback", "More detail"}}));
  // Repeated requests are not merged: two calls give two recorded events and two page events.
  ASSERT_TRUE(call("request_changes", {{"id", "task-a"}, {"feedback", "Even more"}}));
  EXPECT_EQ(event_types("task-a"), (std::vector<std::string>{"changes_requested", "changes_requested"}));
  EXPECT_EQ(app_->events_named("quorvel:changes-requested").size(), 2u);
}

TEST_F(ChangeRequests, RefusedOrUndeliveredRequestsRecordNothing) {
  add_task(FixtureTask{.id = "task-a", .stage = "review"});
  const std::string before = testing::read_file(tasks() / "task-a" / "state.json");
  // Whitespace alone counts as empty, although the spaces around real feedback are recorded
  // untouched.
  EXPECT_EQ(call("request_changes", {{"id", "task-a"}, {"feedback", " \n\t "}}).error(), "Feedback cannot be empty");
  EXPECT_EQ(call("request_phase_changes", {{"id", "task-a"}, {"phase", 0}, {"feedback", ""}}).error(),
            "Feedback cannot be empty");
  EXPECT_EQ(call("request_changes", {{"id", "task-b"}, {"feedback", "x"}}).error(), "Task directory not found: task-b");

  // A terminal that cannot be written: the stage request fails and records nothing.
  add_agent("s1", "task-a", "review", platform::PtyWriter{});
  auto failed = call("request_changes", {{"id", "task-a"}, {"feedback", "fix it"}});
  ASSERT_FALSE(failed);
  // Only the prefix is compared, because the rest is the underlying write error.
  EXPECT_TRUE(failed.error().starts_with("Failed to write feedback to PTY: ")) << failed.error();
  EXPECT_EQ(testing::read_file(tasks() / "task-a" / "state.json"), before);
  EXPECT_TRUE(app_->events_named("quorvel:changes-requested").empty());

  // The phase request is recorded all the same.
  ASSERT_TRUE(call("request_phase_changes", {{"id", "task-a"}, {"phase", 7}, {"feedback", "fix it"}}));
  // The same unwritable session is still registered, and phase 7 has no gate in the log; neither
  // stops the phase request. The single entry also confirms that the failed stage request left no
  // event.
  EXPECT_EQ(event_types("task-a"), (std::vector<std::string>{"phase_changes_requested"}));
}

TEST_F(ChangeRequests, PhaseFeedbackIsTypedAndRecordedWithTheNewestGateTitle) {
  // Phase 2 has two gates with a gate for phase 1 between them. The last matching entry wins, so
  // the title is "Wire the API".
  add_task(FixtureTask{.id = "task-a",
                       .stage = "implementation",
                       .events = json::array({
                           {{"type", "phase_awaiting_approval"}, {"phase", 2}, {"phase_title", "Old title"}},
                           {{"type", "phase_awaiting_approval"}, {"phase", 1}, {"phase_title", "Other phase"}},
                           {{"type", "phase_awaiting_approval"}, {"phase", 2}, {"phase_title", "Wire the API"}},
                       })});
  const std::string typed = pasted("Split the handler");
  testing::InputCapture capture(typed.size());
  add_agent("s1", "task-a", "implementation", capture.writer());

  auto answer = call("request_phase_changes", {{"id", "task-a"}, {"phase", 2}, {"feedback", "Split the handler"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(capture.received(), typed);
  const json saved = state_of("task-a");
  const json& event = saved["events"].back();
  EXPECT_EQ(event, (json{{"type", "phase_changes_requested"},
                         {"phase", 2},
                         {"phase_title", "Wire the API"},
                         {"feedback", "Split the handler"},
                         {"timestamp", saved["updatedAt"]}}));
  // A phase request leaves the stage's own status alone. The contains checks come first because
  // operator[] on a const json must not be given a missing key.
  EXPECT_FALSE(saved.contains("stages") && saved["stages"].contains("implementation") &&
               saved["stages"]["implementation"]["status"] == "changes_requested");
  EXPECT_EQ(app_->events_named("quorvel:phase-changes-requested"),
            (std::vector<json>{{{"taskId", "task-a"},
                                {"phase", 2},
                                {"feedback", "Split the handler"},
                                {"occurredAt", saved["updatedAt"]}}}));
}

// The builder wrote the feedback for the design; meanwhile another window approved it and the
// architecture agent started. The feedback is refused before it reaches that agent.
TEST_F(ChangeRequests, FeedbackForAStageTheTaskHasLeftIsRefusedBeforeItIsTyped) {
  add_task(FixtureTask{.id = "task-a", .stage = "architecture"});
  // Expected bytes are those of the second, accepted request. Had the refused "Use the grid" been
  // typed, it would come first in the capture and the comparison below would fail.
  const std::string typed = pasted("Split the modules");
  testing::InputCapture capture(typed.size());
  add_agent("s1", "task-a", "architecture", capture.writer());
  const std::string before = testing::read_file(tasks() / "task-a" / "state.json");

  // The optional stage argument names the stage the feedback was written for; the earlier calls
  // omit it and apply to the current stage.
  EXPECT_EQ(refusal(call("request_changes", {{"id", "task-a"}, {"feedback", "Use the grid"}, {"stage", "design"}})),
            "Cannot request changes on design: task is in 'architecture' stage");
  EXPECT_EQ(testing::read_file(tasks() / "task-a" / "state.json"), before);
  EXPECT_TRUE(app_->events_named("quorvel:changes-requested").empty());

  // Feedback for the stage it is in goes through; the agent received only that.
  ASSERT_TRUE(call("request_changes", {{"id", "task-a"}, {"feedback", "Split the modules"}, {"stage", "architecture"}}));
  EXPECT_EQ(capture.received(), typed);
  EXPECT_EQ(newest_event("task-a", "changes_requested")["stage"], "architecture");
}

// The phase was approved in another window while the builder wrote feedback on it; the agent is on
// the next phase.
TEST_F(ChangeRequests, FeedbackForAnApprovedPhaseIsRefusedBeforeItIsTyped) {
  add_task(FixtureTask{.id = "task-a",
                       .stage = "implementation",
                       .events = json::array({
                           {{"type", "phase_awaiting_approval"}, {"phase", 0}, {"phase_title", "Build the API"}},
                           {{"type", "phase_approved"}, {"phase", 0}, {"phase_title", "Build the API"}},
                       })});
  const std::string typed = pasted("Name the routes");
  testing::InputCapture capture(typed.size());
  add_agent("s1", "task-a", "implementation", capture.writer());
  const std::string before = testing::read_file(tasks() / "task-a" / "state.json");

  // Phases count from 0 in arguments and events but from 1 in messages, so phase 0 is reported as
  // "phase 1".
  EXPECT_EQ(refusal(call("request_phase_changes", {{"id", "task-a"}, {"phase", 0}, {"feedback", "Rename the handler"}})),
            "Cannot request changes on phase 1: it has been approved");
  EXPECT_EQ(testing::read_file(tasks() / "task-a" / "state.json"), before);
  EXPECT_TRUE(app_->events_named("quorvel:phase-changes-requested").empty());

  // Phase 1 has no gate yet and is accepted: the approval of phase 0 blocks feedback for that
  // phase only.
  ASSERT_TRUE(call("request_phase_changes", {{"id", "task-a"}, {"phase", 1}, {"feedback", "Name the routes"}}));
  EXPECT_EQ(capture.received(), typed);
  EXPECT_EQ(newest_event("task-a", "phase_changes_requested")["phase"], 1);
}

struct PhaseTitleCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only characters
  // GoogleTest allows there.
  std::string name;
  json events;
  // Title expected for phase 2; empty when the log offers no usable one.
  std::string title;
};

class PhaseChangeTitle : public testing::WorkflowFixture, public ::testing::WithParamInterface<PhaseTitleCase> {};

TEST_P(PhaseChangeTitle, Case) {
  const auto dir = add_task(FixtureTask{.id = "task-a", .stage = "implementation", .events = GetParam().events});
  // Calls the core function directly, with phase 2 fixed; each case varies only the log that
  // precedes the request.
  ASSERT_TRUE(request_phase_changes_core(dir, "task-a", 2, "x", nullptr));
  EXPECT_EQ(newest_event("task-a", "phase_changes_requested")["phase_title"], GetParam().title);
  EXPECT_TRUE(app_->events().empty());  // no handle, no event
}

// The newest gate for the phase decides even when its title is unusable: with "Old" followed by
// the number 5, the result is empty rather than "Old". A gate whose phase is the string "2" does
// not match the integer 2, so the search passes over "Text" and finds "Two".
INSTANTIATE_TEST_SUITE_P(
    EventLogs, PhaseChangeTitle,
    ::testing::Values(
        PhaseTitleCase{"NoGate", json::array(), ""},
        PhaseTitleCase{"OtherPhaseOnly", json::array({{{"type", "phase_awaiting_approval"}, {"phase", 1}, {"phase_title", "A"}}}), ""},
        PhaseTitleCase{"NewestGateWithoutTitleWins",
                       json::array({{{"type", "phase_awaiting_approval"}, {"phase", 2}, {"phase_title", "Old"}},
                                    {{"type", "phase_awaiting_approval"}, {"phase", 2}, {"phase_title", 5}}}),
                       ""},
        PhaseTitleCase{"PhaseMustBeAnInteger",
                       json::array({{{"type", "phase_awaiting_approval"}, {"phase", 2}, {"phase_title", "Two"}},
                                    {{"type", "phase_awaiting_approval"}, {"phase", "2"}, {"phase_title", "Text"}}}),
                       "Two"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::workflow
