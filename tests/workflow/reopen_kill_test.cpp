// Re-opening a finished task killed between any two of its writes (the record and task.md back in
// implementation, the worktree made again on the task's branch): after the project's next open
// the task is either still finished or back in implementation, and its branch's work is never
// lost, whether the worktree was made again or is made by the next agent's start.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "support/killed_at_flush.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"
#include "workflow/completion.hpp"
#include "workflow/reopen.hpp"
#include "workflow/task_worktree.hpp"
#include "workflow/worktree_task_fixture.hpp"
#include "worktree/paths.hpp"
#include "worktree/remove_worktree.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::FixtureTask;

class ReopenKills : public quorvel::testing::WorktreeTaskFixture {
 protected:
  // A cancelled task whose branch still holds a commit of work; its worktree is gone.
  fs::path finished_task(const std::string& id) {
    const fs::path dir =
        quorvel::testing::write_fixture_task(tasks(), FixtureTask{.id = id, .status = "cancelled", .stage = "review"});
    auto info = worktree::create_worktree(repo(), id, "main");
    EXPECT_TRUE(info) << info.error();
    commit_file(info->path, "work.txt", "work of " + id + "\n", "work");
    EXPECT_TRUE(worktree::remove_worktree(repo(), id, worktree::DeleteBranch::No));
    return dir;
  }
};

TEST_F(ReopenKills, KilledAnywhereTheTaskIsFinishedOrBackInImplementationWithItsWork) {
  bool finished_whole = false;
  bool reopened_once = false;
  for (int at = 1; !finished_whole && at < 40; ++at) {
    const std::string id = "task-r" + std::to_string(at);
    SCOPED_TRACE("killed at flush " + std::to_string(at));
    const fs::path dir = finished_task(id);

    finished_whole = !quorvel::testing::killed_at_flush(at, [&]() -> Status {
      std::lock_guard lock(*state().task_lock(id));
      auto record = tasks::read_state_json(dir);
      if (!record) return fail(record.error());
      QV_TRY(reopen_task_core(repo(), dir, id, *record, "Try again"));
      auto made = ensure_task_worktree(repo(), id, dir, *record, nullptr);
      return made ? ok() : fail(made.error());
    });
    // The next open.
    tasks::finish_interrupted_task_changes(repo(), state());
    settle_interrupted_operations_at_open(repo(), state());

    auto record = tasks::read_state_json(dir);
    ASSERT_TRUE(record) << record.error();
    auto md = tasks::parse_task_file(*tasks::read_task_md(dir));
    ASSERT_TRUE(md) << md.error();
    EXPECT_EQ(md->frontmatter.quorvel.stage, record->stage) << "task.md and state.json disagree";
    if (record->status == tasks::TaskStatus::Cancelled) {
      EXPECT_EQ(record->stage, "review");
      continue;
    }
    reopened_once = true;
    EXPECT_EQ(record->status, tasks::TaskStatus::Active);
    EXPECT_EQ(record->stage, "implementation");
    // The next agent's start makes the worktree when the kill came first; either way it holds
    // the branch's work.
    auto wt = ensure_task_worktree(repo(), id, dir, *record, nullptr);
    ASSERT_TRUE(wt) << wt.error();
    EXPECT_EQ(quorvel::testing::read_file(*wt / "work.txt"), "work of " + id + "\n");
    EXPECT_EQ(git_ok(*wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/" + id);
  }
  EXPECT_TRUE(finished_whole);
  EXPECT_TRUE(reopened_once);
}

}  // namespace
}  // namespace quorvel::workflow
