/*
 * Runs quorvel_update_stage_content against a task on disk and looks at everything an edit
 * touches: the section in task.md, the state record and the event sent to the page. Arguments and
 * stage rules are checked first, then the write is made under the task's lock. A failure at
 * whatever point tested here must leave task.md as it was and the page untold. Two stages take
 * another way: scope is handed to the scope update, and review is turned away with a pointer to
 * the review tool.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "mcp/tools/content/content_fixture.hpp"
#include "tasks/task_file.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class StageContentTool : public quorvel::testing::ContentToolsFixture {
 protected:
  // Taking the revision as json lets the tests send text and fractions as well as integers.
  json args(const std::string& stage, const std::string& content, json revision = 3) {
    return {{"task_id", "task-s"}, {"stage", stage}, {"content", content}, {"change_summary", "Why"},
            {"revision", revision}};
  }
};

TEST_F(StageContentTool, WritesTheSectionRecordsTheEditAndTellsThePage) {
  const fs::path dir = make_task("task-s", "# A task\n\n## Story Brief\n\nBrief.\n\n\n",
                                 {{"stageApprovals", {{"design", "2025-01-02T00:00:00Z"}, {"scope", "x"}}},
                                  {"stages", {{"design", {{"status", "approved"}}}}}});
  // The front matter is read before the call, so that the file written afterwards can be compared
  // with it.
  const auto front = tasks::parse_task_file(task_md("task-s"))->frontmatter;

  EXPECT_EQ(reply("quorvel_update_stage_content", args("design", "Layout A\n")),
            "Stage 'design' content updated (revision 3): Why");
  // The front matter is written again as it was read; the section is appended.
  EXPECT_EQ(task_md("task-s"),
            tasks::render_task_md(front, "# A task\n\n## Story Brief\n\nBrief.\n\n## Design\n\nLayout A\n\n"));
  // The comparison above renders its expected text with the project's own function, so a changed
  // format could pass it. This line pins the opening of the file as literal text.
  EXPECT_TRUE(task_md("task-s").starts_with("---\nquorvel:\n  id: task-s\n"));

  const json state = state_of("task-s");
  // The state keeps the content exactly as sent, including its final newline.
  EXPECT_EQ(state["stageContent"], json({{"design", "Layout A\n"}}));
  // Editing a stage withdraws that stage's approval and leaves the others. The scope update
  // differs here: it does not touch the approvals.
  EXPECT_EQ(state["stageApprovals"], json({{"scope", "x"}}));
  EXPECT_EQ(state["stages"]["design"]["status"], "in_progress");
  const json event = state["events"].back();
  EXPECT_EQ(event.dump(), json({{"change_summary", "Why"}, {"revision", 3}, {"stage", "design"},
                                {"timestamp", event["timestamp"]}, {"type", "stage_content_updated"}})
                              .dump());
  // The event and the record carry the same time, so one edit can be matched across both.
  EXPECT_EQ(state["updatedAt"], event["timestamp"]);
  // Twenty characters is the length of a time such as 2025-01-02T00:00:00Z, which leaves no room
  // for fractions of a second.
  EXPECT_EQ(event["timestamp"].get<std::string>().size(), 20u);

  auto sent = page_events("mcp:stage-content-updated");
  ASSERT_EQ(sent.size(), 1u);
  // The literal text fixes the exact key names, value types and sorted key order that the page
  // event has.
  EXPECT_EQ(sent[0].dump(), R"({"changeSummary":"Why","content":"Layout A\n","revision":3,"stage":"design","taskId":"task-s"})");

  // A rewrite replaces the section in place.
  EXPECT_EQ(reply("quorvel_update_stage_content", args("design", "Layout B", "-7")),
            "Stage 'design' content updated (revision -7): Why");
  // The section is not appended a second time, and the blank line left by the earlier trailing
  // newline has gone with the old content.
  EXPECT_EQ(body_of("task-s"), "# A task\n\n## Story Brief\n\nBrief.\n\n## Design\n\nLayout B\n");
  EXPECT_EQ(state_of("task-s")["events"].back()["revision"], -7);
}

TEST_F(StageContentTool, TheWriteWaitsWhileThePageHoldsTheTaskLock) {
  make_task("task-s", "# T\n");
  const std::string md = task_md("task-s");
  // Holding the task's mutex here stands in for the page being in the middle of its own write.
  std::unique_lock page(*state().task_lock("task-s"));
  // The async policy forces a separate thread. With a deferred call, wait_for would report
  // deferred and nothing would be waiting for the lock.
  auto call = std::async(std::launch::async, [&] { return tool("quorvel_update_stage_content", args("design", "D")); });
  // This must stay an EXPECT. An early return would destroy the future before the lock, and the
  // future's destructor waits for a thread that is itself waiting for that lock.
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(task_md("task-s"), md);
  page.unlock();
  ASSERT_TRUE(call.get());
  EXPECT_EQ(body_of("task-s"), "# T\n\n## Design\n\nD\n");
  // Checked after get(), when the call is finished and must no longer be counted as a write in
  // flight.
  EXPECT_EQ(state().state_writes_in_flight->load(), 0u);
}

TEST_F(StageContentTool, StatusAfterAnEditReArmsWaitingStagesAndResetsTheRest) {
  // The two statuses that wait on a reviewer, awaiting_approval and changes_requested, end as
  // awaiting_approval. The other five end as in_progress, even approved and skipped.
  const std::pair<const char*, const char*> cases[] = {
      {"not_started", "in_progress"},      {"in_progress", "in_progress"},
      {"approved", "in_progress"},         {"failed", "in_progress"},
      {"skipped", "in_progress"},          {"awaiting_approval", "awaiting_approval"},
      {"changes_requested", "awaiting_approval"},
  };
  for (const auto& [before, after] : cases) {
    // The task is made anew on each pass, so no status carries over from the case before.
    make_task("task-s", "# T\n", {{"stages", {{"release", {{"status", before}}}}}});
    // The content has both release sections because a release without its notes is refused before
    // the status is touched.
    ASSERT_EQ(reply("quorvel_update_stage_content",
                    args("release", "## Release Notes\n\nNotes\n\n## Verification\n\nChecked\n")),
              "Stage 'release' content updated (revision 3): Why");
    EXPECT_EQ(state_of("task-s")["stages"]["release"]["status"], after) << before;
  }
  // A stage without an entry gets one.
  make_task("task-s", "# T\n", {{"stages", json::object()}});
  ASSERT_TRUE(tool("quorvel_update_stage_content", args("implementation", "Notes")));
  EXPECT_EQ(state_of("task-s")["stages"]["implementation"]["status"], "in_progress");
}

TEST_F(StageContentTool, ArgumentsAreCheckedInOrderBeforeAnythingIsRead) {
  make_task("task-s", "# T\n");
  const std::string md = task_md("task-s");
  const std::string state = state_text("task-s");
  json no_summary = args("design", "x");
  no_summary.erase("change_summary");
  json numeric_content = args("design", "x");
  numeric_content["content"] = 5;
  json no_task = args("review", "x");
  no_task["task_id"] = "task-missing";
  json bad_task = args("design", "x");
  bad_task["task_id"] = "../escape";

  // Inputs with two faults show the order of the checks. The review case also names a task that
  // does not exist, yet the answer is about the stage, so the stage is judged before the task is
  // looked up. "../escape" is refused as an id and not reported as a missing directory. An array
  // instead of an object reads as lacking the first argument.
  const std::pair<json, std::string> cases[] = {
      {json::array(), "error: Missing required argument: task_id"},
      {no_summary, "error: Missing required argument: change_summary"},
      {numeric_content, "error: Missing required argument: content"},
      {args("design", "x", 2.5), "error: Missing or invalid integer argument: revision"},
      {args("design", "x", "two"), "error: Missing or invalid integer argument: revision"},
      {args("Design", "x"),
       "error: Invalid stage: 'Design'. Must be one of: scope, design, architecture, implementation, review, release"},
      {no_task,
       "error: quorvel_update_stage_content no longer accepts stage='review'. Use quorvel_submit_review to submit a "
       "structured review payload \u2014 the tool validates the typed shape and renders the canonical markdown for "
       "the intel pane."},
      {bad_task, "error: Invalid task ID: ../escape"},
      {[&] { json a = args("design", "x"); a["task_id"] = "task-none"; return a; }(),
       "error: Task directory not found: task-none"},
  };
  for (const auto& [a, expected] : cases) EXPECT_EQ(reply("quorvel_update_stage_content", a), expected) << a.dump();
  EXPECT_EQ(task_md("task-s"), md);
  EXPECT_EQ(state_text("task-s"), state);
  EXPECT_TRUE(page_events("mcp:stage-content-updated").empty());
}

TEST_F(StageContentTool, ContentThatBreaksTheStageRulesChangesNoFile) {
  // The body already holds scope phases 1 and 2, which the architecture content below is measured
  // against.
  make_task("task-s", "# T\n\n## Implementation Phases\n\n### Phase 1: A\n**Scope:** a\n\n### Phase 2: B\n**Scope:** b\n");
  const std::string md = task_md("task-s");
  const std::string state = state_text("task-s");
  const std::string release = reply("quorvel_update_stage_content", args("release", "## Verification\n\nok\n"));
  EXPECT_TRUE(release.starts_with("error: ERR_TASKMD_STRUCTURE: [{\"code\":\"release_missing_release_notes\""))
      << release;
  // The architecture's phases are compared with the scope's.
  const std::string arch = reply("quorvel_update_stage_content",
                                 args("architecture", "### Phase 1: A\n**Verification:**\n- ok\n"));
  // The content lists Phase 1 alone, so the two lists differ and the message names both.
  EXPECT_NE(arch.find("Architecture phases [1] do not match scope phases [1, 2]"), std::string::npos) << arch;
  EXPECT_EQ(task_md("task-s"), md);
  EXPECT_EQ(state_text("task-s"), state);
  EXPECT_TRUE(page_events("mcp:stage-content-updated").empty());
}

// The section and the record are one change: without a record, task.md is not written either.
TEST_F(StageContentTool, AMissingStateRecordFailsBeforeTaskMdIsWritten) {
  const fs::path dir = make_task("task-s", "# T\n");
  const std::string md = task_md("task-s");
  // The task directory and task.md stay in place, so the missing record is the one thing that can
  // fail.
  fs::remove(dir / "state.json");
  const std::string out = reply("quorvel_update_stage_content", args("design", "D"));
  EXPECT_TRUE(out.starts_with("error: Failed to read state.json: ")) << out;
  EXPECT_EQ(task_md("task-s"), md);
  EXPECT_TRUE(page_events("mcp:stage-content-updated").empty());
  // No temporary file and no note of the change is left behind.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "task.md");
}

TEST_F(StageContentTool, BrokenFrontMatterIsReportedAndNothingIsWritten) {
  const fs::path dir = make_task("task-s", "# T\n");
  // Replaces the generated file with one that has no front matter, while the state record stays
  // intact.
  quorvel::testing::write_file(dir / "task.md", "# no front matter\n");
  EXPECT_EQ(reply("quorvel_update_stage_content", args("design", "D")),
            "error: task.md missing opening --- frontmatter delimiter");
  EXPECT_EQ(task_md("task-s"), "# no front matter\n");
}

TEST_F(StageContentTool, ScopeIsServedByTheScopeUpdate) {
  make_task("task-s", "# T\n\n## Story Brief\n\nKeep.\n");
  const std::string scope = "## What We're Building\n\nA\n\n## Expected Outcome\n\nB\n\n## Out of Scope\n\nC\n";
  // The reply has the scope tool's wording, although the call went to the stage content tool.
  EXPECT_EQ(reply("quorvel_update_stage_content", args("scope", scope)), "Scope updated (revision 3): Why");
  // The body follows the scope rules too: the brief is kept in front and the title is dropped.
  EXPECT_EQ(body_of("task-s"), "## Story Brief\n\nKeep.\n\n" + scope);
  EXPECT_EQ(page_events("mcp:scope-updated").size(), 1u);
  EXPECT_TRUE(page_events("mcp:stage-content-updated").empty());
  // The scope's text lives in the body alone; no copy is put under stageContent as for other
  // stages.
  EXPECT_FALSE(state_of("task-s").contains("stageContent"));
}

}  // namespace
}  // namespace quorvel::mcp::tools
