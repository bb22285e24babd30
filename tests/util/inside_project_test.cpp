#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"

namespace quorvel::util {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

class InsideProject : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo() / ".quorvel");
    fs::create_directories(outside());
  }
  fs::path repo() const { return root_.path() / "repo"; }
  fs::path outside() const { return root_.path() / "elsewhere"; }
  TempDir root_;
};

TEST_F(InsideProject, WritesBelowQuorvelStayInside) {
  fs::create_directories(repo() / ".quorvel/tasks/t1");
  EXPECT_TRUE(check_quorvel_write(repo() / ".quorvel/tasks/t1/state.json"));
  EXPECT_TRUE(check_quorvel_write(repo() / ".quorvel/tasks/new/task.md"));  // missing folders as written
  EXPECT_TRUE(check_quorvel_write(repo() / "src/main.c"));                   // not below .quorvel/: not ours

  // A folder below .quorvel/ linked out of the project.
  fs::create_directory_symlink(outside(), repo() / ".quorvel/backlog");
  auto refused = check_quorvel_write(repo() / ".quorvel/backlog/item.md");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to write " + (repo() / ".quorvel/backlog/item.md").string() +
                                 ": it leads outside the project (" + fs::canonical(outside()).string() + ")");
  // ".." cannot walk out either.
  EXPECT_FALSE(check_quorvel_write(repo() / ".quorvel/tasks/../../../elsewhere/x"));

  // The file itself being a link is fine: an atomic write replaces the link, not its target.
  write_file(outside() / "target.txt", "keep");
  fs::create_symlink(outside() / "target.txt", repo() / ".quorvel/tasks/t1/task.md");
  EXPECT_TRUE(check_quorvel_write(repo() / ".quorvel/tasks/t1/task.md"));
  ASSERT_TRUE(atomic_write_text(repo() / ".quorvel/tasks/t1/task.md", "new"));
  EXPECT_EQ(read_file(outside() / "target.txt"), "keep");
}

TEST_F(InsideProject, AQuorvelFolderLinkedOutOfTheProjectIsRefusedButAWorktreesLinkIsNot) {
  // A worktree's own .quorvel points at the main project's: allowed.
  const fs::path worktree = repo() / ".quorvel-worktrees/task-a";
  fs::create_directories(worktree);
  fs::create_directories(repo() / ".quorvel/tasks/task-a");
  fs::create_directory_symlink(repo() / ".quorvel", worktree / ".quorvel");
  EXPECT_TRUE(check_quorvel_write(worktree / ".quorvel/tasks/task-a/state.json"));
  ASSERT_TRUE(atomic_write_text(worktree / ".quorvel/tasks/task-a/state.json", "{}"));
  EXPECT_EQ(read_file(repo() / ".quorvel/tasks/task-a/state.json"), "{}");

  // Another project whose .quorvel leads anywhere else: refused, nothing written there.
  const fs::path other = root_.path() / "other";
  fs::create_directories(other);
  fs::create_directory_symlink(outside(), other / ".quorvel");
  auto written = atomic_write(other / ".quorvel/config.yaml", "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().cause.starts_with("Refusing to write ")) << written.error().cause;
  EXPECT_TRUE(fs::is_empty(outside()));
}

// A collaborator can commit a task's files as links; reading one must not expose a file elsewhere.
TEST_F(InsideProject, ReadsBelowQuorvelFollowOnlyLinksThatStayInTheProject) {
  const fs::path task = repo() / ".quorvel/tasks/task-a";
  fs::create_directories(task);
  write_file(outside() / "secret.txt", "secret");
  write_file(repo() / "docs/brief.md", "brief");
  fs::create_symlink(outside() / "secret.txt", task / "task.md");
  fs::create_symlink(repo() / "docs/brief.md", task / "notes.md");
  fs::create_symlink("../../../../elsewhere/secret.txt", task / "relative.md");
  fs::create_symlink(outside() / "secret.txt", repo() / "readme-link.md");

  auto refused = read_text_file(task / "task.md");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to read " + (task / "task.md").string() + ": it leads outside the project (" +
                                 fs::canonical(outside() / "secret.txt").string() + ")");
  EXPECT_FALSE(read_text_file(task / "relative.md"));
  EXPECT_EQ(read_text_file(task / "notes.md").value_or(""), "brief");  // a link within the project
  EXPECT_EQ(read_text_file(repo() / "readme-link.md").value_or(""), "secret");  // not below .quorvel/
  // A worktree's own .quorvel is a link into the main project: its files read normally.
  const fs::path worktree = repo() / ".quorvel-worktrees/task-a";
  fs::create_directories(worktree);
  fs::create_directory_symlink(repo() / ".quorvel", worktree / ".quorvel");
  EXPECT_EQ(read_text_file(worktree / ".quorvel/tasks/task-a/notes.md").value_or(""), "brief");
  EXPECT_FALSE(read_text_file(worktree / ".quorvel/tasks/task-a/task.md"));
}

// The checker for many task files answers as check_quorvel_read does for each of them, links or not.
TEST_F(InsideProject, TheCheckForManyReadsAnswersAsTheSingleCheck) {
  const fs::path tasks = repo() / ".quorvel/tasks";
  fs::create_directories(tasks / "plain");
  write_file(tasks / "plain/task.md", "x");
  write_file(outside() / "secret.txt", "secret");
  write_file(outside() / "task-out/task.md", "x");
  write_file(repo() / "docs/brief.md", "brief");
  fs::create_directories(tasks / "links");
  fs::create_symlink(outside() / "secret.txt", tasks / "links/task.md");
  fs::create_symlink(repo() / "docs/brief.md", tasks / "links/notes.md");
  fs::create_symlink("../../../../elsewhere/secret.txt", tasks / "links/relative.md");
  fs::create_directory_symlink(outside() / "task-out", tasks / "dir-out");
  fs::create_directory_symlink(tasks / "plain", tasks / "dir-in");
  write_file(tasks / "top.md", "x");
  fs::create_symlink(outside() / "secret.txt", tasks / "top-link.md");
  write_file(tasks / "plain/deeper/file.md", "x");
  fs::create_symlink(outside() / "secret.txt", tasks / "plain/deeper/link.md");

  struct Read {
    fs::path file;
    bool allowed;
  };
  const Read reads[] = {
      {tasks / "plain/task.md", true},      {tasks / "plain/missing.json", true}, {tasks / "missing/task.md", true},
      {tasks / "links/task.md", false},     {tasks / "links/notes.md", true},     {tasks / "links/relative.md", false},
      {tasks / "dir-out/task.md", false},   {tasks / "dir-in/task.md", true},     {tasks / "plain/../dir-out/task.md", false},
      {repo() / ".quorvel/config.yaml", true},
      {tasks / "top.md", true},             {tasks / "top-link.md", false},       {tasks / "plain/deeper/file.md", true},
      {tasks / "plain/deeper/link.md", false}, {tasks / "dir-out/deeper/x.md", false}, {tasks, true},
  };
  for (const fs::path& folder : {tasks, fs::path(tasks.string() + "/"), repo() / "docs"}) {
    const QuorvelReadCheck check(folder);
    for (const Read& read : reads) {
      SCOPED_TRACE(folder.string() + " " + read.file.string());
      const Status single = check_quorvel_read(read.file);
      const Status many = check(read.file);
      EXPECT_EQ(bool(single), read.allowed);
      EXPECT_EQ(bool(many), read.allowed);
      if (!single && !many) {
        EXPECT_EQ(many.error(), single.error());
      }
    }
  }
}

// Every read of a file goes through the one check: a reader cannot forget it, and each refusal is
// reported (the program logs it) so a skipped file is never skipped silently.
TEST_F(InsideProject, EveryFileReadBelowQuorvelIsCheckedAndEachRefusalReported) {
  write_file(outside() / "secret.txt", "secret");
  fs::create_directories(repo() / ".quorvel/memory");
  fs::create_symlink(outside() / "secret.txt", repo() / ".quorvel/memory/entries.jsonl");
  fs::create_directory_symlink(outside(), repo() / ".quorvel/chats");
  static std::vector<std::string> reported;
  reported.clear();
  set_refused_read_observer([](const std::string& error) { reported.push_back(error); });
  const fs::path entries = repo() / ".quorvel/memory/entries.jsonl";
  EXPECT_FALSE(read_file_bytes(entries));
  EXPECT_FALSE(read_text_file(entries));
  EXPECT_FALSE(read_text_file(repo() / ".quorvel/chats/secret.txt"));
  EXPECT_FALSE(read_file_bytes(repo() / ".quorvel/memory/../chats/secret.txt"));
  EXPECT_FALSE(read_text_file(entries, QuorvelReadCheck(repo() / ".quorvel/memory")));
  set_refused_read_observer(nullptr);
  ASSERT_EQ(reported.size(), 5u);
  EXPECT_EQ(reported[0], "Refusing to read " + entries.string() + ": it leads outside the project (" +
                             fs::canonical(outside() / "secret.txt").string() + ")");
  EXPECT_EQ(read_text_file(entries).error(), reported[0]);
  EXPECT_EQ(reported.size(), 5u);  // no observer: nothing more told
  // Outside any `.quorvel/` a link is the project's own business.
  fs::create_symlink(outside() / "secret.txt", repo() / "notes.txt");
  EXPECT_EQ(read_text_file(repo() / "notes.txt").value_or(""), "secret");
}

TEST_F(InsideProject, CheckWriteInsideResolvesTheWholePath) {
  fs::create_directories(repo() / ".claude");
  EXPECT_TRUE(check_write_inside(repo() / ".claude/settings.json", repo()));
  write_file(outside() / "secrets.json", "{}");
  fs::create_symlink(outside() / "secrets.json", repo() / ".claude/settings.json");
  EXPECT_FALSE(check_write_inside(repo() / ".claude/settings.json", repo()));
  EXPECT_TRUE(resolves_inside(repo(), repo()));
  EXPECT_FALSE(resolves_inside(root_.path() / "repository", repo()));  // a longer name is not inside
}

}  // namespace
}  // namespace quorvel::util
