// Every summary of a task's change counts what its Changes tab lists: the stats command the status
// bar asks, and the statistics completion records for the squash commit. `.quorvel/` is never
// counted, so the task records the feature branch lacks are not deleted code.

#include <gtest/gtest.h>

#include "tasks/task_commands_fixture.hpp"
#include "workflow/change_stats.hpp"
#include "workflow/completion_report.hpp"
#include "worktree/git.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::quote;
using quorvel::testing::sh;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;

int git(const fs::path& dir, const std::string& args) { return sh("cd " + quote(dir) + " && git " + args); }

class ChangeStatsTest : public quorvel::testing::ProjectFixture {
 protected:
  fs::path worktree(const std::string& id) { return repo() / ".quorvel-worktrees" / id; }

  // A task whose branch, made from a base that holds 40 lines of task records under .quorvel/,
  // drops those records and adds a file of 3 lines (committed); in its worktree a 2-line file is
  // changed but not committed and a 1-line file is new and untracked.
  void task_in(const std::string& id, const std::string& stage) {
    std::string records;
    for (int i = 0; i < 40; ++i) records += "line " + std::to_string(i) + "\n";
    write_file(repo() / ".quorvel" / "tasks" / "old" / "notes.md", records);
    write_file(repo() / "README", "one\ntwo\n");
    ASSERT_EQ(git(repo(), "add -A && git commit -q -m base"), 0);
    ASSERT_EQ(git(repo(), "worktree add -q -b feature/" + id + " " + quote(worktree(id)) + " main"), 0);
    ASSERT_EQ(git(worktree(id), "rm -q -r .quorvel"), 0);
    write_file(worktree(id) / "src" / "feature.js", "a\nb\nc\n");
    ASSERT_EQ(git(worktree(id), "add -A && git commit -q -m work"), 0);
    write_file(worktree(id) / "README", "one\nTWO\n");
    write_file(worktree(id) / "scratch.txt", "new\n");
    write_fixture_task(tasks(), {.id = id,
                                 .stage = stage,
                                 .state_extra = {{"worktreePath", worktree(id).string()}, {"worktreeBaseBranch", "main"}}});
  }

  // The Changes tab's own figures: its file list, added up.
  json tab_figures(const std::string& id, bool include_working_tree) {
    auto listed = call("get_task_diff_files", {{"id", id}, {"includeWorkingTree", include_working_tree}});
    EXPECT_TRUE(listed) << listed.error();
    std::uint32_t added = 0, removed = 0;
    for (const auto& file : (*listed)["files"]) {
      added += file["additions"].get<std::uint32_t>();
      removed += file["deletions"].get<std::uint32_t>();
    }
    return {{"filesChanged", (*listed)["files"].size()}, {"linesAdded", added}, {"linesRemoved", removed}};
  }

  json stats(const std::string& id) {
    auto answer = call("get_active_task_diff_stats", {{"id", id}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(answer->dump()) : json();
  }
};

TEST_F(ChangeStatsTest, TheStatsCommandCountsWhatTheChangesTabShows) {
  // Review and release show the committed change; implementation shows uncommitted work too.
  struct Case {
    const char* stage;
    bool working_tree;
    json expected;
  };
  for (const Case& c : {Case{"review", false, {{"filesChanged", 1}, {"linesAdded", 3}, {"linesRemoved", 0}}},
                        Case{"release", false, {{"filesChanged", 1}, {"linesAdded", 3}, {"linesRemoved", 0}}},
                        Case{"implementation", true, {{"filesChanged", 3}, {"linesAdded", 5}, {"linesRemoved", 1}}}}) {
    const std::string id = std::string("task-") + c.stage;
    task_in(id, c.stage);
    EXPECT_EQ(stats(id), c.expected) << c.stage;
    EXPECT_EQ(stats(id), tab_figures(id, c.working_tree)) << c.stage;
  }
}

TEST_F(ChangeStatsTest, TheSquashCommitIsCountedWithoutTheTaskRecords) {
  task_in("task-s", "release");
  auto head = worktree::run_git_capture(worktree("task-s"), {"rev-parse", "HEAD"}, "git rev-parse");
  ASSERT_TRUE(head);
  auto counted = merge_statistics(worktree("task-s"), *head);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->to_json().dump(), R"({"filesChanged":1,"linesAdded":3,"linesRemoved":0})");
  // A commit that only touched task records changed no code.
  ASSERT_EQ(git(repo(), "rm -q -r .quorvel/tasks/old && git commit -q -m records"), 0);
  auto only_records = worktree::run_git_capture(repo(), {"rev-parse", "HEAD"}, "git rev-parse");
  ASSERT_TRUE(only_records);
  EXPECT_FALSE(merge_statistics(repo(), *only_records));
}

TEST_F(ChangeStatsTest, RefusalsAndZeroAnswers) {
  write_fixture_task(tasks(), {.id = "no-worktree"});
  write_file(tasks() / "broken" / "state.json", "{");
  for (const auto& [id, error] : std::vector<std::pair<std::string, std::string>>{
           {"", "Task ID must not be empty"},
           {"Task-A", "Invalid task ID: Task-A"},
           {"missing", "Task directory not found: missing"},
           {"broken", "Failed to parse state.json: "}}) {
    auto answer = call("get_active_task_diff_stats", {{"id", id}});
    ASSERT_FALSE(answer) << id;
    EXPECT_TRUE(answer.error().starts_with(error)) << answer.error();
  }
  EXPECT_EQ(stats("no-worktree"), json({{"filesChanged", 0}, {"linesAdded", 0}, {"linesRemoved", 0}}));
}

// Names read from a task record reach git only after the worktree code's checks.
TEST_F(ChangeStatsTest, RecordedNamesThatFailTheWorktreeChecksAreNotUsed) {
  task_in("gone", "review");
  ASSERT_EQ(git(repo(), "worktree remove --force " + quote(worktree("gone"))), 0);
  // A real worktree with work, but recorded outside the worktree folder.
  ASSERT_EQ(git(repo(), "worktree add -q -b feature/outside " + quote(root_.path() / "elsewhere") + " main"), 0);
  write_file(root_.path() / "elsewhere" / "x.txt", "x\n");
  ASSERT_EQ(git(root_.path() / "elsewhere", "add -A && git commit -q -m work"), 0);
  write_fixture_task(tasks(), {.id = "outside",
                               .stage = "review",
                               .state_extra = {{"worktreePath", (root_.path() / "elsewhere").string()},
                                               {"worktreeBaseBranch", "main"}}});
  // An option in place of the base branch.
  ASSERT_EQ(git(repo(), "worktree add -q -b feature/option " + quote(worktree("option")) + " main"), 0);
  write_fixture_task(tasks(), {.id = "option",
                               .stage = "review",
                               .state_extra = {{"worktreePath", worktree("option").string()},
                                               {"worktreeBaseBranch", "--output=" + (root_.path() / "written").string()}}});
  // A worktree folder gone, or recorded outside the worktree folder: git runs in neither place;
  // the task's branch, still in the repository, is what is counted.
  EXPECT_EQ(stats("gone"), json({{"filesChanged", 1}, {"linesAdded", 3}, {"linesRemoved", 0}}));
  EXPECT_EQ(stats("outside"), json({{"filesChanged", 1}, {"linesAdded", 1}, {"linesRemoved", 0}}));
  EXPECT_EQ(stats("option"), json({{"filesChanged", 0}, {"linesAdded", 0}, {"linesRemoved", 0}}));
  EXPECT_FALSE(fs::exists(root_.path() / "written"));
}

}  // namespace
}  // namespace quorvel::workflow
