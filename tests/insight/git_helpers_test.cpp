// Branch listing, the checked-out branch and a task's diff statistics against real repositories;
// names read from a task record reach git only after the worktree code's checks.

#include "insight/git_helpers.hpp"

#include <gtest/gtest.h>

#include "tasks/task_commands_fixture.hpp"
#include "support/fixtures.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::sh;
using testing::TempDir;
using testing::write_file;

int git(const fs::path& dir, const std::string& args) { return sh("cd " + quote(dir) + " && git " + args + " -q"); }

TEST(ListBranches, LocalAndOriginNamesOnceSortedByBytes) {
  TempDir dir;
  testing::init_git_repo(dir / "upstream");
  ASSERT_EQ(git(dir / "upstream", "branch feature/x"), 0);
  ASSERT_EQ(git(dir / "upstream", "branch Zed"), 0);
  ASSERT_EQ(sh("git clone -q " + quote(dir / "upstream") + " " + quote(dir / "clone")), 0);
  ASSERT_EQ(git(dir / "clone", "branch local-only"), 0);
  EXPECT_EQ(list_branches(dir / "clone"), (std::vector<std::string>{"Zed", "feature/x", "local-only", "main"}));
  EXPECT_EQ(list_branches(dir / "upstream"), (std::vector<std::string>{"Zed", "feature/x", "main"}));
  fs::create_directories(dir / "plain");
  EXPECT_TRUE(list_branches(dir / "plain").empty());
}

TEST(HeadBranch, NamedBranchOrNone) {
  TempDir dir;
  testing::init_git_repo(dir / "repo");
  EXPECT_EQ(head_branch(dir / "repo"), "main");
  ASSERT_EQ(git(dir / "repo", "checkout --detach"), 0);
  EXPECT_EQ(head_branch(dir / "repo"), std::nullopt);
  fs::create_directories(dir / "plain");
  EXPECT_EQ(head_branch(dir / "plain"), std::nullopt);
}

TEST(ParseShortstat, CountsByKind) {
  struct Case {
    const char* text;
    DiffStats expected;
  };
  for (const Case& c : std::vector<Case>{
           {" 3 files changed, 10 insertions(+), 2 deletions(-)\n", {3, 10, 2}},
           {" 1 file changed, 1 insertion(+)", {1, 1, 0}},
           {" 2 files changed, 5 deletions(-)", {2, 0, 5}},
           {"", {0, 0, 0}},
           {"x files changed, +7 insertions(+), 99999999999 deletions(-)", {0, 7, 0}},
           {"4 files changed, 1 insertion(+), 9 insertions(+)", {4, 9, 0}},
       })
    EXPECT_EQ(parse_shortstat(c.text), c.expected) << c.text;
}

class TaskDiffStats : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_git_repo(repo());
    fs::create_directories(tasks());
  }
  fs::path repo() const { return root_.path() / "repo"; }
  fs::path tasks() const { return repo() / ".quorvel" / "tasks"; }
  fs::path worktree(const std::string& id) { return repo() / ".quorvel-worktrees" / id; }

  // A task whose worktree holds one commit of 2 files, 4 lines added and 1 removed.
  void task_with_worktree(const std::string& id, nlohmann::json extra = nlohmann::json::object()) {
    ASSERT_EQ(git(repo(), "worktree add -b feature/" + id + " " + quote(worktree(id)) + " main"), 0);
    write_file(worktree(id) / "README", "one\ntwo\n");
    write_file(worktree(id) / "new.txt", "a\nb\n");
    ASSERT_EQ(sh("cd " + quote(worktree(id)) + " && git add -A && git commit -q -m work"), 0);
    nlohmann::json state = {{"worktreePath", worktree(id).string()}, {"worktreeBaseBranch", "main"}};
    for (auto& [k, v] : extra.items()) state[k] = v;
    testing::write_fixture_task(tasks(), {.id = id, .state_extra = state});
  }

  testing::ScopedHome home_;
  TempDir root_;
};

TEST_F(TaskDiffStats, CommittedWorkSinceTheBase) {
  task_with_worktree("task-a");
  write_file(worktree("task-a") / "uncommitted.txt", "not counted\n");
  auto stats = get_active_task_diff_stats(repo(), "task-a");
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->to_json().dump(), R"({"filesChanged":2,"linesAdded":4,"linesRemoved":1})");
}

TEST_F(TaskDiffStats, RefusalsAndZeroAnswers) {
  testing::write_fixture_task(tasks(), {.id = "no-worktree"});
  write_file(tasks() / "broken" / "state.json", "{");
  for (const auto& [id, error] : std::vector<std::pair<std::string, std::string>>{
           {"", "Task ID must not be empty"},
           {"Task-A", "Invalid task ID: Task-A"},
           {"missing", "Task directory not found: missing"},
           {"broken", "Failed to parse state.json: "}}) {
    auto stats = get_active_task_diff_stats(repo(), id);
    ASSERT_FALSE(stats) << id;
    EXPECT_TRUE(stats.error().starts_with(error)) << stats.error();
  }
  auto none = get_active_task_diff_stats(repo(), "no-worktree");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, DiffStats{});
}

TEST_F(TaskDiffStats, RecordedNamesThatFailTheWorktreeChecksGiveZeros) {
  task_with_worktree("gone");
  ASSERT_EQ(sh("cd " + quote(repo()) + " && git worktree remove --force " + quote(worktree("gone"))), 0);
  // A real worktree with work, but recorded outside the worktree folder.
  task_with_worktree("outside");
  fs::rename(worktree("outside"), root_.path() / "elsewhere");
  ASSERT_EQ(sh("cd " + quote(repo()) + " && git worktree repair " + quote(root_.path() / "elsewhere")), 0);
  testing::write_fixture_task(
      tasks(), {.id = "outside", .state_extra = {{"worktreePath", (root_.path() / "elsewhere").string()},
                                                 {"worktreeBaseBranch", "main"}}});
  // An option in place of the base branch.
  task_with_worktree("option", {{"worktreeBaseBranch", "--output=" + (root_.path() / "written").string()}});
  for (const char* id : {"gone", "outside", "option"}) {
    auto stats = get_active_task_diff_stats(repo(), id);
    ASSERT_TRUE(stats) << id << ": " << stats.error();
    EXPECT_EQ(*stats, DiffStats{}) << id;
  }
  EXPECT_FALSE(fs::exists(root_.path() / "written"));
}

}  // namespace
}  // namespace quorvel::insight
