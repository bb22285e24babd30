// An agent's work is not recorded on a cancelled or completed task: the tools that record it are
// refused before they touch the task, whichever agent calls them (the server's token is the
// run's, not the task's).

#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

// Each refusal is checked through the dispatcher's answer, the two files of the task and the count
// of page events, so a tool that wrote first and refused afterwards would fail here.
class ClosedTaskTools : public testing::ToolFixture {};

TEST_F(ClosedTaskTools, WorkIsNotRecordedOnAClosedTask) {
  add_task(FixtureTask{.id = "task-x", .status = "cancelled", .stage = "design"});
  add_task(FixtureTask{.id = "task-c", .status = "completed", .stage = "release"});
  // The open task is the control. It takes two of the same calls at the end, which shows that
  // those arguments are good and that the status alone caused the refusal.
  add_task(FixtureTask{.id = "task-o", .stage = "design"});

  struct Call {
    std::string tool;
    json args;  // task_id added per task
  };
  const std::vector<Call> calls = {
      {"quorvel_update_stage_content",
       {{"stage", "design"}, {"content", "## Design\n\nNew"}, {"change_summary", "draft"}, {"revision", 1}}},
      {"quorvel_log_decision", {{"decision", "Use SQLite"}, {"rationale", "Small data"}}},
      {"quorvel_report_progress", {{"phase", 1}, {"percentage", 10}, {"description", "x"}}},
      {"quorvel_report_test_results", {{"passed", 1}, {"failed", 0}}},
      {"quorvel_flag_scope_change", {{"description", "more"}, {"reason", "found"}}},
      {"quorvel_request_review", {{"summary", "done"}}},
      {"quorvel_revision_complete", {{"summary", "fixed"}}},
      {"quorvel_merge_conflict_resolved", {}},
      {"quorvel_work_resumed", {}},
  };
  // Both closed states go through the whole list, as the refusal must name the task's own status.
  // For task-c and quorvel_work_resumed the text begins "Cannot use quorvel_work_resumed: task
  // task-c is completed."
  for (const char* id : {"task-x", "task-c"}) {
    const std::string status = id == std::string("task-x") ? "cancelled" : "completed";
    // Taken once before the nine calls and compared once after them, so a write by any one of them
    // shows up.
    const std::string state_before = state_text(id);
    const std::string md_before = task_md(id);
    for (const Call& c : calls) {
      json args = c.args;
      // The entries given as {} hold a null json, which becomes an object on this first keyed
      // write.
      args["task_id"] = id;
      EXPECT_EQ(tool(c.tool, args), "error: Cannot use " + c.tool + ": task " + id + " is " + status +
                                        ". Re-open it or create a follow-up task to work on it again.")
          << c.tool;
    }
    EXPECT_EQ(state_text(id), state_before) << id;
    EXPECT_EQ(task_md(id), md_before) << id;
  }
  // This has to stand before the calls on the open task, because a logged decision sends a page
  // event of its own.
  EXPECT_EQ(events_sent(), 0u);

  // An open task takes the same calls.
  EXPECT_EQ(tool("quorvel_log_decision", {{"task_id", "task-o"}, {"decision", "Use SQLite"}, {"rationale", "Small data"}}),
            "Decision logged: Use SQLite");
  EXPECT_EQ(tool("quorvel_update_stage_content", {{"task_id", "task-o"},
                                                  {"stage", "design"},
                                                  {"content", "## Design\n\nNew"},
                                                  {"change_summary", "draft"},
                                                  {"revision", 1}}),
            "Stage 'design' content updated (revision 1): draft");
}

}  // namespace
}  // namespace quorvel::mcp::tools
