#include "workflow/artifact_commits.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "worktree/git_repo_fixture.hpp"

namespace {

using quorvel::testing::read_file;
using quorvel::testing::write_file;

class TaskMetadataCommit : public quorvel::testing::GitRepoTest {
 protected:
  std::filesystem::path state() const { return repo / ".quorvel/tasks/t1/state.json"; }
  void write_stage(const char* stage) { write_file(state(), std::string("{\n  \"stage\": \"") + stage + "\"\n}\n"); }
  void commit_stage(const char* stage, const char* message) {
    write_stage(stage);
    git_ok(repo, {"add", "--", ".quorvel/tasks/t1"});
    git_ok(repo, {"commit", "-q", "-m", message});
  }
};

// A task finished while the builder's merge or rebase has stopped on a conflict in its record: the
// record is neither marked resolved with git's markers nor committed into the operation.
TEST_F(TaskMetadataCommit, WaitsForAMergeOrRebaseTheBuilderStoppedHalfWay) {
  struct Row {
    const char* name;
    std::vector<std::string> stop;
    std::vector<std::string> abandon;
  };
  const Row rows[] = {
      {"merge", {"merge", "-q", "theirs"}, {"merge", "--abort"}},
      {"rebase", {"rebase", "-q", "theirs"}, {"rebase", "--abort"}},
  };
  commit_stage("scope", "t1");
  git_ok(repo, {"checkout", "-q", "-b", "theirs"});
  commit_stage("design", "theirs");
  git_ok(repo, {"checkout", "-q", "main"});
  commit_stage("review", "ours");
  for (const auto& r : rows) {
    EXPECT_NE(git_status(repo, r.stop), 0) << r.name;
    const std::string head = git_ok(repo, {"rev-parse", "HEAD"});
    const std::string left = read_file(state());
    ASSERT_NE(left.find("<<<<<<<"), std::string::npos) << r.name;

    quorvel::workflow::commit_task_artifacts(repo, "t1");
    EXPECT_EQ(git_ok(repo, {"rev-parse", "HEAD"}), head) << r.name;
    EXPECT_NE(git_ok(repo, {"ls-files", "--unmerged"}), "") << r.name;
    EXPECT_EQ(read_file(state()), left) << r.name;
    git_ok(repo, r.abandon);
  }

  // Between operations the task's folder is committed at once.
  write_stage("release");
  quorvel::workflow::commit_task_artifacts(repo, "t1");
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%s"}), "chore(t1): commit task metadata");
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--", ".quorvel/tasks/t1"}), "");
}

}  // namespace
