#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "mcp/tools/call.hpp"
#include "mcp/tools/content/content_fixture.hpp"
#include "mcp/tools/handlers.hpp"
#include "support/killed_at_flush.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"
#include "tasks/task_full.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvel::testing::scope_body;

// The tools that write a task's section in task.md and its record in state.json, killed between
// any two of their steps.
class TaskChangeKills : public quorvel::testing::ContentToolsFixture {
 protected:
  struct Row {
    const char* name;
    BlockingHandler handler;
    json args;
    std::function<bool(const json&)> recorded;  // whether the record holds what the call sent
    std::string body_mark;                      // a text only the changed task.md holds
    std::uint32_t phase_after;                  // the record's current phase once changed
  };

  static bool logged(const json& record, const char* type) {
    for (const json& e : record["events"])
      if (e.value("type", "") == type) return true;
    return false;
  }

  static std::vector<Row> rows() {
    return {
        {"a phase added before the one awaiting approval", handle_amend_phase_plan,
         {{"task_id", "task-k"}, {"operation", "add"}, {"phase_number", 1},
          {"phase_content", "### Phase 1: Groundwork\n**Scope:** Groundwork work.\n"},
          {"phase_outcome", "Builds rest on solid ground."}, {"rationale", "Builder asked"},
          {"builder_request_quote", "do the groundwork first"}},
         [](const json& r) { return logged(r, "phase_plan_amended") && logged(r, "decision"); },
         "### Phase 1: Groundwork", 2},
        {"the scope rewritten with a fourth phase mid-stage", handle_update_scope,
         {{"task_id", "task-k"}, {"content", scope_body(4)}, {"change_summary", "Four phases"}, {"revision", 5}},
         [](const json& r) { return logged(r, "scope_update") && logged(r, "scope_amended_mid_stage"); },
         "### Phase 4: Part 4", 1},
        {"the design written", handle_update_stage_content,
         {{"task_id", "task-k"}, {"stage", "design"}, {"content", "Layout A\n"}, {"change_summary", "Why"},
          {"revision", 2}},
         [](const json& r) { return logged(r, "stage_content_updated") && r.contains("stageContent"); },
         "## Design\n\nLayout A", 1},
        {"the architecture's open decisions", handle_update_architecture_intel,
         {{"task_id", "task-k"}, {"pass", "decisions"}, {"change_summary", "First pass"}, {"revision", 1},
          {"payload",
           {{"decisions",
             {{{"id", "d1"}, {"what", "Storage"}, {"why", "Cost"},
               {"options", {{{"label", "SQLite"}, {"recommended", true}}, {{"label", "Postgres"}}}}}}}}}},
         [](const json& r) { return r.contains("architectureIntel") && logged(r, "stage_content_updated"); },
         "### Open Decisions", 1},
        {"the review's report", handle_submit_review,
         {{"task_id", "task-k"}, {"revision", 1}, {"verdict", "approve"}, {"summary", "Fine."},
          {"automated_checks", {{{"name", "Unit tests"}, {"result", "pass"}}}},
          {"acceptance_criteria", {{{"ac_id", "AC-1"}, {"text", "t"}, {"status", "pass"}, {"evidence", "e"}}}}},
         [](const json& r) { return r.contains("reviewPayload") && logged(r, "stage_content_updated"); },
         "**Verdict:** APPROVE", 1},
    };
  }

  // Calls the tool's handler on this thread, as the dispatcher does under the task's lock.
  Status call_handler(const Row& row) {
    struct NoHold : CallHold {
      void release() override {}
    } hold;
    ToolCall call(app_, row.args, true, std::string("task-k"), std::make_shared<CallCancel>(), hold);
    std::lock_guard lock(*state().task_lock("task-k"));
    auto out = row.handler(call);
    if (!out) return fail(out.error());
    return ok();
  }

  // Phase blocks of the plan ("## Implementation Phases"), not of other sections.
  static std::size_t planned_phases(const std::string& body) {
    const std::size_t start = body.find("## Implementation Phases");
    if (start == std::string::npos) return 0;
    const std::string plan = body.substr(start, body.find("\n## ", start) - start);
    std::size_t n = 0;
    for (std::size_t at = plan.find("### Phase "); at != std::string::npos; at = plan.find("### Phase ", at + 1)) ++n;
    return n;
  }

  const json open_gate_ = json::array({{{"type", "phase_awaiting_approval"},
                                        {"phase", 1},
                                        {"phase_title", "Part 2"},
                                        {"timestamp", "2025-01-02T00:00:00Z"}}});
};

// Killed anywhere, the next open finishes the change or finds it never began: the plan the page
// shows and the record's phase count, gate, events and stored payloads always agree, and nothing
// the agent sent is kept in one file but lost from the other.
TEST_F(TaskChangeKills, TheNextOpenFinishesAChangeOfBothFilesWhereverItWasKilled) {
  for (const Row& row : rows()) {
    bool finished_whole = false;
    bool finished_by_open = false;
    for (int at = 1; !finished_whole; ++at) {
      SCOPED_TRACE(std::string(row.name) + ", killed at flush " + std::to_string(at));
      const fs::path dir = make_task("task-k", scope_body(3),
                                     {{"phase", 1}, {"totalPhases", 3}, {"events", open_gate_}}, "implementation");
      ASSERT_TRUE(tasks::rewrite_task_frontmatter(dir, [](tasks::TaskFrontmatter& fm) { fm.total_phases = 3; },
                                                  tasks::BodyBytes::Kept));
      fs::remove(dir / tasks::kTaskChangeNote);
      const std::string old_md = task_md("task-k");
      const std::string old_state = state_text("task-k");

      finished_whole = !quorvel::testing::killed_at_flush(at, [&] { return call_handler(row); });
      const bool noted = fs::exists(dir / tasks::kTaskChangeNote);
      finished_by_open = finished_by_open || (noted && task_md("task-k") == old_md);
      const auto settled = tasks::finish_interrupted_task_changes(repo(), state());  // the next open
      EXPECT_EQ(settled, noted ? std::vector<std::string>{"task-k"} : std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(dir / tasks::kTaskChangeNote));

      auto task = tasks::read_task_from_dir(dir);
      ASSERT_TRUE(task) << task.error();
      const bool body_changed = task->body.find(row.body_mark) != std::string::npos;
      EXPECT_EQ(body_changed, row.recorded(state_of("task-k"))) << "task.md and state.json disagree";
      if (!body_changed) {
        EXPECT_EQ(task_md("task-k"), old_md);
        EXPECT_EQ(state_text("task-k"), old_state);
        continue;
      }
      // What the page shows: "Phase {phase + 1} of {totalPhases}" with the plan below.
      EXPECT_EQ(task->total_phases, planned_phases(task->body));
      EXPECT_EQ(tasks::parse_task_file(task_md("task-k"))->frontmatter.quorvel.total_phases, task->total_phases);
      EXPECT_EQ(task->phase, row.phase_after);
    }
    // Some kills came after the note, before task.md was written: the open wrote both files.
    EXPECT_TRUE(finished_by_open) << row.name;
  }
}

// A record that cannot be read refuses the change before task.md is touched: the agent is told it
// failed, and task.md is the one it had.
TEST_F(TaskChangeKills, ARecordThatCannotBeReadLeavesTaskMdAsItWas) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const fs::path dir = make_task("task-k", scope_body(3), {}, "implementation");
    const std::string md = task_md("task-k");
    fs::remove(dir / "state.json");
    fs::create_directories(dir / "state.json" / "in-the-way");
    const Status out = call_handler(row);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("Failed to read state.json: ")) << out.error();
    EXPECT_EQ(task_md("task-k"), md);
    fs::remove_all(dir / "state.json");
  }
}

}  // namespace
}  // namespace quorvel::mcp::tools
