#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "support/scoped_env.hpp"
#include "workflow/task_diff.hpp"
#include "workflow/worktree_task_fixture.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::write_file;

class TaskDiffTest : public quorvel::testing::WorktreeTaskFixture {
 protected:
  nlohmann::ordered_json diff(bool include) {
    auto answer = call("get_task_diff", {{"id", "task-1"}, {"includeWorkingTree", include}});
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(nlohmann::ordered_json{});
  }
  Result<std::vector<std::string>> lines(const std::string& path, IncludeWorkingTree include = IncludeWorkingTree::No) {
    return compute_task_file_lines(repo(), record_now(), path, include);
  }
  // A git first on PATH that makes the call whose arguments hold ` <waiter> ` wait (10 s at most,
  // then fail) until one holding ` <marker> ` has started, then runs the real git.
  quorvel::testing::ScopedEnv git_waiting(const std::string& waiter, const std::string& marker) {
    const fs::path bin = repo().parent_path() / "fakebin";
    const std::string mark = quorvel::testing::quote(bin / "started");
    write_file(bin / "git", "#!/bin/sh\ncase \" $* \" in\n"
                            "  *\" " + marker + " \"*) : >" + mark + " ;;\n"
                            "  *\" " + waiter + " \"*) i=0; while [ ! -e " + mark + " ] && [ $i -lt 100 ]; do sleep 0.1; "
                            "i=$((i+1)); done; [ -e " + mark + " ] || exit 1 ;;\n"
                            "esac\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return quorvel::testing::ScopedEnv("PATH", bin.string() + ":" + (path ? path : ""));
  }
};

TEST_F(TaskDiffTest, WithoutAWorktreeTheDiffIsEmpty) {
  make_task("implementation", nlohmann::json::array(), false);
  auto answer = call("get_task_diff", {{"id", "task-1"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"baseBranch":"","diffText":"","truncated":false})");
  auto files = call("get_task_diff_files", {{"id", "task-1"}});
  ASSERT_TRUE(files);
  EXPECT_EQ(files->dump(), R"({"baseBranch":"","files":[]})");
  auto missing = call("get_task_diff", {{"id", "nope"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Task directory not found: nope");
}

// A worktree folder removed by hand leaves its branch: the Changes tab and the change's size show
// what was committed there, not "no changes".
TEST_F(TaskDiffTest, AWorktreeFolderRemovedByHandLeavesTheBranchsCommittedChange) {
  make_task();
  commit_file(wt, "feature.txt", "feature\n", "task work");
  commit_file(repo(), "main-only.txt", "main\n", "main moves on");
  write_file(wt / "lost.txt", "never committed\n");
  fs::remove_all(wt);
  for (const bool include : {false, true}) {
    const auto answer = diff(include);
    EXPECT_EQ(answer["baseBranch"], "main");
    const std::string text = answer["diffText"];
    EXPECT_NE(text.find("diff --git a/feature.txt b/feature.txt"), std::string::npos) << include << text;
    EXPECT_EQ(text.find("main-only"), std::string::npos) << include;
    EXPECT_EQ(text.find("lost.txt"), std::string::npos) << include;
  }
  auto files = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", true}});
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ((*files)["files"].size(), 1u) << files->dump();
  EXPECT_EQ((*files)["files"][0]["path"], "feature.txt");
  auto stats = call("get_active_task_diff_stats", {{"id", "task-1"}});
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->dump(), R"({"filesChanged":1,"linesAdded":1,"linesRemoved":0})");

  // Without the branch either, there is no change left to show.
  git_ok(repo(), {"worktree", "prune"});
  git_ok(repo(), {"branch", "-D", "feature/task-1"});
  EXPECT_EQ(diff(true)["diffText"], "");
}

// Completion merges the task branch, so a worktree with another branch or a detached HEAD
// checked out by hand does not change what the Changes tab and the change's size show: the task
// branch's committed change, not what is checked out there.
TEST_F(TaskDiffTest, AWorktreeOffItsBranchShowsTheTaskBranchsChange) {
  for (const std::vector<std::string>& checkout :
       {std::vector<std::string>{"checkout", "-q", "-b", "elsewhere"}, std::vector<std::string>{"checkout", "-q", "--detach"}}) {
    make_task();
    commit_file(wt, "feature.txt", "feature\n", "task work");
    git_ok(wt, checkout);
    commit_file(wt, "off-branch.txt", "not merged\n", "work off the task branch");
    write_file(wt / "loose.txt", "untracked off the branch\n");
    for (const bool include : {false, true}) {
      const std::string text = diff(include)["diffText"];
      EXPECT_NE(text.find("diff --git a/feature.txt b/feature.txt"), std::string::npos) << checkout[2] << include << text;
      EXPECT_EQ(text.find("off-branch.txt"), std::string::npos) << checkout[2] << include;
      EXPECT_EQ(text.find("loose.txt"), std::string::npos) << checkout[2] << include;
    }
    auto files = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", true}});
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ((*files)["files"].size(), 1u) << checkout[2] << files->dump();
    EXPECT_EQ((*files)["files"][0]["path"], "feature.txt");
    auto stats = call("get_active_task_diff_stats", {{"id", "task-1"}});
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->dump(), R"({"filesChanged":1,"linesAdded":1,"linesRemoved":0})") << checkout[2];

    git_ok(repo(), {"worktree", "remove", "--force", wt.string()});
    git_ok(repo(), {"branch", "-D", "feature/task-1"});
    if (checkout[2] == "-b") git_ok(repo(), {"branch", "-D", "elsewhere"});
  }
}

// Every file the Changes tab lists can be expanded, with the text the task branch has, and the
// change's distance from base is the task branch's too, whatever is checked out in its worktree
// by hand or when its folder has gone.
TEST_F(TaskDiffTest, ListedFilesExpandAndStalenessCountsFromTheTaskBranchWhereverTheWorktreeIs) {
  const std::vector<std::vector<std::string>> checkouts = {
      {"checkout", "-q", "-b", "elsewhere", "main"}, {"checkout", "-q", "--detach", "main"}, {/* folder removed */}};
  int round = 0;
  for (const auto& checkout : checkouts) {
    const std::string name = checkout.empty() ? "removed" : checkout[2];
    SCOPED_TRACE(name);
    make_task();
    commit_file(wt, "feature.txt", "feature\nline two\n", "task work");
    commit_file(repo(), "main-" + std::to_string(++round) + ".txt", "main\n", "main moves on");
    if (checkout.empty()) {
      fs::remove_all(wt);
    } else {
      git_ok(wt, checkout);
      commit_file(wt, "feature.txt", "another branch's text\n", "work off the task branch");
    }
    auto files = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", true}});
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ((*files)["files"].size(), 1u) << files->dump();
    for (const bool include : {false, true}) {
      auto expanded = call("get_task_file_lines", {{"id", "task-1"}, {"path", "feature.txt"}, {"includeWorkingTree", include}});
      ASSERT_TRUE(expanded) << include << " " << expanded.error();
      EXPECT_EQ(expanded->dump(), R"({"lines":["feature","line two"]})") << include;
    }
    auto staleness = call("get_worktree_staleness", {{"id", "task-1"}});
    ASSERT_TRUE(staleness) << staleness.error();
    EXPECT_EQ((*staleness)["commitsBehind"], 1);
    EXPECT_EQ((*staleness)["commitsAhead"], 1);

    if (checkout.empty())
      git_ok(repo(), {"worktree", "prune"});
    else
      git_ok(repo(), {"worktree", "remove", "--force", wt.string()});
    git_ok(repo(), {"branch", "-D", "feature/task-1"});
    if (name == "-b") git_ok(repo(), {"branch", "-D", "elsewhere"});
  }
}

TEST_F(TaskDiffTest, CommittedWorkAndOptionallyTheWorkingTree) {
  make_task();
  commit_file(wt, "feature.txt", "feature\n", "task work");
  commit_file(repo(), "main-only.txt", "main\n", "main moves on");  // not the task's change
  write_file(wt / "a.txt", "uncommitted edit\n");
  write_file(wt / "new.txt", "untracked\n");
  write_file(wt / ".quorvel/tasks/task-1/notes.md", "state\n");

  const auto committed = diff(false);
  EXPECT_EQ(committed["baseBranch"], "main");
  const std::string text = committed["diffText"];
  EXPECT_NE(text.find("diff --git a/feature.txt b/feature.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("a.txt"), std::string::npos);
  EXPECT_EQ(text.find("main-only"), std::string::npos);
  EXPECT_EQ(text.find("new.txt"), std::string::npos);

  const std::string full = diff(true)["diffText"];
  const auto tracked = full.find("diff --git a/a.txt b/a.txt");
  const auto untracked = full.find("diff --git a/new.txt b/new.txt\nnew file mode");
  EXPECT_NE(full.find("feature.txt"), std::string::npos);
  ASSERT_NE(tracked, std::string::npos) << full;
  ASSERT_NE(untracked, std::string::npos) << full;
  EXPECT_LT(tracked, untracked);
  EXPECT_EQ(full.find(".quorvel"), std::string::npos);
}

// The page reads the files' names from the "a/" and "b/" sides of git's headers and shows the
// unchanged lines between hunks from the file itself: a builder's diff settings that drop or rename
// the sides, or show a converted text in place of the file's own, leave the text as the page reads it.
class TaskDiffUnderBuildersSettings : public TaskDiffTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(TaskDiffUnderBuildersSettings, HeadersAndLinesAreTheFilesOwn) {
  write_file(home_.path() / ".gitconfig", GetParam());
  make_task();
  commit_file(wt, ".gitattributes", "*.txt diff=shout\n", "attributes");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  write_file(wt / "a.txt", "a\nedited\n");
  write_file(wt / "new.txt", "untracked\n");
  for (const bool include : {false, true}) {
    const std::string text = diff(include)["diffText"];
    for (const char* expected : {"diff --git a/feature.txt b/feature.txt\n", "--- /dev/null\n+++ b/feature.txt\n", "+feature\n"})
      EXPECT_NE(text.find(expected), std::string::npos) << include << " " << expected << " in\n" << text;
    if (!include) continue;
    for (const char* expected : {"diff --git a/a.txt b/a.txt\n", "--- a/a.txt\n+++ b/a.txt\n", " a\n+edited\n",
                                 "diff --git a/new.txt b/new.txt\n", "+untracked\n"})
      EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(GlobalGitSetup, TaskDiffUnderBuildersSettings,
                         ::testing::Values("[diff]\n\tnoprefix = true\n", "[diff]\n\tmnemonicPrefix = true\n",
                                           "[diff \"shout\"]\n\ttextconv = tr a-z A-Z\n"));

TEST_F(TaskDiffTest, UntrackedFilesOfAnyNameShowAsNewFilesAndTheIndexIsLeftAlone) {
  make_task();
  // A name git quotes when it lists names one per line, a name that would be a pattern, a folder.
  write_file(wt / "caf\u00e9 notes.txt", "accent\n");
  write_file(wt / "a*.txt", "star\n");
  write_file(wt / "ab.txt", "plain\n");
  write_file(wt / "sub/deep.txt", "one\ntwo\n");
  write_file(wt / ".quorvel/tasks/task-1/notes.md", "state\n");

  const std::string full = diff(true)["diffText"];
  std::size_t new_files = 0;
  for (auto at = full.find("\nnew file mode"); at != std::string::npos; at = full.find("\nnew file mode", at + 1)) ++new_files;
  EXPECT_EQ(new_files, 4u) << full;
  for (const char* expected : {"+accent\n", "diff --git a/a*.txt b/a*.txt\nnew file mode", "+star\n",
                               "diff --git a/ab.txt b/ab.txt\nnew file mode", "--- /dev/null\n+++ b/sub/deep.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n"})
    EXPECT_NE(full.find(expected), std::string::npos) << expected << " in\n" << full;
  EXPECT_EQ(full.find(".quorvel"), std::string::npos);
  // Still untracked, nothing staged, no temporary index left behind.
  EXPECT_EQ(git_ok(wt, {"diff", "--cached", "--name-only"}), "");
  EXPECT_NE(git_ok(wt, {"status", "--porcelain"}).find("?? ab.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(git_ok(wt, {"rev-parse", "--absolute-git-dir"})) / "quorvel-untracked-index"));
}

// Each file of the list answer as "<kind> <old path> -> <path> +<added> -<deleted>", sorted.
std::vector<std::string> listed_files(const nlohmann::ordered_json& answer) {
  std::vector<std::string> out;
  for (const auto& f : answer["files"]) {
    out.push_back(f["changeKind"].get<std::string>() + " " + f["oldPath"].get<std::string>() + " -> " + f["path"].get<std::string>() +
                  " +" + std::to_string(f["additions"].get<int>()) + " -" + std::to_string(f["deletions"].get<int>()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A folder made a repository of its own with nothing checked out yet (a tool's `git init` in a
// new sub-project) cannot be added to an index: the other new files are still the task's change.
TEST_F(TaskDiffTest, AnEmptyRepositoryAmongTheUntrackedFilesLeavesTheOthersInTheChange) {
  make_task();
  write_file(wt / "new.txt", "fresh\n");
  write_file(wt / "sub/readme.md", "sub\n");
  git_ok(wt / "sub", {"init", "-q"});

  const std::string full = diff(true)["diffText"];
  EXPECT_NE(full.find("diff --git a/new.txt b/new.txt\nnew file mode"), std::string::npos) << full;
  EXPECT_NE(full.find("+fresh\n"), std::string::npos) << full;
  auto listed = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", true}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed_files(*listed), std::vector<std::string>{"added new.txt -> new.txt +1 -0"});
  EXPECT_EQ(git_ok(wt, {"diff", "--cached", "--name-only"}), "");
}

TEST_F(TaskDiffTest, HeadersNameFilesAsTheyAreAndQuoteOnlyWhatTheReaderMustUndo) {
  make_task();
  commit_file(wt, "my dir/a b.txt", "space\n", "a name with spaces");
  commit_file(wt, "caf\u00e9.txt", "accent\n", "a name beyond ASCII");
  commit_file(wt, "say \"hi\".txt", "quote\n", "a name with a quote");
  write_file(wt / "na\u00efve \"draft\".md", "untracked\n");

  const std::string full = diff(true)["diffText"];
  for (const char* header : {
           "diff --git a/my dir/a b.txt b/my dir/a b.txt\n",
           "diff --git a/caf\u00e9.txt b/caf\u00e9.txt\n",
           "diff --git \"a/say \\\"hi\\\".txt\" \"b/say \\\"hi\\\".txt\"\n",
           "diff --git \"a/na\u00efve \\\"draft\\\".md\" \"b/na\u00efve \\\"draft\\\".md\"\nnew file mode",
       })
    EXPECT_NE(full.find(header), std::string::npos) << header << " in\n" << full;
  EXPECT_EQ(full.find("\\303"), std::string::npos) << full;  // no octal escapes of UTF-8 bytes
}

TEST_F(TaskDiffTest, FileListGivesEachFilesNamesKindAndCountsWithoutTheText) {
  commit_file(repo(), "old.txt", "x\ny\n", "base file");
  make_task();
  commit_file(wt, "feature.txt", "one\ntwo\n", "task work");
  commit_file(wt, "logo.bin", std::string("\0\1\2", 3), "binary");
  git_ok(wt, {"mv", "a.txt", "say \"hi\"\nnow.txt"});
  git_ok(wt, {"commit", "-q", "-m", "rename to a name git quotes"});
  write_file(wt / "feature.txt", "one\n");
  fs::remove(wt / "old.txt");
  write_file(wt / "new\n\"odd\".txt", "1\n2\n3\n");
  write_file(wt / ".quorvel/tasks/task-1/notes.md", "state\n");

  auto files = [&](bool include) {
    auto answer = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", include}});
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["baseBranch"], "main");
    return listed_files(*answer);
  };
  EXPECT_EQ(files(false), (std::vector<std::string>{
                              "added feature.txt -> feature.txt +2 -0",
                              "binary logo.bin -> logo.bin +0 -0",
                              "renamed a.txt -> say \"hi\"\nnow.txt +0 -0",
                          }));
  EXPECT_EQ(files(true), (std::vector<std::string>{
                             "added feature.txt -> feature.txt +1 -0",
                             "added new\n\"odd\".txt -> new\n\"odd\".txt +3 -0",
                             "binary logo.bin -> logo.bin +0 -0",
                             "deleted old.txt -> old.txt +0 -2",
                             "renamed a.txt -> say \"hi\"\nnow.txt +0 -0",
                         }));
  // The text has the same odd name (quoted), and reading the list staged nothing.
  const std::string text = diff(true)["diffText"];
  EXPECT_NE(text.find("diff --git \"a/new\\n\\\"odd\\\".txt\""), std::string::npos) << text;
  EXPECT_EQ(git_ok(wt, {"diff", "--cached", "--name-only"}), "");
}

// A git on PATH whose diff of the tracked change waits for the untracked files to be listed: read
// one after the other, the diff would wait its 10 s out and fail, leaving the list empty.
TEST_F(TaskDiffTest, UntrackedFilesAreReadWhileTheTrackedChangeIs) {
  make_task();
  write_file(wt / "a.txt", "edited\n");
  write_file(wt / "new.txt", "one\n");
  const auto fake = git_waiting("--find-renames", "--others");

  auto answer = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(listed_files(*answer), (std::vector<std::string>{"added new.txt -> new.txt +1 -0", "modified a.txt -> a.txt +1 -1"}));
}

// A git on PATH that tells which branch the worktree holds only once the change is being read, and
// before that answers as for a detached HEAD: asked first, the worktree would seem off its branch
// and the uncommitted work would be left out of the list and the text.
TEST_F(TaskDiffTest, TheWorktreesBranchIsAskedWhileItsChangeIsRead) {
  make_task();
  commit_file(wt, "feature.txt", "feature\n", "task work");
  write_file(wt / "a.txt", "edited\n");
  const auto fake = git_waiting("symbolic-ref", "--find-renames");

  auto answer = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(listed_files(*answer), (std::vector<std::string>{"added feature.txt -> feature.txt +1 -0", "modified a.txt -> a.txt +1 -1"}));
  const std::string text = diff(true)["diffText"];
  EXPECT_NE(text.find("diff --git a/a.txt b/a.txt"), std::string::npos) << text;
}

// Where the base branch and the task branch have merged each other, they have two merge bases: the
// working tree's change is then read against the one `git merge-base` names, as with one.
TEST_F(TaskDiffTest, TwoMergeBasesGiveTheChangeSinceTheOneGitNames) {
  make_task();
  commit_file(repo(), "main-1.txt", "main\n", "main one");
  commit_file(wt, "task-1.txt", "task\n", "task one");
  const std::string main_one = git_ok(repo(), {"rev-parse", "HEAD"});
  const std::string task_one = git_ok(wt, {"rev-parse", "HEAD"});
  git_ok(repo(), {"merge", "-q", "--no-edit", task_one});
  git_ok(wt, {"merge", "-q", "--no-edit", main_one});
  commit_file(repo(), "main-2.txt", "main\n", "main two");
  commit_file(wt, "task-2.txt", "task\n", "task two");
  write_file(wt / "task-2.txt", "task\nedited\n");
  write_file(wt / "new.txt", "new\n");
  ASSERT_NE(git_ok(wt, {"merge-base", "--all", "main", "HEAD"}).find('\n'), std::string::npos);

  const std::string named = git_ok(wt, {"merge-base", "main", "HEAD"});
  auto raw = worktree::git(wt, {"diff", "--raw", "--numstat", "-z", "--find-renames", named, "--", ".", ":(exclude).quorvel"});
  ASSERT_TRUE(raw && raw->success());
  TaskDiffFiles since_named{"main", parse_diff_files(raw->out)};
  since_named.files.push_back(TaskDiffFile{"new.txt", "new.txt", "added", 1, 0});
  const std::vector<std::string> expected = listed_files(to_json(since_named));
  ASSERT_NE(std::find(expected.begin(), expected.end(), "added task-2.txt -> task-2.txt +2 -0"), expected.end());
  auto answer = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(listed_files(*answer), expected);
  const std::string text = diff(true)["diffText"];
  EXPECT_NE(text.find("diff --git a/task-2.txt b/task-2.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("diff --git a/new.txt b/new.txt"), std::string::npos) << text;
}

TEST(TaskDiffFiles, ReadsRawAndCountsOfTrackedThenUntrackedRuns) {
  using namespace std::string_literals;
  // Two runs back to back, as the working-tree answer joins them; a name may start with ':'.
  const std::string out = ":100644 100644 aaa bbb M\0:colon.txt\0:100644 100644 ccc ddd R090\0from.txt\0to.txt\0"
                          "3\t1\t:colon.txt\0" "2\t0\t\0from.txt\0to.txt\0"s
                          ":000000 100644 000 eee A\0img.png\0-\t-\timg.png\0"s;
  const auto files = parse_diff_files(out);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{files[0].path, files[0].change_kind, files[1].old_path, files[1].path, files[1].change_kind,
                                      files[2].path, files[2].change_kind}),
            (std::vector<std::string>{":colon.txt", "modified", "from.txt", "to.txt", "renamed", "img.png", "binary"}));
  EXPECT_EQ((std::vector<std::uint32_t>{files[0].additions, files[0].deletions, files[1].additions, files[1].deletions, files[2].additions}),
            (std::vector<std::uint32_t>{3, 1, 2, 0, 0}));
  EXPECT_TRUE(parse_diff_files("").empty());
}

TEST(TaskDiffTruncation, CutsBeforeTheLastWholeSection) {
  const std::string section = "diff --git a/f b/f\n" + std::string(999'981, 'x') + "\n";  // 1,000,001 bytes
  TaskDiff many{"main", {}, false};
  while (many.diff_text.size() < 9'000'000) many.diff_text += section;
  truncate_task_diff(many);
  EXPECT_TRUE(many.truncated);
  EXPECT_EQ(many.diff_text.size(), 8 * section.size() - 1);  // the newline before the next header goes

  TaskDiff one{"main", "diff --git a/f b/f\n" + std::string(8'388'588, 'y') + "é" + std::string(100, 'z'), false};
  truncate_task_diff(one);
  EXPECT_TRUE(one.truncated);
  EXPECT_EQ(one.diff_text.size(), 8'388'607u);  // stops before the two-byte character that straddles the limit

  TaskDiff exact{"main", std::string(kTaskDiffLimit, 'x'), false};
  truncate_task_diff(exact);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.diff_text.size(), kTaskDiffLimit);
}

// A collaborator's file whose name is not UTF-8 (Latin-1 bytes) is listed with a replacement
// character, and the name the list gives opens that very file, committed or in the working tree,
// also below a folder whose name is not UTF-8. Two names the list shows alike open neither.
TEST_F(TaskDiffTest, NamesThatAreNotUtf8AreListedAndOpenTheirOwnFile) {
  make_task();
  commit_file(wt, "caf\xe9.txt", "committed\n", "a Latin-1 name");
  commit_file(wt, "d\xe9p/inner.txt", "inside\n", "a Latin-1 folder");
  commit_file(wt, "x\xe8.txt", "grave\n", "one of two names shown alike");
  commit_file(wt, "x\xe9.txt", "acute\n", "the other");
  write_file(wt / "new\xe0.md", "untracked\n");

  auto listed = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", true}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed_files(*listed), (std::vector<std::string>{
                                       "added caf\uFFFD.txt -> caf\uFFFD.txt +1 -0",
                                       "added d\uFFFDp/inner.txt -> d\uFFFDp/inner.txt +1 -0",
                                       "added new\uFFFD.md -> new\uFFFD.md +1 -0",
                                       "added x\uFFFD.txt -> x\uFFFD.txt +1 -0",
                                       "added x\uFFFD.txt -> x\uFFFD.txt +1 -0",
                                   }));
  const std::pair<const char*, const char*> opened[] = {
      {"caf\uFFFD.txt", "committed"}, {"d\uFFFDp/inner.txt", "inside"}, {"new\uFFFD.md", "untracked"}};
  for (const bool include : {false, true}) {
    for (const auto& [path, text] : opened) {
      if (!include && std::string_view(path).starts_with("new")) continue;  // not committed
      auto answer = call("get_task_file_lines", {{"id", "task-1"}, {"path", path}, {"includeWorkingTree", include}});
      ASSERT_TRUE(answer) << path << " " << include << ": " << answer.error();
      EXPECT_EQ((*answer)["lines"], nlohmann::ordered_json::array({text})) << path << " " << include;
    }
    auto alike = call("get_task_file_lines", {{"id", "task-1"}, {"path", "x\uFFFD.txt"}, {"includeWorkingTree", include}});
    EXPECT_FALSE(alike) << include << " " << (alike ? alike->dump() : "");
  }
}

// Names that git quotes, or that would read as an option, open their own file from the list.
TEST_F(TaskDiffTest, OddNamesFromTheListOpenTheirOwnFile) {
  make_task();
  const std::vector<std::string> names = {"-dash.txt", "tab\there.txt", "new\nline.txt", "back\\slash \"q\".txt", " spaced .txt"};
  // Each file holds its place in the list of names.
  for (std::size_t i = 0; i < names.size(); ++i) commit_file(wt, names[i], std::to_string(i) + "\n", "an odd name");
  auto listed = call("get_task_diff_files", {{"id", "task-1"}, {"includeWorkingTree", false}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["files"].size(), names.size()) << listed->dump();
  for (const auto& file : (*listed)["files"]) {
    const std::string path = file["path"];
    const auto at = std::find(names.begin(), names.end(), path);
    ASSERT_NE(at, names.end()) << path;
    for (const bool include : {false, true}) {
      auto answer = call("get_task_file_lines", {{"id", "task-1"}, {"path", path}, {"includeWorkingTree", include}});
      ASSERT_TRUE(answer) << path << " " << include << ": " << answer.error();
      EXPECT_EQ((*answer)["lines"], nlohmann::ordered_json::array({std::to_string(at - names.begin())})) << path << " " << include;
    }
  }
}

TEST_F(TaskDiffTest, FileViewRefusals) {
  make_task();
  fs::create_symlink("/etc", wt / "outside");
  const std::pair<const char*, const char*> refused[] = {
      {"", "Path must not be empty"},
      {"../secret", "Invalid path: directory traversal not allowed"},
      {"a..b.txt", "Invalid path: directory traversal not allowed"},
      {".quorvel", "Path not available for expansion"},
      {".quorvel/tasks/x", "Path not available for expansion"},
      {"./.quorvel/config.yaml", "Path not available for expansion"},
      {"/etc/passwd", "Invalid path: directory traversal not allowed"},
      {"outside/passwd", "Invalid path: directory traversal not allowed"},
      {"missing.txt", "File not found at HEAD: missing.txt"},
  };
  for (const auto& [path, error] : refused) {
    auto got = lines(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), error) << path;
  }
  auto none = compute_task_file_lines(repo(), tasks::StateJson{}, "a.txt", IncludeWorkingTree::No);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Task has no worktree");
}

TEST_F(TaskDiffTest, FileViewLimitsAndSources) {
  make_task();
  write_file(wt / "max.txt", std::string(kTaskFileViewLimit, 'a'));
  write_file(wt / "over.txt", std::string(kTaskFileViewLimit + 1, 'a'));
  std::string late_nul(9'000, 'a');
  late_nul += '\0';
  std::string early_nul(200, 'a');
  early_nul[100] = '\0';
  write_file(wt / "late.txt", late_nul);
  write_file(wt / "early.txt", early_nul);
  write_file(wt / "lines.txt", "one\r\ntwo\n\nfour\n");
  for (const char* f : {"max.txt", "over.txt", "late.txt", "early.txt", "lines.txt"}) git_ok(wt, {"add", f});
  git_ok(wt, {"commit", "-q", "-m", "files"});

  for (auto include : {IncludeWorkingTree::No, IncludeWorkingTree::Yes}) {
    EXPECT_TRUE(lines("max.txt", include));
    EXPECT_EQ(lines("over.txt", include).error(), "File too large to expand (exceeds 2 MB limit)");
    EXPECT_TRUE(lines("late.txt", include));
    EXPECT_EQ(lines("early.txt", include).error(), "Binary file — cannot expand");
    EXPECT_EQ(*lines("lines.txt", include), (std::vector<std::string>{"one\r", "two", "", "four"}));
  }
  fs::remove(wt / "lines.txt");
  EXPECT_TRUE(lines("lines.txt", IncludeWorkingTree::No));
  EXPECT_EQ(lines("lines.txt", IncludeWorkingTree::Yes).error(), "File not found: lines.txt");

  auto answer = call("get_task_file_lines", {{"id", "task-1"}, {"path", "a.txt"}, {"includeWorkingTree", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"lines":["a"]})");
}

}  // namespace
}  // namespace quorvel::workflow
