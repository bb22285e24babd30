// Branch listing and the checked-out branch against real repositories.

#include "insight/git_helpers.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::sh;
using testing::TempDir;

// Runs one git command in the folder through the shell and returns its status, 0 for success. The
// quiet flag goes last so that it belongs to the subcommand; the arguments reach the shell
// unquoted.
int git(const fs::path& dir, const std::string& args) { return sh("cd " + quote(dir) + " && git " + args + " -q"); }

TEST(ListBranches, LocalAndOriginNamesOnceSortedByBytes) {
  TempDir dir;
  testing::init_git_repo(dir / "upstream");
  ASSERT_EQ(git(dir / "upstream", "branch feature/x"), 0);
  ASSERT_EQ(git(dir / "upstream", "branch Zed"), 0);
  ASSERT_EQ(sh("git clone -q " + quote(dir / "upstream") + " " + quote(dir / "clone")), 0);
  ASSERT_EQ(git(dir / "clone", "branch local-only"), 0);
  // The clone has main both as a local branch and under origin, yet it appears once, and the
  // remote's HEAD pointer adds no name. Byte order puts "Zed" before the lower-case names.
  EXPECT_EQ(list_branches(dir / "clone"), (std::vector<std::string>{"Zed", "feature/x", "local-only", "main"}));
  EXPECT_EQ(list_branches(dir / "upstream"), (std::vector<std::string>{"Zed", "feature/x", "main"}));
  fs::create_directories(dir / "plain");
  EXPECT_TRUE(list_branches(dir / "plain").empty());
}

TEST(HeadBranch, NamedBranchOrNone) {
  TempDir dir;
  testing::init_git_repo(dir / "repo");
  EXPECT_EQ(head_branch(dir / "repo"), "main");
  // A detached HEAD points at a commit, not a branch, so the answer is none, the same as for a
  // folder that isn't a repository.
  ASSERT_EQ(git(dir / "repo", "checkout --detach"), 0);
  EXPECT_EQ(head_branch(dir / "repo"), std::nullopt);
  fs::create_directories(dir / "plain");
  EXPECT_EQ(head_branch(dir / "plain"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::insight
