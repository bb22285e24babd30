#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "worktree/create_worktree.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/paths.hpp"
#include "worktree/remove_worktree.hpp"

// A clone can carry links that git would check out anywhere on the builder's disk:
// `.quorvel-worktrees` itself, one task's folder below a real `.quorvel-worktrees`, `.gitignore`.
// Whatever they lead to outside the project is never created, deleted, taken for a worktree or
// read into a commit.

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

// Every entry below `dir`, links not followed: its kind, and a file's content or a link's target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink())
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = "file " + read_file(it->path());
  }
  return out;
}

enum class Layout {
  RootLeadsOut,             // .quorvel-worktrees -> outside/
  RootLeadsToOtherProject,  // .quorvel-worktrees -> outside/.quorvel-worktrees (another project's)
  RootIsTheRepository,      // .quorvel-worktrees -> .
  TaskLeadsOut,             // .quorvel-worktrees/<id> -> outside/empty, the root a real folder
  GitignoreLeadsOut,        // .gitignore -> outside/ignore
};
enum class Action { Create, Remove, Recorded, RecordedWithoutRepository };

struct LinkCase {
  const char* name;
  Layout layout;
  Action action;
  const char* id;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class OutsideLinks : public quorvel::testing::GitRepoTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  fs::path outside = root.path() / "outside";
  fs::path worktrees = repo / ".quorvel-worktrees";
};

const LinkCase kLinkCases[] = {
    {"RemoveThroughLinkedRoot", Layout::RootLeadsOut, Action::Remove, "task-x"},
    {"CreateThroughLinkedRoot", Layout::RootLeadsOut, Action::Create, "task-new"},
    {"RecordedPathThroughLinkedRoot", Layout::RootLeadsOut, Action::Recorded, "task-x"},
    {"RecordedPathIntoAnotherProjectsWorktrees", Layout::RootLeadsToOtherProject, Action::RecordedWithoutRepository,
     "task-x"},
    {"CreateWithRootLinkedToTheRepositoryItself", Layout::RootIsTheRepository, Action::Create, "task-new"},
    {"CreateThroughLinkedTaskFolder", Layout::TaskLeadsOut, Action::Create, "task-x"},
    {"GitignoreLinkedOut", Layout::GitignoreLeadsOut, Action::Create, "task-new"},
};

TEST_P(OutsideLinks, NothingOutsideIsTouchedOrTakenForAWorktree) {
  const LinkCase& c = GetParam();
  write_file(outside / "keep.txt", "precious\n");
  write_file(outside / "task-x/precious.txt", "precious\n");
  write_file(outside / ".quorvel-worktrees/task-x/precious.txt", "precious\n");
  write_file(outside / "ignore", "secret-name\n");
  fs::create_directories(outside / "empty");
  git_ok(repo, {"branch", std::string("feature/") + c.id});

  // What the refusal names: the link, and where it resolves.
  fs::path link;
  fs::path leads_to;
  switch (c.layout) {
    case Layout::RootLeadsOut:
      fs::create_directory_symlink(outside, worktrees);
      link = worktrees;
      leads_to = outside;
      break;
    case Layout::RootLeadsToOtherProject:
      fs::create_directory_symlink(outside / ".quorvel-worktrees", worktrees);
      link = worktrees;
      leads_to = outside / ".quorvel-worktrees";
      break;
    case Layout::RootIsTheRepository:
      fs::create_directory_symlink(".", worktrees);
      link = worktrees;
      leads_to = repo;
      break;
    case Layout::TaskLeadsOut:
      fs::create_directories(worktrees);
      fs::create_directory_symlink(outside / "empty", worktrees / c.id);
      link = worktrees / c.id;
      leads_to = outside / "empty";
      break;
    case Layout::GitignoreLeadsOut:
      fs::create_symlink(outside / "ignore", repo / ".gitignore");
      break;
  }
  const auto before = snapshot(outside);
  const std::string refusal = "Refusing to write " + link.string() + ": it leads outside the project (" +
                              (leads_to.empty() ? std::string() : fs::canonical(leads_to).string()) + ")";
  const fs::path recorded = worktrees / c.id;

  switch (c.action) {
    case Action::Create: {
      ::testing::internal::CaptureStderr();
      auto created = create_worktree(repo, c.id, "main");
      const std::string warnings = ::testing::internal::GetCapturedStderr();
      if (c.layout == Layout::GitignoreLeadsOut) {
        // The link is neither read nor replaced; the worktrees are still kept out of the checkout.
        ASSERT_TRUE(created) << created.error();
        EXPECT_TRUE(fs::is_symlink(repo / ".gitignore"));
        EXPECT_EQ(fs::read_symlink(repo / ".gitignore"), outside / "ignore");
        EXPECT_NE(warnings.find("Refusing to write " + (repo / ".gitignore").string()), std::string::npos) << warnings;
        EXPECT_EQ(git_status(repo, {"check-ignore", "-q", ".quorvel-worktrees"}), 0);
        EXPECT_TRUE(fs::is_directory(recorded / ".git") || fs::is_regular_file(recorded / ".git"));
      } else {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), refusal);
        EXPECT_FALSE(fs::exists(repo / ".gitignore"));  // refused before anything was written
        EXPECT_FALSE(fs::exists(fs::symlink_status(repo / c.id)));
      }
      break;
    }
    case Action::Remove: {
      auto removed = remove_worktree(repo, c.id, DeleteBranch::Yes);
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error(), refusal);
      EXPECT_EQ(git_status(repo, {"rev-parse", "--verify", "-q", std::string("refs/heads/feature/") + c.id}), 0);
      break;
    }
    case Action::Recorded:
      EXPECT_EQ(recorded_worktree_path(repo, recorded.string()), std::nullopt);
      EXPECT_EQ(recorded_worktree_path(repo, fs::canonical(recorded).string()), std::nullopt);
      break;
    case Action::RecordedWithoutRepository:
      EXPECT_EQ(recorded_worktree_path(recorded.string()), std::nullopt);
      EXPECT_EQ(recorded_worktree_path(repo, recorded.string()), std::nullopt);
      break;
  }
  EXPECT_EQ(snapshot(outside), before);
  EXPECT_EQ(read_file(outside / "ignore"), "secret-name\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutsideLinks, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Links that stay inside the project are followed as before: worktrees live where the root leads,
// and a linked `.gitignore` stays the link it was.
TEST_F(OutsideLinks, LinksWithinTheProjectStillWork) {
  write_file(repo / "config/ignore", "build/\n");
  fs::create_symlink("config/ignore", repo / ".gitignore");
  fs::create_directories(repo / "store");
  fs::create_directory_symlink("store", worktrees);
  git_ok(repo, {"add", "--", ".gitignore", "config/ignore"});
  git_ok(repo, {"commit", "-q", "-m", "linked ignore file"});

  auto created = create_worktree(repo, "task-y", "main");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::exists(repo / "store/task-y/config/ignore"));
  // git reads no `.gitignore` through a link: the line goes to the clone's own excludes.
  EXPECT_TRUE(fs::is_symlink(repo / ".gitignore"));
  EXPECT_EQ(read_file(repo / "config/ignore"), "build/\n");
  EXPECT_EQ(git_status(repo, {"check-ignore", "-q", ".quorvel-worktrees"}), 0);
  EXPECT_EQ(recorded_worktree_path(repo, created->path.string()), fs::canonical(repo / "store/task-y"));

  ASSERT_TRUE(remove_worktree(repo, "task-y", DeleteBranch::Yes));
  EXPECT_FALSE(fs::exists(repo / "store/task-y"));
  EXPECT_TRUE(fs::is_directory(repo / "store"));
}

}  // namespace
}  // namespace quorvel::worktree
