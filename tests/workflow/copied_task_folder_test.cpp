// A task folder copied by hand under another name keeps the record of the task it was copied from:
// its id, and the worktree of that task. Named by the copy's name, no agent starts and no agent
// tool acts: either would work in the other task's worktree, on its branch, under the copy's name.

#include <gtest/gtest.h>

#include "mcp/tools/tool_fixture.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FixtureTask;

using CopiedTaskFolder = testing::ToolFixture;

TEST_F(CopiedTaskFolder, NoAgentStartsAndNoToolActsInTheOriginalsWorktree) {
  add_task(FixtureTask{.id = "task-a", .stage = "implementation"});
  const fs::path wt = make_task_worktree("task-a");
  fs::copy(tasks() / "task-a", tasks() / "task-b", fs::copy_options::recursive);
  commit_file(repo(), "base.txt", "new on main\n");
  const std::string head_before = git_out(wt, "rev-parse HEAD");

  const std::string refusal =
      "error: Task not found: state.json in " + (tasks() / "task-b").string() + " names task task-a";
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"page start_stage_agent", [&] {
         auto answer = call("start_stage_agent", {{"taskId", "task-b"}, {"stage", "implementation"}, {"mode", nullptr},
                                                  {"resumeSessionId", nullptr}});
         return answer ? std::string("ok") : "error: " + answer.error();
       }()},
      {"tool quorvel_start_stage", tool("quorvel_start_stage", {{"task_id", "task-b"}, {"stage", "implementation"}})},
      {"tool quorvel_sync_worktree", tool("quorvel_sync_worktree", {{"task_id", "task-b"}})},
      {"tool quorvel_report_progress",
       tool("quorvel_report_progress",
            {{"task_id", "task-b"}, {"phase", 1}, {"percentage", 50}, {"description", "halfway"}})},
  };
  for (const auto& [what, got] : asked) EXPECT_EQ(got, refusal) << what;

  EXPECT_EQ(git_out(wt, "rev-parse HEAD"), head_before) << "the original's worktree took nothing";
  EXPECT_EQ(state_text("task-b"), state_text("task-a")) << "the copy's record stays as copied";
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
  EXPECT_TRUE(sent("quorvel:stage-started").empty());
}

}  // namespace
}  // namespace quorvel::workflow
