/*
 * Covers replacing a task's scope text, first through the helpers that build the new body and
 * count its phases, then through quorvel_update_scope on a task with files. The result depends on
 * the task's stage: at "scope" the stage's status is set again, while at another stage the update
 * is also recorded as an amendment with the actor behind it. That actor is looked up among the
 * terminal sessions in the shared app state, which the fixture fills by hand. A refused update
 * must leave the task's files alone and send nothing to the page.
 */
#include <gtest/gtest.h>

#include "mcp/tools/content/content_fixture.hpp"
#include "mcp/tools/content/scope.hpp"
#include "state/app_state.hpp"
#include "tasks/task_file.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using content::compose_scope_body;
using content::count_scope_phases;

// These three sections are enough for the tool to accept a scope; with the first one alone it
// reports missing_required_section. Tests that need phases append them.
const std::string kScope = "## What We're Building\n\nA\n\n## Expected Outcome\n\nB\n\n## Out of Scope\n\nC\n";

TEST(ScopeBody, TheStoryBriefIsKeptInFrontOfTheContent) {
  const std::string old = "# Title\n\n## Story Brief\n\n  One sentence.  \n\n## What We're Building\n\nOld\n";
  // The brief runs from its heading to the next second-level heading and is trimmed at its end
  // only, so the spaces before "One" survive. The title and the old scope are not carried over.
  EXPECT_EQ(compose_scope_body(old, "NEW"), "## Story Brief\n\n  One sentence.\n\nNEW");
  // If the new content mentions the heading's text anywhere, even in the middle of a sentence, it
  // is used unchanged and the old brief is not put in front.
  EXPECT_EQ(compose_scope_body(old, "x\n\nsee ## Story Brief below"), "x\n\nsee ## Story Brief below");
  // An indented heading is not recognised, so there is no brief to keep.
  EXPECT_EQ(compose_scope_body("# T\n ## Story Brief\n\nIndented\n", "NEW"), "NEW");
  EXPECT_EQ(compose_scope_body("# T\n## Story Brief   \r\n\r\n## Next\n", "NEW"), "## Story Brief\n\nNEW");
  // The heading is matched by its beginning, so the words after it stay on the line. Only two
  // hashes followed by a space end the brief: "### Sub" and "##x" are still part of it. CRLF comes
  // out as LF.
  EXPECT_EQ(compose_scope_body("## Story Brief: more\r\nline\r\n### Sub\n##x\n## N\nz", "NEW"),
            "## Story Brief: more\nline\n### Sub\n##x\n\nNEW");
}

TEST(ScopeBody, PhasesAreCountedFromNumberedHeadings) {
  // Leading spaces are allowed, but a digit must follow "Phase ", so "Phase C" is not counted.
  EXPECT_EQ(count_scope_phases("### Phase 1: A\n  ### Phase 2: B\n### Phase C: x\n"), 2u);
  // Each line misses one part of the pattern: the number, the three hashes, the capital P, or the
  // space before the digit.
  EXPECT_EQ(count_scope_phases("### Phase \n#### Phase 3\n### phase 4\n### Phase3\n"), 0u);
  EXPECT_EQ(count_scope_phases("\t### Phase 7\r\n"), 1u);
}

class ScopeTool : public quorvel::testing::ContentToolsFixture {
 protected:
  // The revision is a json value so that tests can also send text or a boolean.
  json args(const std::string& content, json revision = 2) {
    return {{"task_id", "task-p"}, {"content", content}, {"change_summary", "Tightened"}, {"revision", revision}};
  }
  // Enters a bare session record in the terminal manager's map, with just the fields set here.
  // Give each session in a test its own id, because emplace on a standard map does not overwrite
  // an entry.
  void add_session(const std::string& id, const std::string& task, const std::string& stage,
                   state::PtySessionStatus status = state::PtySessionStatus::Running) {
    state::PtySession s;
    s.id = id;
    s.task_id = task;
    s.stage = stage;
    s.status = status;
    state().pty_manager.lock()->sessions.emplace(id, std::move(s));
  }
};

TEST_F(ScopeTool, AtTheScopeStageTheBodyIsReplacedAndTheScopeReArmed) {
  make_task("task-p", "# A task\n\n## Story Brief\n\nBrief text.\n\n## What We're Building\n\nOld scope\n",
            {{"stages", {{"scope", {{"status", "changes_requested"}}}}}, {"stageApprovals", {{"scope", "t"}}}});
  // Three headings look like phases but the count is 2: the indented Phase 2 is included and Phase
  // C is not.
  const std::string content = kScope + "\n## Implementation Phases\n\n### Phase 1: A\n**Scope:** a\n\n  ### Phase 2: B\n"
                              "**Scope:** b\n\n### Phase C: not a phase\n\n## Phase Outcomes\n\n- Phase 1: A\n- Phase 2: B\n";
  EXPECT_EQ(reply("quorvel_update_scope", args(content, "2")), "Scope updated (revision 2): Tightened");

  EXPECT_EQ(body_of("task-p"), "## Story Brief\n\nBrief text.\n\n" + content);
  // The phase count is kept both in the front matter and in the state, so both copies are checked.
  auto front = tasks::parse_task_file(task_md("task-p"))->frontmatter.quorvel;
  EXPECT_EQ(front.total_phases, 2u);
  EXPECT_EQ(front.stage, "scope");

  const json state = state_of("task-p");
  EXPECT_EQ(state["totalPhases"], 2);
  EXPECT_EQ(state["stages"]["scope"]["status"], "awaiting_approval");
  EXPECT_EQ(state["stageApprovals"], json({{"scope", "t"}}));  // left alone
  EXPECT_FALSE(state.contains("stageContent"));
  ASSERT_EQ(state["events"].size(), 1u);
  const json event = state["events"][0];
  // Comparing the dumped text also tells 2 from 2.0, which json equality does not. The keys are
  // sorted in the dump, so their order in the initialiser is of no importance.
  EXPECT_EQ(event.dump(), json({{"change_summary", "Tightened"}, {"revision", 2}, {"timestamp", state["updatedAt"]},
                                {"type", "scope_update"}})
                              .dump());

  auto sent = page_events("mcp:scope-updated");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), json({{"changeSummary", "Tightened"}, {"content", content}, {"revision", 2},
                                  {"taskId", "task-p"}})
                                .dump());
}

TEST_F(ScopeTool, ContentWithoutPhasesLeavesTheCountsAsTheyWere) {
  make_task("task-p", "# T\n", {{"totalPhases", 4}, {"stages", {{"scope", {{"status", "approved"}}}}}});
  ASSERT_TRUE(tool("quorvel_update_scope", args(kScope)));
  EXPECT_EQ(state_of("task-p")["totalPhases"], 4);
  // The two counts are separate values and may differ: with no phases in the content, the state
  // keeps 4 and the front matter 1.
  EXPECT_EQ(tasks::parse_task_file(task_md("task-p"))->frontmatter.quorvel.total_phases, 1u);
  // An approved scope goes back to in_progress, whereas changes_requested in the test above became
  // awaiting_approval.
  EXPECT_EQ(state_of("task-p")["stages"]["scope"]["status"], "in_progress");
  EXPECT_EQ(body_of("task-p"), kScope);
}

TEST_F(ScopeTool, AfterScopeAnUpdateIsAMidStageAmendmentByTheRunningAgent) {
  make_task("task-p", "# T\n", {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}, "implementation");
  // Each of these sessions misses one condition for being the actor: the first has another stage,
  // the second is no longer running, and the third belongs to another task.
  add_session("run-1", "task-p", "run");
  add_session("done-1", "task-p", "implementation", state::PtySessionStatus::Completed);
  add_session("other-1", "task-q", "implementation");

  ASSERT_EQ(reply("quorvel_update_scope", args(kScope, 5)), "Scope updated (revision 5): Tightened");
  auto amended = log_events("task-p", "scope_amended_mid_stage");
  ASSERT_EQ(amended.size(), 1u);
  EXPECT_EQ(amended[0]["actor"], json({{"kind", "user"}}));  // only a run terminal and finished agents

  // This session matches in task, stage and status, so the next amendment is credited to it.
  add_session("impl-1", "task-p", "implementation");
  ASSERT_TRUE(tool("quorvel_update_scope", args(kScope, 6)));
  const json events = state_of("task-p")["events"];
  // A mid-stage update appends two events, the amendment and then the scope update. Two updates
  // make four, which puts the second amendment at index 2.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].dump(),
            json({{"actor", {{"agentType", "implementer"}, {"kind", "agent"}, {"sessionId", "impl-1"}}},
                  {"change_summary", "Tightened"},
                  {"revision", 6},
                  {"stage_at_amendment", "implementation"},
                  {"timestamp", events[2]["timestamp"]},
                  {"type", "scope_amended_mid_stage"}})
                .dump());
  EXPECT_EQ(events[3]["type"], "scope_update");
  // No stage status changes mid-stage; the front matter follows the state's stage.
  EXPECT_EQ(state_of("task-p")["stages"]["implementation"]["status"], "in_progress");
  EXPECT_FALSE(state_of("task-p")["stages"].contains("scope"));
  EXPECT_EQ(tasks::parse_task_file(task_md("task-p"))->frontmatter.quorvel.stage, "implementation");
}

// The stage name is compared with regard to case, so "Scope" is treated as some other stage.
TEST_F(ScopeTool, ACapitalisedScopeStageCountsAsMidStageAndAChatSessionIsNoStageAgent) {
  make_task("task-p", "# T\n", json::object(), "Scope");
  add_session("chat-1", "task-p", "chat");
  ASSERT_TRUE(tool("quorvel_update_scope", args(kScope)));
  auto amended = log_events("task-p", "scope_amended_mid_stage");
  ASSERT_EQ(amended.size(), 1u);
  EXPECT_EQ(amended[0]["stage_at_amendment"], "Scope");
  EXPECT_EQ(amended[0]["actor"], json({{"kind", "user"}}));
}

TEST_F(ScopeTool, RefusedUpdatesWriteNothing) {
  const fs::path dir = make_task("task-p", "# T\n\n## Story Brief\n\nB\n");
  const std::string md = task_md("task-p");
  const std::string state = state_text("task-p");
  const std::string missing = reply("quorvel_update_scope", args("## What We're Building\n\nA\n"));
  EXPECT_TRUE(missing.starts_with("error: ERR_TASKMD_STRUCTURE: [{\"code\":\"missing_required_section\"")) << missing;
  EXPECT_EQ(reply("quorvel_update_scope", json{{"task_id", "task-p"}, {"content", kScope}}),
            "error: Missing required argument: change_summary");
  // A JSON true is refused as a revision and not read as 1.
  EXPECT_EQ(reply("quorvel_update_scope", args(kScope, true)), "error: Missing or invalid integer argument: revision");
  EXPECT_EQ(task_md("task-p"), md);
  EXPECT_EQ(state_text("task-p"), state);

  // The scope update needs state.json before it writes anything.
  fs::remove(dir / "state.json");
  EXPECT_TRUE(reply("quorvel_update_scope", args(kScope)).starts_with("error: Failed to read state.json: "));
  EXPECT_EQ(task_md("task-p"), md);
  // This also covers the refused calls above, since none of them may have sent an event.
  EXPECT_TRUE(page_events("mcp:scope-updated").empty());
}

TEST_F(ScopeTool, NeedsArchitectureDecidesWhetherPhasesNeedTheirFullContract) {
  const std::string content = kScope + "\n## Implementation Phases\n\n### Phase 1: A\n**Scope:** a\n\n## Phase Outcomes\n\n"
                                       "- Phase 1: A\n";
  // The phase below has a scope line but no files block. That is an error when the task skips
  // architecture and is accepted when it needs it; the content is the same in both calls.
  make_task("task-p", "# T\n", {{"needsArchitecture", false}});
  const std::string refused = reply("quorvel_update_scope", args(content));
  EXPECT_NE(refused.find("phase_missing_files_block"), std::string::npos) << refused;
  make_task("task-p", "# T\n", {{"needsArchitecture", true}});
  EXPECT_EQ(reply("quorvel_update_scope", args(content)), "Scope updated (revision 2): Tightened");
}

}  // namespace
}  // namespace quorvel::mcp::tools
