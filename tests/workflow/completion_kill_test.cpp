// A task's completion killed between any two of its writes: the project's next open and the
// builder's next completion leave one squash commit on the base carrying the task's work and its
// completed record, the worktree and branch gone, and nothing left half-done.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/killed_at_flush.hpp"
#include "workflow/completion.hpp"
#include "workflow/worktree_task_fixture.hpp"
#include "worktree/journal.hpp"
#include "worktree/paths.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::FixtureTask;

class CompletionKills : public quorvel::testing::WorktreeTaskFixture {
 protected:
  // A task in release with one commit of work in its own worktree.
  fs::path release_task(const std::string& id) {
    const fs::path dir = quorvel::testing::write_fixture_task(tasks(), FixtureTask{.id = id, .stage = "release"});
    git_ok(repo(), {"add", "--", ".quorvel/tasks/" + id});
    git_ok(repo(), {"commit", "-q", "-m", "task " + id});
    commit_file(record_worktree(id, dir), id + ".txt", "work of " + id + "\n", "work");
    return dir;
  }

  int count_of(const tasks::StateJson& record, const std::string& type) {
    return static_cast<int>(std::count_if(record.events.begin(), record.events.end(),
                                          [&](const nlohmann::json& e) { return e.value("type", "") == type; }));
  }
};

TEST_F(CompletionKills, KilledAnywhereTheNextRunLeavesOneMergeAndACompletedRecord) {
  bool finished_whole = false;
  for (int at = 1; !finished_whole && at < 60; ++at) {
    const std::string id = "task-k" + std::to_string(at);
    SCOPED_TRACE("killed at flush " + std::to_string(at));
    const fs::path dir = release_task(id);
    const std::string old_base = git_ok(repo(), {"rev-parse", "main"});

    finished_whole = !quorvel::testing::killed_at_flush(at, [&]() -> Status {
      auto done = complete_task(id, *app_);
      return done ? ok() : fail(done.error());
    });

    settle_interrupted_operations_at_open(repo(), state());  // the next open
    auto record = tasks::read_state_json(dir);
    ASSERT_TRUE(record) << record.error();
    if (record->status != tasks::TaskStatus::Completed) {
      // The page shows the task still in release; the builder completes it again.
      auto again = complete_task(id, *app_);
      ASSERT_TRUE(again) << again.error();
      record = tasks::read_state_json(dir);
      ASSERT_TRUE(record) << record.error();
    }

    EXPECT_EQ(record->status, tasks::TaskStatus::Completed);
    EXPECT_EQ(count_of(*record, "worktree_merged"), 1);
    EXPECT_EQ(count_of(*record, "task_completed"), 1);
    EXPECT_FALSE(record->worktree_path);
    EXPECT_EQ(git_ok(repo(), {"rev-parse", "main^"}), old_base) << "not exactly one commit on the base";
    EXPECT_EQ(git_ok(repo(), {"show", "main:" + id + ".txt"}), "work of " + id);
    EXPECT_EQ(nlohmann::json::parse(git_ok(repo(), {"show", "main:.quorvel/tasks/" + id + "/state.json"}))["status"],
              "completed");
    EXPECT_EQ(git_ok(repo(), {"status", "--porcelain", "--", ".quorvel/tasks/" + id, id + ".txt"}), "");
    EXPECT_FALSE(fs::exists(worktree::worktree_path_for(repo(), id)));
    auto branch = worktree::git(repo(), {"rev-parse", "--verify", "--quiet", "refs/heads/feature/" + id});
    EXPECT_TRUE(branch && !branch->success()) << "the task's branch is still there";
    auto journals = worktree::list_journals(repo());
    ASSERT_TRUE(journals) << journals.error();
    EXPECT_TRUE(journals->empty());
  }
  EXPECT_TRUE(finished_whole);
}

}  // namespace
}  // namespace quorvel::workflow
