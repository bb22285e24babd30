/*
 * Exercises quorvel_amend_phase_plan, which adds, replaces or removes one phase and renumbers the
 * rest. A plan lives in several places that must move together: the phase blocks and outcome
 * bullets in the body of task.md, the total in its front matter, and the totals, current phase and
 * events in the task's state. Tests set up a task, make a call, then read those places back; a
 * refused call must leave them as they were. Phase numbers in calls start at 1, while the state's
 * current phase and the gate events count from 0.
 */
#include <gtest/gtest.h>

#include "mcp/tools/content/content_fixture.hpp"
#include "tasks/task_file.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using quorvel::testing::scope_body;

// Every test works on task-a. Setting it up again replaces its plan and state, which lets one test
// run several independent cases.
class AmendPhasePlan : public quorvel::testing::ContentToolsFixture {
 protected:
  // The number is a json value so that tests can pass text, booleans and fractions. Optional
  // fields that are not given are left out entirely instead of being sent as null, which is what
  // the missing-argument cases need.
  json args(const std::string& op, json number, std::optional<std::string> block = std::nullopt,
            std::optional<std::string> outcome = std::nullopt) {
    json a = {{"task_id", "task-a"},
              {"operation", op},
              {"phase_number", number},
              {"rationale", "Builder asked"},
              {"builder_request_quote", "split it"}};
    if (block) a["phase_content"] = *block;
    if (outcome) a["phase_outcome"] = *outcome;
    return a;
  }
  // Ends with a single newline and no blank line, so the blank line before the next heading in the
  // expected bodies has to come from the tool.
  static std::string block(int n, const std::string& title) {
    return "### Phase " + std::to_string(n) + ": " + title + "\n**Scope:** " + title + " work.\n";
  }
  // A task of three phases whose current phase is `current`, with these events.
  void three_phases(std::uint32_t current = 0, json events = json::array()) {
    make_task("task-a", scope_body(3), {{"phase", current}, {"totalPhases", 3}, {"events", events}}, "implementation");
  }
  // Parses task.md from disk, separately from the state, so a total updated in just one of the two
  // shows up.
  std::uint32_t total_in_front_matter() {
    return tasks::parse_task_file(task_md("task-a"))->frontmatter.quorvel.total_phases;
  }
};

TEST_F(AmendPhasePlan, AddInsertsRenumbersAndRecordsTheAmendment) {
  three_phases();
  // Kept to show that the refused call below leaves the file as it was.
  const std::string md = task_md("task-a");
  // The block must carry the number it takes.
  EXPECT_EQ(reply("quorvel_amend_phase_plan", args("add", 2, block(3, "Cache"), "Faster pages.")),
            "error: phase_content heading '### Phase 3:' does not match phase_number=2. The provided block must start "
            "with '### Phase 2:' to keep renumbering deterministic.");
  EXPECT_EQ(task_md("task-a"), md);

  // Takes the number as text, a block that begins with a blank line, and an outcome with spaces
  // around it, which are trimmed in the bullet.
  EXPECT_EQ(reply("quorvel_amend_phase_plan", args("add", "2", "\n" + block(2, "Cache"), "  Faster pages.  ")),
            "Phase plan amended (add phase 2); total_phases now 4.");
  const std::string body = body_of("task-a");
  // The new phase takes number 2, and the old phases 2 and 3 become 3 and 4, in the headings and
  // in the bullets alike. Each bullet keeps its own prose: "Outcome 2." now stands at phase 3.
  const std::string expected_plan =
      "## Implementation Phases\n\n### Phase 1: Part 1\n**Scope:** Build part 1.\n\n### Phase 2: Cache\n"
      "**Scope:** Cache work.\n\n### Phase 3: Part 2\n**Scope:** Build part 2.\n\n### Phase 4: Part 3\n"
      "**Scope:** Build part 3.\n\n## Phase Outcomes\n\n- **Phase 1: Part 1** \u2014 Outcome 1.\n"
      "- **Phase 2: Cache** \u2014 Faster pages.\n- **Phase 3: Part 2** \u2014 Outcome 2.\n"
      "- **Phase 4: Part 3** \u2014 Outcome 3.\n";
  EXPECT_TRUE(body.ends_with(expected_plan)) << body;
  // The text before the plan must survive unchanged; scope_body(0) is that text without any
  // phases.
  EXPECT_TRUE(body.starts_with(scope_body(0))) << body;
  EXPECT_EQ(total_in_front_matter(), 4u);

  const json state = state_of("task-a");
  EXPECT_EQ(state["totalPhases"], 4);
  // The current phase stays at 0, the first phase, because the new one goes in after it.
  EXPECT_EQ(state["phase"], 0);
  ASSERT_EQ(state["events"].size(), 2u);
  // Both events must carry the time of the state's own update, so they can be compared exactly
  // without a fixed clock.
  const std::string ts = state["updatedAt"];
  EXPECT_EQ(state["events"][0].dump(),
            json({{"builder_request_quote", "split it"}, {"new_total_phases", 4}, {"operation", "add"},
                  {"phase_number", 2}, {"rationale", "Builder asked"}, {"timestamp", ts}, {"type", "phase_plan_amended"}})
                .dump());
  // In this event, phase is the phase_number of the call, counted from 1, and not the zero-based
  // index that the gate events use.
  EXPECT_EQ(state["events"][1].dump(),
            json({{"alternatives_considered", json::array()}, {"builder_request_quote", "split it"},
                  {"decision", "Phase plan amended (add phase 2)"}, {"phase", 2}, {"rationale", "Builder asked"},
                  {"timestamp", ts}, {"type", "decision"}})
                .dump());
  // The page gets the same facts under camelCase keys, with the task id and without a timestamp.
  auto sent = page_events("mcp:scope-updated");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), json({{"builderRequestQuote", "split it"}, {"newTotalPhases", 4}, {"operation", "add"},
                                  {"phaseNumber", 2}, {"rationale", "Builder asked"}, {"taskId", "task-a"}})
                                .dump());
}

TEST_F(AmendPhasePlan, ArgumentsAndBoundsAreCheckedBeforeAnythingIsWritten) {
  three_phases();
  const std::string md = task_md("task-a");
  const std::string state = state_text("task-a");
  // Absent and blank are different cases: an absent field gets the short message, a blank one the
  // message that also says what to pass.
  json no_rationale = args("remove", 1);
  no_rationale.erase("rationale");
  json blank_rationale = args("remove", 1);
  blank_rationale["rationale"] = "   ";
  json blank_quote = args("remove", 1);
  blank_quote["builder_request_quote"] = "\n";

  // The calls run against three phases, so add allows 1 to 4, while replace and remove stop at 3.
  // Operation names must match exactly. 4294967296 is one more than 32 bits hold and gets its own
  // message, apart from the one for values below 1. The bare block at the end passes the checks on
  // the arguments and fails when the new body is validated.
  const std::pair<json, std::string> cases[] = {
      {no_rationale, "Missing required argument: rationale"},
      {blank_rationale,
       "Missing required argument: rationale. Pass a non-empty explanation of why the amendment is sound."},
      {blank_quote,
       "Missing required argument: builder_request_quote. Pass the literal text of the builder's request that "
       "motivated this amendment."},
      {args("Add", 1), "Invalid operation 'Add': must be one of 'add', 'replace', 'remove'"},
      {args(" add", 1), "Invalid operation ' add': must be one of 'add', 'replace', 'remove'"},
      {args("add", 2.5), "Missing or invalid integer argument: phase_number"},
      {args("add", true), "Missing or invalid integer argument: phase_number"},
      {args("add", "two"), "Missing or invalid integer argument: phase_number"},
      {args("add", 0), "Invalid phase_number: must be >= 1 (phase numbers are 1-indexed)."},
      {args("add", -1), "Invalid phase_number: must be >= 1 (phase numbers are 1-indexed)."},
      {args("add", 4294967296), "Invalid phase_number: value out of range for a phase number."},
      {args("add", 1, block(1, "X")),
       "Missing required argument: phase_outcome (required for operation 'add'). Pass 1-2 sentences in plain language "
       "describing who benefits and what changes for the user \u2014 no file paths, no jargon."},
      {args("add", 5, block(5, "X"), "o"),
       "Invalid phase_number 5 for add: must be between 1 and 4 (existing total + 1). Inserting past that leaves a "
       "numbering gap."},
      {args("add", 1, std::nullopt, "o"), "Missing required argument: phase_content (required for operation 'add')."},
      {args("replace", 4, block(4, "X")), "Invalid phase_number 4 for replace: only 3 phase(s) currently exist."},
      {args("remove", 4), "Invalid phase_number 4 for remove: only 3 phase(s) currently exist."},
      {args("replace", 1), "Missing required argument: phase_content (required for operation 'replace')."},
      {args("replace", 1, "### Phase : x"), "phase_content heading is missing a phase number after `### Phase `."},
      {args("replace", 1, block(2, "X")),
       "phase_content heading '### Phase 2:' does not match phase_number=1. The replacement block must start with "
       "'### Phase 1:'."},
      // The rewritten body must still pass the scope rules: this block has no "**Scope:**" line.
      {args("replace", 1, "### Phase 1: Bare\nnothing\n"), "ERR_TASKMD_STRUCTURE: "},
  };
  for (const auto& [a, expected] : cases) {
    auto out = tool("quorvel_amend_phase_plan", a);
    // Stops the test on an unexpected success, because error() may be read only from a failed
    // result.
    ASSERT_FALSE(out) << a.dump();
    EXPECT_TRUE(out.error().starts_with(expected)) << out.error();
    // An expected text that ends in ": " is just a prefix, with details following; the others must
    // match in full.
    if (!expected.ends_with(": ")) {
      EXPECT_EQ(out.error(), expected);
    }
  }
  // Compared once after all the cases, so a write by any one of them shows here, be it only a
  // changed updatedAt.
  EXPECT_EQ(task_md("task-a"), md);
  EXPECT_EQ(state_text("task-a"), state);
  EXPECT_TRUE(page_events("mcp:scope-updated").empty());
}

TEST_F(AmendPhasePlan, RemoveAndReplace) {
  three_phases();
  // Remove never looks at phase_content.
  EXPECT_EQ(reply("quorvel_amend_phase_plan", args("remove", 2, "garbage")),
            "Phase plan amended (remove phase 2); total_phases now 2.");
  // The old phase 3 moves up to number 2 and brings its own outcome along; the removed phase's
  // bullet is gone.
  std::string body = body_of("task-a");
  EXPECT_NE(body.find("### Phase 2: Part 3\n**Scope:** Build part 3.\n\n## Phase Outcomes\n\n"
                      "- **Phase 1: Part 1** \u2014 Outcome 1.\n- **Phase 2: Part 3** \u2014 Outcome 3.\n"),
            std::string::npos)
      << body;
  // The decision records the number that was removed, although number 2 now belongs to "Part 3".
  EXPECT_EQ(log_events("task-a", "decision").back()["phase"], 2);

  // Replace without an outcome keeps the old prose.
  EXPECT_EQ(reply("quorvel_amend_phase_plan", args("replace", 2, "  ### Phase 2 Shiny\n**Scope:** shiny\n")),
            "Phase plan amended (replace phase 2); total_phases now 2.");
  // The heading was sent without a colon and indented by two spaces. It is written back with the
  // colon, and the indent is kept. The bullet takes the new title but keeps "Outcome 3.", which
  // came with the phase that moved up.
  body = body_of("task-a");
  EXPECT_NE(body.find("\n  ### Phase 2: Shiny\n**Scope:** shiny\n\n## Phase Outcomes\n\n- **Phase 1: Part 1** \u2014 "
                      "Outcome 1.\n- **Phase 2: Shiny** \u2014 Outcome 3.\n"),
            std::string::npos)
      << body;

  // Removing down to nothing: a decision without a phase.
  ASSERT_TRUE(tool("quorvel_amend_phase_plan", args("remove", 1)));
  EXPECT_EQ(reply("quorvel_amend_phase_plan", args("remove", 1)),
            "Phase plan amended (remove phase 1); total_phases now 0.");
  EXPECT_FALSE(log_events("task-a", "decision").back().contains("phase"));
  EXPECT_EQ(state_of("task-a")["totalPhases"], 0);
  EXPECT_EQ(total_in_front_matter(), 0u);
  // Both headings stay even when nothing is left under them.
  EXPECT_TRUE(body_of("task-a").ends_with("## Implementation Phases\n\n\n## Phase Outcomes\n\n")) << body_of("task-a");
}

TEST_F(AmendPhasePlan, AnOpenPhaseGateStaysOnItsPhase) {
  // An open gate on the last phase: index 2 here and in the state is phase_number 3 in the calls.
  const json waiting = json::array({json{{"type", "phase_awaiting_approval"}, {"phase", 2}, {"phase_title", "Part 3"},
                                         {"timestamp", "2025-01-01T00:00:01Z"}}});
  struct Case {
    json call;
    int phase_after;
    int waiting_phase;       // where the old waiting event is afterwards
    const char* appended;    // gate event appended before the two amendment events, if any
  };
  // Adding before the gate's phase moves it from 2 to 3, and removing an earlier phase moves it to
  // 1; adding behind it changes nothing. Removing the phase itself drops the gate, and replacing
  // it arms the gate again. The replace row has to stay last, because a check after the loop reads
  // the state it leaves.
  const Case cases[] = {
      {args("add", 1, block(1, "New"), "o"), 3, 3, nullptr},
      {args("add", 4, block(4, "New"), "o"), 2, 2, nullptr},
      {args("remove", 2), 1, 1, nullptr},
      {args("remove", 3), 2, 2, "work_resumed"},
      {args("replace", 3, block(3, "Renamed")), 2, 2, "phase_awaiting_approval"},
  };
  for (const auto& c : cases) {
    three_phases(2, waiting);
    ASSERT_TRUE(tool("quorvel_amend_phase_plan", c.call)) << c.call.dump();
    const json state = state_of("task-a");
    EXPECT_EQ(state["phase"], c.phase_after) << c.call.dump();
    const json events = state["events"];
    EXPECT_EQ(events[0]["phase"], c.waiting_phase) << c.call.dump();
    // The old waiting event and the two amendment events make three; a gate event in between makes
    // four.
    ASSERT_EQ(events.size(), c.appended ? 4u : 3u) << c.call.dump();
    if (!c.appended) continue;
    EXPECT_EQ(events[1]["type"], c.appended);
    // The appended gate event keeps index 2, even when that phase has just been removed.
    EXPECT_EQ(events[1]["phase"], 2);
    EXPECT_EQ(events[1]["timestamp"], state["updatedAt"]);
  }
  // The re-armed gate carries the new title; the dropped one its note.
  EXPECT_EQ(state_of("task-a")["events"][1]["phase_title"], "Renamed");
  // Set up afresh, because the loop ended on the replace case.
  three_phases(2, waiting);
  ASSERT_TRUE(tool("quorvel_amend_phase_plan", args("remove", 3)));
  EXPECT_EQ(state_of("task-a")["events"][1].dump(),
            json({{"note", "phase removed by amend_phase_plan \u2014 pending gate dropped"}, {"phase", 2},
                  {"stage", "implementation"}, {"timestamp", state_of("task-a")["updatedAt"]}, {"type", "work_resumed"}})
                .dump());

  // A gate that is no longer open is left alone, even when earlier phases move.
  json approved = waiting;
  // The approval closes the gate. With an open one, removing an earlier phase would move both
  // values checked below from 2 to 1.
  approved.push_back(json{{"type", "phase_approved"}, {"phase", 2}, {"timestamp", "2025-01-01T00:00:02Z"}});
  three_phases(2, approved);
  ASSERT_TRUE(tool("quorvel_amend_phase_plan", args("remove", 1)));
  EXPECT_EQ(state_of("task-a")["phase"], 2);
  EXPECT_EQ(state_of("task-a")["events"][0]["phase"], 2);
}

TEST_F(AmendPhasePlan, PlansWithoutTheirSections) {
  // No outcome section: the bullets are not written and the scope rules count none.
  std::string body = scope_body(2);
  // Cuts the body just before the outcome heading, leaving two phase blocks and no place for
  // bullets.
  body = body.substr(0, body.find("\n## Phase Outcomes"));
  make_task("task-a", body);
  const std::string refused = reply("quorvel_amend_phase_plan", args("remove", 1));
  // One phase is left against no bullets, and the scope rules refuse such a body.
  EXPECT_NE(refused.find("phase_outcomes_count_mismatch"), std::string::npos) << refused;

  // No phase section: an added block would have nowhere to go, so the call is refused.
  make_task("task-a", scope_body(0));
  const std::string md = task_md("task-a");
  // Number 1 is within bounds for an empty plan, existing total plus one, so the refusal comes
  // from the missing section alone.
  EXPECT_EQ(reply("quorvel_amend_phase_plan", args("add", 1, block(1, "First"), "o")),
            "error: Cannot add phase 1: task.md has no \"## Implementation Phases\" section. Write the phase plan "
            "with quorvel_update_scope first.");
  EXPECT_EQ(task_md("task-a"), md);
}

}  // namespace
}  // namespace quorvel::mcp::tools
