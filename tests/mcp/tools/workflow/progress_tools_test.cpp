/*
 * Calls the three reporting tools (progress, test results, manual tests) through the shared
 * fixture and follows each report to where it lands: the answer text, the newest event in the
 * task's saved state, the message sent to listeners and the queue of commits. Phases are stored
 * from zero but spoken from one, so stored phase 1 reads as "phase 2" in an answer. Refused or
 * failed calls are checked as well, down to the files they must not leave or change.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "mcp/tools/tool_fixture.hpp"
#include "state/task_lock.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

class ProgressTools : public testing::ToolFixture {
 protected:
  // The base set-up runs first, so that the task is added to a fixture that is ready for it.
  void SetUp() override {
    ToolFixture::SetUp();
    // Stored phase 1 of 3 is the second phase. Tests that expect "phase":1 without passing a phase
    // read it from here.
    add_task(FixtureTask{.id = "task-1", .stage = "implementation", .state_extra = {{"phase", 1}, {"totalPhases", 3}}});
  }
};

TEST_F(ProgressTools, ProgressIsRecordedWithTheAgentsNumbers) {
  // Pairs of the percentage sent and the one stored. There is no clamping to 0..100, so 150 and -5
  // stay as they are, while the text "40" becomes the number 40. Phase 7 lies beyond the task's
  // three phases and is kept too.
  for (const auto& [percentage, stored] : std::vector<std::pair<json, int>>{{150, 150}, {-5, -5}, {"40", 40}}) {
    EXPECT_EQ(tool("quorvel_report_progress",
                   {{"task_id", "task-1"}, {"phase", 7}, {"percentage", percentage}, {"description", "API done"}}),
              "Progress updated: phase 7, " + std::to_string(stored) + "% \u2014 API done");
    const json saved = state_of("task-1");
    // Comparing with updatedAt ties the event's time to the time of the state it is saved in,
    // without the test knowing the clock.
    EXPECT_EQ(saved["events"].back(), (json{{"type", "progress_report"},
                                            {"timestamp", saved["updatedAt"]},
                                            {"phase", 7},
                                            {"percentage", stored},
                                            {"description", "API done"}}));
    // The message names the task as taskId and has no timestamp, unlike the event. Messages pile
    // up over the loop, so only the newest is compared.
    EXPECT_EQ(sent("mcp:progress").back(),
              (json{{"taskId", "task-1"}, {"phase", 7}, {"percentage", stored}, {"description", "API done"}}));
  }
  EXPECT_EQ(event_types("task-1").size(), 3u);  // no de-duplication
}

TEST_F(ProgressTools, TestResultsCarryTheCanonicalPhaseAndTheirTotalSaturates) {
  // The caller sends no total: 10 is the sum 7 + 2 + 1.
  EXPECT_EQ(tool("quorvel_report_test_results", {{"task_id", "task-1"}, {"passed", 7}, {"failed", 2}, {"skipped", 1}}),
            "Test results: 7/10 passed, 2 failed, 1 skipped");
  json saved = state_of("task-1");
  // The call names no phase, so 1 comes from the stored state. The details left out are stored as
  // an empty text, not dropped.
  EXPECT_EQ(saved["events"].back(), (json{{"type", "test_results"},
                                          {"timestamp", saved["updatedAt"]},
                                          {"phase", 1},
                                          {"passed", 7},
                                          {"failed", 2},
                                          {"skipped", 1},
                                          {"details", ""}}));
  // The message lacks the phase that the event has. Comparing the whole list also proves that one
  // call sends exactly one message.
  EXPECT_EQ(sent("mcp:test-results"),
            (std::vector<json>{{{"taskId", "task-1"}, {"passed", 7}, {"failed", 2}, {"skipped", 1}, {"details", ""}}}));

  // Unusable optional values fall back; huge counts do not wrap.
  const auto max = std::numeric_limits<std::int64_t>::max();
  // The text "abc" is no number and counts as 0, and the number 12 is no text and becomes "". The
  // sum max + 5 + 0 would overflow, so the total stops at max and the answer shows max/max.
  EXPECT_EQ(tool("quorvel_report_test_results",
                 {{"task_id", "task-1"}, {"passed", max}, {"failed", 5}, {"skipped", "abc"}, {"details", 12}}),
            "Test results: " + std::to_string(max) + "/" + std::to_string(max) + " passed, 5 failed, 0 skipped");
  EXPECT_EQ(last_event("task-1")["skipped"], 0);
  EXPECT_EQ(last_event("task-1")["details"], "");
  // The same at the lower end: three times -max is below the smallest 64-bit value, so the total
  // stops at min. As -max is min + 1, the total differs by one from the counts around it.
  EXPECT_EQ(tool("quorvel_report_test_results",
                 {{"task_id", "task-1"}, {"passed", -max}, {"failed", -max}, {"skipped", -max}}),
            fmt::format("Test results: {}/{} passed, {} failed, {} skipped", -max,
                        std::numeric_limits<std::int64_t>::min(), -max, -max));
}

TEST_F(ProgressTools, ManualTestsAreNormalisedAndStampedWithTheCanonicalPhase) {
  // The first item has a key the tool does not keep. The second has an empty description, which is
  // accepted because only a missing one is refused.
  const json items = json::array({{{"description", "Log in"}, {"extra", 1}}, {{"description", ""}}});
  EXPECT_EQ(tool("quorvel_submit_manual_tests", {{"task_id", "task-1"}, {"items", items}, {"phase_title", "Phase 2: Login form"}}),
            "Manual test list submitted: 2 items for phase 2");
  const json normalized = json::array({{{"description", "Log in"}}, {{"description", ""}}});
  const json saved = state_of("task-1");
  // The leading "Phase 2: " is cut from the title. The phase stored is the task's own zero-based
  // 1, while the answer above calls it phase 2.
  EXPECT_EQ(saved["events"].back(), (json{{"type", "manual_tests"},
                                          {"timestamp", saved["updatedAt"]},
                                          {"phase", 1},
                                          {"phase_title", "Login form"},
                                          {"items", normalized}}));
  EXPECT_EQ(sent("mcp:manual-tests"),
            (std::vector<json>{{{"taskId", "task-1"}, {"phase", 1}, {"phaseTitle", "Login form"}, {"items", normalized}}}));

  // Pairs of title sent and title stored. The prefix is cut only in the form "Phase", space,
  // number, colon: a dash, a missing space or a small p leaves the title whole. "Phase 3:" is cut
  // to nothing although the task is in another phase, and the number 42 gives an empty title.
  for (const auto& [title, stored] : std::vector<std::pair<json, std::string>>{{"Phase 2 - Login form", "Phase 2 - Login form"},
                                                                               {"Phase2: Login form", "Phase2: Login form"},
                                                                               {"phase 2: Login form", "phase 2: Login form"},
                                                                               {"Phase 3:", ""},
                                                                               {42, ""}}) {
    EXPECT_EQ(tool("quorvel_submit_manual_tests",
                   {{"task_id", "task-1"}, {"items", json::array({{{"description", "x"}}})}, {"phase_title", title}}),
              "Manual test list submitted: 1 item for phase 2");
    EXPECT_EQ(last_event("task-1")["phase_title"], stored) << title;
  }
}

TEST_F(ProgressTools, ProgressAndTestResultsAreQueuedAsArtifactsButManualTestsAreNot) {
  // Taken before the calls, so that it is there to record what they queue.
  auto& sync = recording_sync();
  const std::string md = task_md("task-1");
  tool("quorvel_report_progress", {{"task_id", "task-1"}, {"phase", 1}, {"percentage", 10}, {"description", "x"}});
  tool("quorvel_report_test_results", {{"task_id", "task-1"}, {"passed", 1}, {"failed", 0}});
  tool("quorvel_submit_manual_tests", {{"task_id", "task-1"}, {"items", json::array({{{"description", "x"}}})}});
  // Three calls but two commits: the manual test list is saved in the state without queueing one.
  EXPECT_EQ(commits(sync), (std::vector<std::string>{"task-1 update", "task-1 update"}));
  // Reports go to the state alone, and the task's markdown text stays as it was.
  EXPECT_EQ(task_md("task-1"), md);
  const json saved = state_of("task-1");
  // Reporting on a phase does not advance it.
  EXPECT_EQ(saved["phase"], 1);
}

TEST_F(ProgressTools, Refusals) {
  // Each row holds a label, the arguments and the expected text. 40.5 is refused both as a number
  // and as text, although the text "40" is accepted above. "Task-1" fails on its form, whereas
  // "task-2" is well formed and fails only when its directory is looked up.
  expect_refusals("quorvel_report_progress", "task-1",
                  {{"no task id", {{"phase", 1}, {"percentage", 1}, {"description", "d"}}, "Missing required argument: task_id"},
                   {"fraction", {{"task_id", "task-1"}, {"phase", 1}, {"percentage", 40.5}, {"description", "d"}},
                    "Missing or invalid integer argument: percentage"},
                   {"fraction text", {{"task_id", "task-1"}, {"phase", 1}, {"percentage", "40.5"}, {"description", "d"}},
                    "Missing or invalid integer argument: percentage"},
                   {"no phase", {{"task_id", "task-1"}, {"percentage", 1}, {"description", "d"}},
                    "Missing or invalid integer argument: phase"},
                   {"no description", {{"task_id", "task-1"}, {"phase", 1}, {"percentage", 1}},
                    "Missing required argument: description"},
                   {"upper case", {{"task_id", "Task-1"}, {"phase", 1}, {"percentage", 1}, {"description", "d"}},
                    "Invalid task ID: Task-1"},
                   {"no directory", {{"task_id", "task-2"}, {"phase", 1}, {"percentage", 1}, {"description", "d"}},
                    "Task directory not found: task-2"}});
  // 3.0 is refused although its value is whole, because JSON keeps it as a floating-point number.
  expect_refusals("quorvel_report_test_results", "task-1",
                  {{"no failed", {{"task_id", "task-1"}, {"passed", 1}}, "Missing or invalid integer argument: failed"},
                   {"passed as 3.0", {{"task_id", "task-1"}, {"passed", 3.0}, {"failed", 0}},
                    "Missing or invalid integer argument: passed"}});
  // A missing list and a value that is no array share one text, and an empty array has its own.
  // Item numbers count from zero, so the second item is items[1].
  expect_refusals("quorvel_submit_manual_tests", "task-1",
                  {{"missing", {{"task_id", "task-1"}}, "Missing required argument: items (must be a non-empty array)"},
                   {"object", {{"task_id", "task-1"}, {"items", json::object()}},
                    "Missing required argument: items (must be a non-empty array)"},
                   {"empty", {{"task_id", "task-1"}, {"items", json::array()}}, "items array must contain at least 1 item"},
                   {"second without description",
                    {{"task_id", "task-1"}, {"items", json::array({{{"description", "a"}}, {{"name", "b"}}})}},
                    "items[1] missing required field: description"},
                   {"bare string", {{"task_id", "task-1"}, {"items", json::array({"a"})}},
                    "items[0] missing required field: description"}});
}

// Calls naming tasks that do not exist, as an agent may make by the thousand, leave no lock
// file behind in the project.
TEST_F(ProgressTools, CallsNamingNoTaskLeaveNoLockBehind) {
  // Each id differs, so every call would have a lock file of its own to leave behind.
  for (int i = 0; i < 3; ++i) {
    const std::string id = fmt::format("missing-{}", i);
    EXPECT_EQ(tool("quorvel_report_progress", {{"task_id", id}, {"phase", 1}, {"percentage", 1}, {"description", "d"}}),
              "error: Task directory not found: " + id);
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(std::filesystem::exists(state::task_lock_file(quorvel(), fmt::format("missing-{}", i))));
}

TEST_F(ProgressTools, AFailedWriteSendsNothing) {
  // A text that is not UTF-8 cannot be written into state.json.
  const std::string before = state_text("task-1");
  // The byte 0xff occurs in no valid UTF-8 text, so the JSON library refuses to serialize the
  // description. The argument itself is accepted, which puts the failure at the write.
  const std::string answer = tool("quorvel_report_progress",
                                  {{"task_id", "task-1"}, {"phase", 1}, {"percentage", 1}, {"description", "\xff"}});
  // Only the start is compared, since the rest is the detail of the failure.
  EXPECT_TRUE(answer.starts_with("error: Failed to serialize state.json: ")) << answer;
  EXPECT_EQ(state_text("task-1"), before);
  // A message must follow a successful write, or listeners would hear of progress that the state
  // does not hold.
  EXPECT_TRUE(sent("mcp:progress").empty());
}

}  // namespace
}  // namespace quorvel::mcp::tools
