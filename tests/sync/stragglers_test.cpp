#include "sync/stragglers.hpp"

#include <gtest/gtest.h>

#include "sync/sync_fixture.hpp"

namespace {

using namespace quorvel::sync::orchestrator;

TEST(Stragglers, GroupsPorcelainLinesIntoCommits) {
  struct Row {
    const char* name;
    const char* porcelain;
    std::vector<ArtifactCommit> expected;
  };
  const Row rows[] = {
      {"untracked task", "?? .quorvel/tasks/task-a/\n",
       {{ArtifactScope::task("task-a"), "create", {".quorvel/tasks/task-a"}}}},
      {"update outranks create", " M .quorvel/tasks/t/task.md\n?? .quorvel/tasks/t/new.png\n",
       {{ArtifactScope::task("t"), "update", {".quorvel/tasks/t"}}}},
      {"a deletion names the task", " M .quorvel/tasks/t/task.md\n D .quorvel/tasks/t/state.json\n",
       {{ArtifactScope::task("t"), "delete t", {".quorvel/tasks/t"}}}},
      {"untracked backlog directory", "?? .quorvel/backlog/\n",
       {{ArtifactScope::backlog(), "create", {".quorvel/backlog"}}}},
      {"backlog item", "?? .quorvel/backlog/bli-x-1.md\n",
       {{ArtifactScope::backlog(), "create bli-x-1", {".quorvel/backlog"}}}},
      {"backlog directory and items, sorted", " M .quorvel/backlog/b.md\n?? .quorvel/backlog/\nD  .quorvel/backlog/a.md\n",
       {{ArtifactScope::backlog(), "create; delete a; update b", {".quorvel/backlog"}}}},
      {"rename counts for the new task only", "R  .quorvel/tasks/a/x.md -> .quorvel/tasks/b/x.md\n",
       {{ArtifactScope::task("b"), "update", {".quorvel/tasks/b"}}}},
      {"other entries", " M .quorvel/config.yaml\n?? .quorvel/memory/\n",
       {{ArtifactScope::scaffold(), "update config.yaml, memory", {".quorvel/config.yaml", ".quorvel/memory"}}}},
      {"nothing tracked yet", "?? .quorvel/\n", {}},
      {"skipped lines", "?? .quorvel/tasks/\n?? x\n M src/a.cpp\n?? \".quorvel/tasks/t\\303\\251/\"\r\n", {}},
      {"all three, in order", "?? .quorvel/project.md\n?? .quorvel/backlog/i.md\r\n M .quorvel/tasks/z/task.md\n M .quorvel/tasks/a/task.md\n",
       {{ArtifactScope::task("a"), "update", {".quorvel/tasks/a"}},
        {ArtifactScope::task("z"), "update", {".quorvel/tasks/z"}},
        {ArtifactScope::backlog(), "create i", {".quorvel/backlog"}},
        {ArtifactScope::scaffold(), "update project.md", {".quorvel/project.md"}}}},
  };
  for (const auto& r : rows) EXPECT_EQ(classify_porcelain(r.porcelain), r.expected) << r.name;
}

class StragglerScan : public quorvel::testing::SyncRepoTest {};

TEST_F(StragglerScan, AsksGitAndFindsNothingOutsideTheStateDirectory) {
  EXPECT_TRUE(classify_quorvel_stragglers(repo).empty());
  quorvel::testing::write_file(repo / ".quorvel/tasks/t1/task.md", "x\n");
  quorvel::testing::write_file(repo / "README", "changed\n");
  quorvel::testing::write_file(repo / ".quorvel/sessions/S.json", "{}");  // ignored
  EXPECT_EQ(classify_quorvel_stragglers(repo),
            (std::vector<ArtifactCommit>{{ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}}}));
  EXPECT_TRUE(classify_quorvel_stragglers(root.path() / "not-a-repo").empty());
}

}  // namespace
