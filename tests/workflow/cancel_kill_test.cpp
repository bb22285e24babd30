// A task's cancellation killed between any two of its steps (the cancelled record, the worktree
// and branch removed, the record of their removal): the project's next open leaves either the
// task as it was, or the task cancelled with neither its worktree nor its branch, and a record
// that says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/killed_at_flush.hpp"
#include "tasks/cancel_delete.hpp"
#include "workflow/completion.hpp"
#include "workflow/worktree_task_fixture.hpp"
#include "worktree/journal.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::FixtureTask;

class CancelKills : public quorvel::testing::WorktreeTaskFixture {
 protected:
  // A task in implementation with a commit of work in its own worktree; the worktree's path.
  fs::path task_with_worktree(const std::string& id) {
    const fs::path dir = quorvel::testing::write_fixture_task(tasks(), FixtureTask{.id = id, .stage = "implementation"});
    const fs::path wt = record_worktree(id, dir);
    commit_file(wt, "work.txt", "work\n", "work");
    return wt;
  }
  bool branch_exists(const std::string& id) {
    auto out = worktree::git(repo(), {"rev-parse", "--verify", "--quiet", "refs/heads/feature/" + id});
    return out && out->success();
  }
};

TEST_F(CancelKills, KilledAnywhereTheNextOpenLeavesTheTaskWholeOrCancelledWithoutItsWorktree) {
  bool finished_whole = false;
  bool cancelled_once = false;
  for (int at = 1; !finished_whole && at < 30; ++at) {
    const std::string id = "task-c" + std::to_string(at);
    SCOPED_TRACE("killed at flush " + std::to_string(at));
    const fs::path wt = task_with_worktree(id);
    const fs::path dir = tasks() / id;

    finished_whole = !quorvel::testing::killed_at_flush(at, [&]() -> Status {
      auto cancelled = tasks::cancel_task(id, "mistake", std::nullopt, state());
      return cancelled ? ok() : fail(cancelled.error());
    });
    settle_interrupted_operations_at_open(repo(), state());  // the next open

    auto record = tasks::read_state_json(dir);
    ASSERT_TRUE(record) << record.error();
    if (record->status == tasks::TaskStatus::Cancelled) {
      cancelled_once = true;
      EXPECT_FALSE(fs::exists(wt)) << "the cancelled task's worktree is still there";
      EXPECT_FALSE(branch_exists(id)) << "the cancelled task's branch is still there";
      EXPECT_FALSE(record->worktree_path) << "the record names a worktree the task no longer has";
      EXPECT_FALSE(record->worktree_base_branch);
      EXPECT_EQ(std::count_if(record->events.begin(), record->events.end(),
                              [](const nlohmann::json& e) { return e.value("type", "") == "worktree_removed"; }),
                1);
    } else {
      EXPECT_EQ(record->status, tasks::TaskStatus::Active);
      EXPECT_TRUE(fs::exists(wt / "work.txt"));
      EXPECT_TRUE(branch_exists(id));
      EXPECT_TRUE(record->worktree_path);
    }
    auto journals = worktree::list_journals(repo());
    ASSERT_TRUE(journals) << journals.error();
    EXPECT_TRUE(journals->empty());
  }
  EXPECT_TRUE(finished_whole);
  EXPECT_TRUE(cancelled_once);
}

}  // namespace
}  // namespace quorvel::workflow
