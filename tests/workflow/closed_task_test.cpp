// A closed task (cancelled, completed, archived) starts no agent, terminal or phase work, whoever
// asks: every page command and agent tool that would is refused with the same clear text, and the
// task's files, worktrees, sessions and page events stay as they were; an agent of the task that
// still runs is neither stopped by a refused call nor handed work.

#include <gtest/gtest.h>

#include "agents/terminal_capture.hpp"
#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FixtureTask;

class ClosedTask : public testing::ToolFixture {
 protected:
  // A task closed in the middle of its work: in implementation with a phase waiting for approval
  // and the architect's decisions pass still open (everything the page or an agent could act on
  // is there).
  void add_closed(const std::string& id, const std::string& status) {
    add_task(FixtureTask{.id = id,
                         .status = status,
                         .stage = "implementation",
                         .events = json::array({json{{"type", "phase_awaiting_approval"},
                                                     {"phase", 0},
                                                     {"phase_title", "Core"},
                                                     {"timestamp", "2025-01-01T00:00:00Z"}}}),
                         .state_extra = {{"totalPhases", 2},
                                         {"stages", {{"implementation", {{"status", "awaiting_approval"}}}}},
                                         {"architectureIntel", {{"pass", "decisions"}}}}});
  }

  std::string page(const char* name, json args) {
    auto answer = call(name, std::move(args));
    return answer ? "ok" : "error: " + answer.error();
  }
};

TEST_F(ClosedTask, NothingStartsOrMovesOnAClosedTaskWhoeverAsks) {
  struct Entry {
    std::string face;  // "page" or "tool"
    std::string name;
    std::function<json(const std::string&)> args;
    std::string what;  // the refused work, as the text names it
  };
  const std::vector<Entry> entries = {
      {"page", "start_stage_agent",
       [](const std::string& id) { return json{{"taskId", id}, {"stage", "implementation"}, {"mode", nullptr}, {"resumeSessionId", nullptr}}; },
       "start the implementation agent"},
      {"page", "start_run_terminal", [](const std::string& id) { return json{{"taskId", id}, {"command", "true"}}; },
       "start a run terminal"},
      {"page", "approve_phase", [](const std::string& id) { return json{{"id", id}, {"phase", 0}}; }, "approve phase 1"},
      {"page", "advance_phase", [](const std::string& id) { return json{{"id", id}, {"notes", ""}}; }, "advance the phase"},
      {"page", "request_phase_changes",
       [](const std::string& id) { return json{{"id", id}, {"phase", 0}, {"feedback", "again"}}; },
       "request changes on phase 1"},
      {"page", "approve_stage", [](const std::string& id) { return json{{"id", id}, {"stage", "implementation"}}; },
       "approve the implementation stage"},
      {"page", "update_stage", [](const std::string& id) { return json{{"id", id}, {"stage", "review"}}; }, "advance the stage"},
      {"page", "request_changes", [](const std::string& id) { return json{{"id", id}, {"feedback", "again"}}; }, "request changes"},
      {"tool", "quorvel_start_stage", [](const std::string& id) { return json{{"task_id", id}, {"stage", "implementation"}}; },
       "start the implementation agent"},
      {"tool", "quorvel_phase_complete",
       [](const std::string& id) { return json{{"task_id", id}, {"phase", 1}, {"summary", "done"}}; }, "complete a phase"},
      {"tool", "quorvel_request_phase_approval",
       [](const std::string& id) { return json{{"task_id", id}, {"phase", 1}, {"phase_title", "Core"}}; },
       "ask for a phase approval"},
      {"tool", "quorvel_approve", [](const std::string& id) { return json{{"task_id", id}}; }, "approve the implementation stage"},
  };
  for (const std::string status : {"cancelled", "completed", "archived"}) {
    const std::string id = "task-" + status;
    add_closed(id, status);
    // Its agent still runs (the task was closed in another window or by a pull): a refused call
    // leaves it running, as a refused call of an open task does.
    for (const Entry& e : entries) {
      add_session("agent-" + id, id, "implementation");
      const std::string state_before = state_text(id);
      const std::size_t events_before = events_sent();
      const std::string got = e.face == "page" ? page(e.name.c_str(), e.args(id)) : tool(e.name, e.args(id));
      // update_stage of a cancelled task keeps its older text.
      const std::string expected = e.name == "update_stage" && status == "cancelled"
                                       ? "error: Cannot advance a cancelled task"
                                       : "error: Cannot " + e.what + ": task " + id + " is " + status +
                                             ". Re-open it or create a follow-up task to work on it again.";
      EXPECT_EQ(got, expected) << status << " " << e.name;
      EXPECT_EQ(state_text(id), state_before) << status << " " << e.name;
      EXPECT_EQ(events_sent(), events_before) << status << " " << e.name;
      EXPECT_EQ(session_status("agent-" + id), state::SessionStatus::Running) << status << " " << e.name;
    }
    EXPECT_FALSE(fs::exists(repo() / ".quorvel-worktrees" / id)) << status;
  }
  EXPECT_EQ(state().pty_manager.lock()->sessions.size(), 3u);
  EXPECT_TRUE(sent("quorvel:stage-started").empty());
}

// Nor does the page rewrite what a closed task was closed with: its gate policies, stage models,
// story brief and architecture (thrown away or answered) are refused in the same words, and
// state.json and task.md stay byte for byte.
TEST_F(ClosedTask, ThePageDoesNotRewriteAClosedTasksSettingsOrBrief) {
  struct Entry {
    std::string name;
    json args;
    std::string what;
  };
  for (const std::string status : {"cancelled", "completed", "archived"}) {
    const std::string id = "task-" + status;
    add_closed(id, status);
    const std::vector<Entry> entries = {
        {"set_gate_policies", {{"id", id}, {"policies", {{"review", "auto"}}}}, "set the gate policies"},
        {"set_stage_models", {{"id", id}, {"models", {{"review", "opus"}}}}, "set the stage models"},
        {"save_story_brief", {{"id", id}, {"brief", "A new brief."}}, "save the story brief"},
        {"record_architecture_decisions", {{"taskId", id}, {"answers", {{"q1", "a"}}}},
         "record the architecture decisions"},
        {"reset_architecture_intel", {{"taskId", id}}, "reset the architecture"},
    };
    for (const Entry& e : entries) {
      const std::string state_before = state_text(id);
      const std::string md_before = task_md(id);
      EXPECT_EQ(page(e.name.c_str(), e.args),
                "error: Cannot " + e.what + ": task " + id + " is " + status +
                    ". Re-open it or create a follow-up task to work on it again.")
          << status << " " << e.name;
      EXPECT_EQ(state_text(id), state_before) << status << " " << e.name;
      EXPECT_EQ(task_md(id), md_before) << status << " " << e.name;
    }
  }
}

// A closed task's worktree (an agent's cancel leaves it in place) takes nothing from its base
// branch, whether the page or an agent asks: its branch and record stay as they were closed.
TEST_F(ClosedTask, AClosedTasksWorktreeIsNotSyncedWhoeverAsks) {
  for (const std::string status : {"cancelled", "completed", "archived"}) {
    const std::string id = "task-" + status;
    add_closed(id, status);
    const fs::path wt = make_task_worktree(id);
    commit_file(repo(), "base-" + status + ".txt", "x\n");
    const std::string head_before = git_out(wt, "rev-parse HEAD");
    const std::string refusal = "error: Cannot sync the worktree: task " + id + " is " + status +
                                ". Re-open it or create a follow-up task to work on it again.";
    const std::string state_before = state_text(id);
    const std::size_t events_before = events_sent();
    EXPECT_EQ(page("sync_worktree_now", {{"id", id}}), refusal) << status;
    EXPECT_EQ(tool("quorvel_sync_worktree", {{"task_id", id}}), refusal) << status;
    EXPECT_EQ(state_text(id), state_before) << status;
    EXPECT_EQ(events_sent(), events_before) << status;
    EXPECT_EQ(git_out(wt, "rev-parse HEAD"), head_before) << status;
  }
}

// An agent still running for a task closed from another window or by a pull is not handed the
// builder's feedback: the request is refused before anything is typed into its terminal, so the
// agent is never sent work the call then reports as refused.
TEST_F(ClosedTask, FeedbackIsNotTypedIntoTheAgentOfAClosedTask) {
  const std::string marker = "nothing-before-this";
  for (const std::string status : {"cancelled", "completed", "archived"}) {
    const std::string id = "task-" + status;
    add_closed(id, status);
    testing::InputCapture capture(marker.size());
    add_agent("s-" + id, id, "implementation", capture.writer());
    const std::string refused = ": task " + id + " is " + status + ". Re-open it or create a follow-up task to work on it again.";
    const std::string state_before = state_text(id);
    EXPECT_EQ(page("request_changes", {{"id", id}, {"feedback", "again"}}), "error: Cannot request changes" + refused)
        << status;
    EXPECT_EQ(page("request_phase_changes", {{"id", id}, {"phase", 0}, {"feedback", "again"}}),
              "error: Cannot request changes on phase 1" + refused)
        << status;
    EXPECT_EQ(tool("quorvel_request_changes", {{"task_id", id}, {"feedback", "again"}}),
              "error: Cannot request changes" + refused)
        << status;
    EXPECT_EQ(state_text(id), state_before) << status;
    ASSERT_TRUE(capture.writer().write_all(marker));
    EXPECT_EQ(capture.received(), marker) << status;
  }
}

// Nor are notes written into a closed task's record, from the page's mockups or by an agent still
// running for it: adding and resolving are refused in the same words and actions.json stays as it
// was; the notes still read.
TEST_F(ClosedTask, NotesOfAClosedTaskAreNotWrittenWhoeverAsks) {
  for (const std::string status : {"cancelled", "completed", "archived"}) {
    const std::string id = "task-" + status;
    add_closed(id, status);
    testing::write_file(tasks() / id / "actions.json", json{{"version", 2},
                                                            {"improvements", json::array()},
                                                            {"discussions",
                                                             {{{"id", "d1"},
                                                               {"taskId", id},
                                                               {"artifactPath", "task.md"},
                                                               {"sectionId", "s1"},
                                                               {"parentId", nullptr},
                                                               {"authorId", "local_builder"},
                                                               {"authorName", "Builder"},
                                                               {"body", "Tighten this"},
                                                               {"status", "open"},
                                                               {"createdAt", "2025-01-01T00:00:00Z"},
                                                               {"updatedAt", "2025-01-01T00:00:00Z"}}}}}
                                                               .dump(2));
    const std::string notes_before = testing::read_file(tasks() / id / "actions.json");
    const std::string refused = ": task " + id + " is " + status + ". Re-open it or create a follow-up task to work on it again.";
    const std::string add = "error: Cannot add a note" + refused;
    const std::string resolve = "error: Cannot resolve a note" + refused;
    EXPECT_EQ(page("add_discussion", {{"taskId", id}, {"artifactPath", "task.md"}, {"sectionId", "s1"}, {"parentId", nullptr}, {"body", "More"}}), add)
        << status;
    EXPECT_EQ(page("resolve_discussion", {{"taskId", id}, {"discussionId", "d1"}}), resolve) << status;
    EXPECT_EQ(tool("quorvel_add_discussion", {{"task_id", id}, {"section_id", "s1"}, {"body", "More"}}), add) << status;
    EXPECT_EQ(tool("quorvel_resolve_discussion", {{"task_id", id}, {"discussion_id", "d1"}}), resolve) << status;
    EXPECT_EQ(testing::read_file(tasks() / id / "actions.json"), notes_before) << status;
    auto listed = call("list_discussions", {{"taskId", id}, {"sectionId", nullptr}, {"status", nullptr}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 1u) << status;
  }
}

// Nor are issues linked to or unlinked from a closed task, by the page or by an agent still
// running for it: task.md keeps the links it was closed with.
TEST_F(ClosedTask, IssueLinksOfAClosedTaskStayAsTheyWere) {
  for (const std::string status : {"cancelled", "completed", "archived"}) {
    const std::string id = "task-" + status;
    add_task(FixtureTask{.id = id,
                         .status = status,
                         .stage = "release",
                         .frontmatter_extra = "  linked_issues:\n  - system: github-issues\n    id: '7'\n"});
    const std::string md_before = task_md(id);
    const std::string refused = ": task " + id + " is " + status + ". Re-open it or create a follow-up task to work on it again.";
    EXPECT_EQ(page("link_issue", {{"id", id}, {"system", "github-issues"}, {"issueId", "8"}, {"url", nullptr}, {"title", nullptr}}),
              "error: Cannot link an issue" + refused)
        << status;
    EXPECT_EQ(page("unlink_issue", {{"id", id}, {"system", "github-issues"}, {"issueId", "7"}}),
              "error: Cannot unlink an issue" + refused)
        << status;
    EXPECT_EQ(tool("quorvel_link_issue", {{"task_id", id}, {"system", "github-issues"}, {"issue_id", "8"}}),
              "error: Cannot link an issue" + refused)
        << status;
    EXPECT_EQ(tool("quorvel_unlink_issue", {{"task_id", id}, {"system", "github-issues"}, {"issue_id", "7"}}),
              "error: Cannot unlink an issue" + refused)
        << status;
    EXPECT_EQ(task_md(id), md_before) << status;
  }
}

// Re-opening is the way back: afterwards the same start is allowed again.
TEST_F(ClosedTask, AReopenedTaskStartsItsImplementerAgain) {
  add_closed("task-back", "cancelled");
  ASSERT_EQ(testing::sh("git -C " + testing::quote(repo()) + " branch feature/task-back"), 0);
  auto reopened = call("reopen_task", {{"id", "task-back"}});
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)["status"], "active");
  EXPECT_EQ(started_stages("task-back"), std::vector<std::string>{"implementation"});
}

}  // namespace
}  // namespace quorvel::workflow
