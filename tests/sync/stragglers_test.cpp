/*
 * Checks how uncommitted changes under .quorvel are sorted into the commits that should pick them
 * up. The table test feeds hand-written NUL-separated git status output to classify_porcelain,
 * which needs no repository. The StragglerScan tests run classify_quorvel_stragglers on a real
 * one, so they also cover how git is asked and what it leaves out. Either way the result is a list
 * of commits, each with a scope, a message and the paths to add.
 */
#include "sync/stragglers.hpp"

#include <gtest/gtest.h>

#include "sync/sync_fixture.hpp"

namespace {

using namespace quorvel::sync::orchestrator;

TEST(Stragglers, GroupsPorcelainEntriesIntoCommits) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    // Must be built from literals with the `s` suffix: entries end in a NUL, and a plain literal
    // would be cut off at the first one.
    std::string porcelain;
    std::vector<ArtifactCommit> expected;
  };
  // An entry is two status characters, a space and a path; a rename is followed by a second field
  // with the old path, which has to be consumed with it. Each task gets one commit for its whole
  // folder, and the strongest change names it: delete over update over create. So a modified
  // task.md and a deleted state.json in task t give "delete t". Backlog changes share one commit
  // whose parts are sorted, as in "create; delete a; update b". A path in literal quotes does not
  // begin with .quorvel and is skipped.
  const Row rows[] = {
      {"untracked task", "?? .quorvel/tasks/task-a/\0"s,
       {{ArtifactScope::task("task-a"), "create", {".quorvel/tasks/task-a"}}}},
      {"update outranks create", " M .quorvel/tasks/t/task.md\0?? .quorvel/tasks/t/new.png\0"s,
       {{ArtifactScope::task("t"), "update", {".quorvel/tasks/t"}}}},
      {"a deletion names the task", " M .quorvel/tasks/t/task.md\0 D .quorvel/tasks/t/state.json\0"s,
       {{ArtifactScope::task("t"), "delete t", {".quorvel/tasks/t"}}}},
      {"untracked backlog directory", "?? .quorvel/backlog/\0"s,
       {{ArtifactScope::backlog(), "create", {".quorvel/backlog"}}}},
      {"backlog item", "?? .quorvel/backlog/bli-x-1.md\0"s,
       {{ArtifactScope::backlog(), "create bli-x-1", {".quorvel/backlog"}}}},
      {"backlog directory and items, sorted", " M .quorvel/backlog/b.md\0?? .quorvel/backlog/\0D  .quorvel/backlog/a.md\0"s,
       {{ArtifactScope::backlog(), "create; delete a; update b", {".quorvel/backlog"}}}},
      {"rename counts for the new task only", "R  .quorvel/tasks/b/x.md\0.quorvel/tasks/a/x.md\0"s,
       {{ArtifactScope::task("b"), "update", {".quorvel/tasks/b"}}}},
      {"the old name of a rename is no entry of its own", "R  .quorvel/tasks/b/x.md\0?? .quorvel/tasks/a/x.md\0"s,
       {{ArtifactScope::task("b"), "update", {".quorvel/tasks/b"}}}},
      {"nor is that of a rename in the working tree", " R .quorvel/tasks/b/x.md\0?? .quorvel/tasks/a/x.md\0"s,
       {{ArtifactScope::task("b"), "update", {".quorvel/tasks/b"}}}},
      {"other entries", " M .quorvel/config.yaml\0?? .quorvel/memory/\0"s,
       {{ArtifactScope::scaffold(), "update config.yaml, memory", {".quorvel/config.yaml", ".quorvel/memory"}}}},
      {"names git quotes without -z, taken as they are",
       "?? .quorvel/tasks/t/mockup v2.html\0?? .quorvel/backlog/bli-caf\xC3\xA9-1.md\0 M .quorvel/read me.md\0"s,
       {{ArtifactScope::task("t"), "create", {".quorvel/tasks/t"}},
        {ArtifactScope::backlog(), "create bli-caf\xC3\xA9-1", {".quorvel/backlog"}},
        {ArtifactScope::scaffold(), "update read me.md", {".quorvel/read me.md"}}}},
      {"nothing tracked yet", "?? .quorvel/\0"s, {}},
      {"skipped entries", "?? .quorvel/tasks/\0?? x\0 M src/a.cpp\0?? \".quorvel/tasks/t/\"\0"s, {}},
      {"all three, in order", "?? .quorvel/project.md\0?? .quorvel/backlog/i.md\0 M .quorvel/tasks/z/task.md\0 M .quorvel/tasks/a/task.md\0"s,
       {{ArtifactScope::task("a"), "update", {".quorvel/tasks/a"}},
        {ArtifactScope::task("z"), "update", {".quorvel/tasks/z"}},
        {ArtifactScope::backlog(), "create i", {".quorvel/backlog"}},
        {ArtifactScope::scaffold(), "update project.md", {".quorvel/project.md"}}}},
  };
  // The comparison includes order: tasks by name, then backlog, then scaffold. In the last row z
  // is listed before a, yet a's commit comes first.
  for (const auto& r : rows) EXPECT_EQ(classify_porcelain(r.porcelain), r.expected) << r.name;
}

class StragglerScan : public quorvel::testing::SyncRepoTest {};

TEST_F(StragglerScan, AsksGitAndFindsNothingOutsideTheStateDirectory) {
  // The fixture has committed everything, so a clean repository must give no commits.
  EXPECT_TRUE(classify_quorvel_stragglers(repo).empty());
  quorvel::testing::write_file(repo / ".quorvel/tasks/t1/task.md", "x\n");
  // Changed but outside .quorvel, so it must not appear in a commit. The session file below is
  // inside, but the fixture's .gitignore covers sessions/.
  quorvel::testing::write_file(repo / "README", "changed\n");
  quorvel::testing::write_file(repo / ".quorvel/sessions/S.json", "{}");  // ignored
  EXPECT_EQ(classify_quorvel_stragglers(repo),
            (std::vector<ArtifactCommit>{{ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}}}));
  // A folder that git cannot work in gives an empty list, so the caller sees the same as for a
  // clean repository.
  EXPECT_TRUE(classify_quorvel_stragglers(root.path() / "not-a-repo").empty());
}

TEST_F(StragglerScan, FilesWhoseNamesGitWouldQuoteAreFound) {
  // Left behind by the builder or an agent: a space and a letter beyond ASCII in their names.
  quorvel::testing::write_file(repo / ".quorvel/tasks/t2/mockup v2.html", "<p>\n");
  // The two bytes are the UTF-8 form of one accented letter. They must come back unchanged in both
  // message and path, because an escaped form would name a file that does not exist.
  quorvel::testing::write_file(repo / ".quorvel/caf\xC3\xA9.md", "notes\n");
  EXPECT_EQ(classify_quorvel_stragglers(repo),
            (std::vector<ArtifactCommit>{{ArtifactScope::task("t2"), "create", {".quorvel/tasks/t2"}},
                                         {ArtifactScope::scaffold(), "update caf\xC3\xA9.md", {".quorvel/caf\xC3\xA9.md"}}}));
}

}  // namespace
