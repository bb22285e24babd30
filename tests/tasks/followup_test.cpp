/*
 * Checks the command that creates a follow-up to a finished task. On success the child records its
 * parent in both task.md and state.json, and the parent gains an event naming the child while its
 * status stays as it was. A parent must be completed or cancelled and its files readable;
 * otherwise the command answers with an error and creates no task. The tests set up parents
 * through fixtures, then read the files of both tasks back.
 */
#include <gtest/gtest.h>

#include "tasks/followup.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;
namespace fs = std::filesystem;

class Followup : public quorvel::testing::ProjectFixture {
 protected:
  // Counts the entries directly under the tasks directory; a default-constructed
  // directory_iterator marks the end.
  std::size_t task_count() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(tasks()), fs::directory_iterator())); }
};

TEST_F(Followup, FollowUpInheritsTheTypeAndLinksBothTasks) {
  const auto parent = write_fixture_task(tasks(), {.id = "task-p", .status = "completed"});
  // Replaces the fixture's task.md to give the parent the type "bug". The child's type can then be
  // seen to come from the parent, as the call names none.
  write_file(parent / "task.md", "---\nquorvel:\n  id: task-p\n  type: bug\n  status: completed\n  stage: release\n"
                                 "  phase: 0\n  total_phases: 1\n---\n# Parent\n");
  const std::string parent_md = read_file(parent / "task.md");

  // The title loses its outer blanks, but the initial context is kept exactly as given, blanks
  // included.
  auto first = call("create_followup_task", {{"parentTaskId", "task-p"}, {"title", "  Fix flaky tests  "},
                                             {"initialContext", " keep blanks "}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["title"], "Fix flaky tests");
  EXPECT_EQ((*first)["type"], "bug");
  EXPECT_EQ((*first)["followsFrom"], "task-p");
  const std::string id = (*first)["id"];
  // The title turns into the lower-case, hyphenated part of the id; what follows the last hyphen
  // is not fixed, so only the start is compared.
  EXPECT_TRUE(id.starts_with("task-fix-flaky-tests-"));
  const std::string md = read_file(tasks() / id / "task.md");
  // No priority was passed, so "normal" is written. The lines are matched as one piece, which also
  // fixes their order.
  EXPECT_NE(md.find("  priority: normal\n  source: manual\n  follows_from: task-p\n  branch_strategy: worktree\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("## Story Brief\n\n keep blanks \n"), std::string::npos);
  EXPECT_EQ(read_json(tasks() / id / "state.json")["followsFrom"], "task-p");

  // A parent may have more than one follow-up: the second call appends an event after the first
  // and leaves that one in place.
  auto second = call("create_followup_task", {{"parentTaskId", "task-p"}, {"title", "Again"}, {"priority", "high"}});
  ASSERT_TRUE(second);
  const json state = read_json(parent / "state.json");
  ASSERT_EQ(state["events"].size(), 2u);
  EXPECT_EQ(state["events"][0]["child_task_id"], id);
  EXPECT_EQ(state["events"][1]["child_task_id"], (*second)["id"]);
  EXPECT_EQ(state["events"][1]["type"], "followup_created");
  // The parent's updatedAt is the time of the newest event, not a separate reading of the clock.
  EXPECT_EQ(state["updatedAt"], state["events"][1]["timestamp"]);
  EXPECT_EQ(state["status"], "completed");
  // The link back is kept in the parent's state.json alone; its task.md must stay the same byte
  // for byte.
  EXPECT_EQ(read_file(parent / "task.md"), parent_md);

  // The task list shows the chain.
  const auto listed = call("list_tasks", json::object());
  for (const auto& row : *listed) {
    if (row["id"] == "task-p") {
      EXPECT_EQ(row["followedUpBy"].size(), 2u);
    }
  }
}

// A cancelled task whose branch is gone cannot be re-opened: following it up is the way on.
TEST_F(Followup, ACancelledTaskCanBeFollowedUpAndStaysCancelled) {
  // Only the state is needed here: following up is allowed from "cancelled" as from "completed",
  // and the child starts afresh at scope.
  const auto parent = write_fixture_task(tasks(), {.id = "task-c", .status = "cancelled"});
  auto child = call("create_followup_task", {{"parentTaskId", "task-c"}, {"title", "Try again"}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ((*child)["followsFrom"], "task-c");
  EXPECT_EQ((*child)["stage"], "scope");
  const json state = read_json(parent / "state.json");
  EXPECT_EQ(state["status"], "cancelled");
  EXPECT_EQ(state["events"].back()["type"], "followup_created");
}

// Each refusal has its own parent task, and the count of task directories, taken once they all
// exist, must be the same at the end.
TEST_F(Followup, RefusalsWriteNothing) {
  write_fixture_task(tasks(), {.id = "task-active"});
  write_fixture_task(tasks(), {.id = "task-arch", .status = "archived"});
  write_fixture_task(tasks(), {.id = "task-paused", .status = "paused"});
  write_fixture_task(tasks(), {.id = "task-badmd", .status = "completed"});
  write_file(tasks() / "task-badmd" / "task.md", "nothing");
  write_fixture_task(tasks(), {.id = "task-nomd", .status = "completed"});
  fs::remove(tasks() / "task-nomd" / "task.md");
  const std::size_t before = task_count();

  // The rows also show the order of checks. A blank title is reported for task-active before its
  // unsuitable status is, so the arguments are checked first. The parent id is tested for being
  // blank but is not trimmed: " task-active " is refused as invalid and quoted with its blanks.
  const std::pair<json, std::string> cases[] = {
      {{{"parentTaskId", "  "}, {"title", "x"}}, "Parent task ID required"},
      {{{"parentTaskId", "task-active"}, {"title", " \t"}}, "Title required"},
      {{{"parentTaskId", " task-active "}, {"title", "x"}}, "Invalid task ID:  task-active "},
      {{{"parentTaskId", "task-none"}, {"title", "x"}}, "ERR_FOLLOWUP_INVALID_PARENT:parent task-none not found"},
      {{{"parentTaskId", "task-active"}, {"title", "x"}},
       "ERR_FOLLOWUP_INVALID_PARENT:parent must be completed or cancelled (was active)"},
      {{{"parentTaskId", "task-paused"}, {"title", "x"}},
       "ERR_FOLLOWUP_INVALID_PARENT:parent must be completed or cancelled (was paused)"},
      {{{"parentTaskId", "task-badmd"}, {"title", "x"}},
       "ERR_FOLLOWUP_INVALID_PARENT:failed to parse parent task.md: task.md missing opening --- frontmatter delimiter"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(call("create_followup_task", args).error(), message);
  // The rest of this message comes from the system's error text, so only its beginning is
  // compared.
  EXPECT_TRUE(call("create_followup_task", {{"parentTaskId", "task-nomd"}, {"title", "x"}})
                  .error()
                  .starts_with("ERR_FOLLOWUP_INVALID_PARENT:failed to read parent task.md: No such file"));
  // The state file is cut to a single brace, so the answer is the parse error; the status cannot
  // be read from it.
  write_file(tasks() / "task-arch" / "state.json", "{");
  EXPECT_TRUE(call("create_followup_task", {{"parentTaskId", "task-arch"}, {"title", "x"}})
                  .error()
                  .starts_with("ERR_FOLLOWUP_INVALID_PARENT:failed to read parent state: Failed to parse state.json: "));
  EXPECT_EQ(task_count(), before);
}

}  // namespace
}  // namespace quorvel::tasks
