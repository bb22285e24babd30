/*
 * Covers the tools by which an agent leaves notes: decisions, scope changes and blockers. The
 * first two append an event to the task's record and send a page event with the same content. A
 * blocker leaves the record untouched, is announced to the page and goes to the error collector if
 * one is configured, with private paths scrubbed. The tests compare whole events, so an added or
 * renamed field fails them too.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "mcp/tools/tool_fixture.hpp"
#include "observability/sentry.hpp"
#include "observability/test_collector.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

class NotesTools : public testing::ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    // Three planned phases give the decision tests an upper bound to cross, and the stored phase 1
    // is what a blocker report carries. The second task has a total of 0, which stands for no plan
    // and so sets no bound.
    add_task(FixtureTask{.id = "task-1", .stage = "design", .state_extra = {{"phase", 1}, {"totalPhases", 3}}});
    add_task(FixtureTask{.id = "task-0", .stage = "scope", .state_extra = {{"totalPhases", 0}}});
  }
  std::string decide(json phase, const std::string& id = "task-1") {
    json args = {{"task_id", id}, {"decision", "Use SQLite"}, {"rationale", "Small data"}};
    // A null phase leaves the key out altogether, so the helper can also make a call without a
    // phase.
    if (!phase.is_null()) args["phase"] = phase;
    return tool("quorvel_log_decision", args);
  }
};

TEST_F(NotesTools, DecisionsKeepTheGivenPhaseAndAlternatives) {
  // A text and an object side by side show that the elements are stored as they came, without
  // being converted to one shape.
  const json alternatives = json::array({"Postgres", json{{"name", "files"}}});
  EXPECT_EQ(tool("quorvel_log_decision", {{"task_id", "task-1"},
                                          {"decision", "Use SQLite"},
                                          {"rationale", "Small data"},
                                          {"alternatives_considered", alternatives},
                                          {"phase", "2"}}),
            "Decision logged: Use SQLite");
  json saved = state_of("task-1");
  // The event's timestamp must equal the record's updatedAt, so both come from one reading of the
  // clock. The phase was sent as the text "2" and is stored as the number 2. It keeps the agent's
  // count from 1 and is not shifted down.
  EXPECT_EQ(saved["events"].back(), (json{{"type", "decision"},
                                          {"timestamp", saved["updatedAt"]},
                                          {"decision", "Use SQLite"},
                                          {"rationale", "Small data"},
                                          {"alternatives_considered", alternatives},
                                          {"phase", 2}}));
  // The page gets the same values under camelCase keys, where the record keeps the tool's own
  // argument names.
  EXPECT_EQ(sent("mcp:decision"), (std::vector<json>{{{"taskId", "task-1"},
                                                       {"decision", "Use SQLite"},
                                                       {"rationale", "Small data"},
                                                       {"alternativesConsidered", alternatives},
                                                       {"phase", 2}}}));

  // An unreadable phase counts as none; alternatives that are no array as an empty one.
  tool("quorvel_log_decision", {{"task_id", "task-1"}, {"decision", "d"}, {"rationale", "r"}, {"phase", "two"},
                                {"alternatives_considered", "none"}});
  // The phase "two" does not make the call fail. The decision is recorded and the key is left out,
  // both here and in the page event.
  EXPECT_FALSE(last_event("task-1").contains("phase"));
  EXPECT_EQ(last_event("task-1")["alternatives_considered"], json::array());
  EXPECT_FALSE(sent("mcp:decision").back().contains("phase"));
  // With no planned phases any positive phase is taken.
  EXPECT_EQ(decide(7, "task-0"), "Decision logged: Use SQLite");
  EXPECT_EQ(last_event("task-0")["phase"], 7);
}

TEST_F(NotesTools, DecisionPhaseRefusals) {
  // Ends the refusals for zero, negative and too high phases. The one for a number that does not
  // fit has no such ending.
  const std::string hint = " Pass the current 1-indexed phase or omit the parameter.";
  // The bound comes from totalPhases: with 3 planned, phase 4 is refused here and phase 3 is
  // accepted at the end of the test.
  expect_refusals("quorvel_log_decision", "task-1",
                  {{"zero", {{"task_id", "task-1"}, {"decision", "d"}, {"rationale", "r"}, {"phase", 0}},
                    "Invalid phase: phase numbers are 1-indexed, received 0." + hint},
                   {"beyond the plan", {{"task_id", "task-1"}, {"decision", "d"}, {"rationale", "r"}, {"phase", 4}},
                    "Invalid phase: 4 exceeds total_phases (3)." + hint},
                   {"no rationale", {{"task_id", "task-1"}, {"decision", "d"}}, "Missing required argument: rationale"}});
  // Shape refusals come before the task is looked at, even for a task that does not exist.
  EXPECT_EQ(tool("quorvel_log_decision", {{"task_id", "task-9"}, {"decision", "d"}, {"rationale", "r"}, {"phase", -1}}),
            "error: Invalid phase: phase numbers are 1-indexed and cannot be negative." + hint);
  // This is 2 to the power of 32, one more than an unsigned 32-bit number can hold. Cut down to 32
  // bits it would turn into 0 and be refused with the wrong reason.
  EXPECT_EQ(tool("quorvel_log_decision",
                 {{"task_id", "task-9"}, {"decision", "d"}, {"rationale", "r"}, {"phase", 4294967296LL}}),
            "error: Invalid phase: value out of range for a phase number.");
  // The last planned phase is still inside the range.
  EXPECT_EQ(decide(3), "Decision logged: Use SQLite");
}

TEST_F(NotesTools, ScopeChangesKeepTheirFilesAsGiven) {
  // One entry is an object and one a plain text, and both must reach the record and the page
  // unchanged.
  const json files = json::array({json{{"path", "a.cpp"}}, "b.cpp"});
  EXPECT_EQ(tool("quorvel_flag_scope_change", {{"task_id", "task-1"}, {"description", "Needs a migration"}, {"files_affected", files}}),
            "Scope change flagged: Needs a migration");
  const json saved = state_of("task-1");
  EXPECT_EQ(saved["events"].back(), (json{{"type", "scope_change"},
                                          {"timestamp", saved["updatedAt"]},
                                          {"description", "Needs a migration"},
                                          {"files_affected", files}}));
  EXPECT_EQ(sent("mcp:scope-change"),
            (std::vector<json>{{{"taskId", "task-1"}, {"description", "Needs a migration"}, {"filesAffected", files}}}));
  tool("quorvel_flag_scope_change", {{"task_id", "task-1"}, {"description", "d"}, {"files_affected", "x"}});
  // A value that is not an array is replaced by an empty one instead of failing the call, the same
  // leniency as for a decision's alternatives.
  EXPECT_EQ(last_event("task-1")["files_affected"], json::array());
  expect_refusals("quorvel_flag_scope_change", "task-1",
                  {{"no description", {{"task_id", "task-1"}}, "Missing required argument: description"}});
}

TEST_F(NotesTools, ABlockerIsAnnouncedAndReportedScrubbedOnlyToAConfiguredCollector) {
  // Has to run before the reports, because the expected "~/project/db" depends on the scrubber
  // knowing this test's home directory.
  observability::sentry::refresh_home_marker();  // HOME is the test's own
  // HOME must be set, as a std::string cannot be built from the null pointer that getenv returns
  // for a missing variable.
  const std::string home = std::getenv("HOME");
  // One text serves every successful call below. The agent gets the same answer whether or not a
  // collector is configured, so the answer is no proof of delivery.
  const std::string answer =
      "Blocker reported to the quorvel team's error tracker (tagged source: agent, task task-1, stage design). Relay "
      "this to the builder along with any workaround you found, then wait for direction.";
  const std::string before = state_text("task-1");

  // No collector configured: the report goes nowhere, the builder still hears of it.
  ASSERT_FALSE(observability::sentry::is_enabled());
  // Made before a client exists, so this report is not among the two that the collector receives
  // later.
  EXPECT_EQ(tool("quorvel_report_blocker", {{"task_id", "task-1"}, {"summary", "first"}}), answer);
  EXPECT_EQ(sent("mcp:blocker-reported"),
            (std::vector<json>{{{"taskId", "task-1"}, {"stage", "design"}, {"phase", 1}, {"summary", "first"}}}));

  testing::Collector collector;
  observability::sentry::ClientOptions options = observability::sentry::build_client_options();
  // Points the client at the collector started by this test, so the reports can be read back from
  // the requests it gets.
  options.dsn = observability::sentry::parse_dsn(collector.dsn());
  {
    // The client is needed for the calls in this block only, so its guard is scoped to it and
    // flushed before it goes.
    auto guard = observability::sentry::init(std::move(options));
    EXPECT_EQ(tool("quorvel_report_blocker", {{"task_id", "task-1"},
                                              {"summary", "Cannot write " + home + "/project/db"},
                                              {"description", "  see /home/someone-else/notes  "}}),
              answer);
    // A description of nothing but whitespace counts as none, so the message must end after the
    // summary.
    EXPECT_EQ(tool("quorvel_report_blocker", {{"task_id", "task-1"}, {"summary", "Tests hang"}, {"description", " \n "}}),
              answer);
    // The task is looked up before anything is reported. This call fails and adds no third report
    // to the two expected below.
    EXPECT_EQ(tool("quorvel_report_blocker", {{"task_id", "task-9"}, {"summary", "never sent"}}),
              "error: Task directory not found: task-9");
    // Reports may still be on their way when the calls return. The ten seconds are an upper limit,
    // not a fixed wait.
    guard.flush(std::chrono::seconds(10));
  }
  const auto got = collector.wait_for(2, std::chrono::seconds(10));
  ASSERT_EQ(got.size(), 2u);
  const json first = testing::parse_envelope(got[0].body).payload;
  // The two parts are scrubbed differently. In the summary the user's own home path is shortened
  // to "~", while the description, which names somebody else's home directory, is replaced as a
  // whole. A blank line joins them.
  EXPECT_EQ(first["message"]["formatted"], "[agent blocker] Cannot write ~/project/db\n\n[scrubbed]");
  // Tags are texts, so the stored phase number 1 arrives as "1".
  EXPECT_EQ(first["tags"], (json{{"source", "agent"}, {"task_id", "task-1"}, {"stage", "design"}, {"phase", "1"}}));
  EXPECT_EQ(testing::parse_envelope(got[1].body).payload["message"]["formatted"], "[agent blocker] Tests hang");
  EXPECT_EQ(state_text("task-1"), before);  // a blocker writes nothing into the task
}

}  // namespace
}  // namespace quorvel::mcp::tools
