// Worktree-asset detection over fixture folders: which environment files count, how deep the
// walks go, the per-stack rules, and git's word on what is really ignored.

#include "scanner/worktree_assets.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace quorvel::scanner {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Sorted because the walk finds entries in whatever order the file system gives them, while the
// tests compare with a fixed list.
std::vector<std::string> env_assets(const fs::path& root) {
  std::vector<std::string> out;
  collect_env_assets(root, root, 0, out);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WorktreeAssets, EnvironmentFilesByNameAndDepth) {
  TempDir dir;
  // The names fall into three groups. An empty suffix (".env.") and ".envrc" do not count, nor do
  // the templates, whose endings are matched whatever their case (".env.Sample") and also after
  // another suffix (".env.local.template"). "a/b/c/.env" lies three folders down and is found,
  // while "a/b/c/d/.env" is one too deep. The last ones sit in folders that are not searched.
  for (const char* name : {".env", ".env.local", ".env.production", ".env.example", ".env.Sample", ".env.local.template",
                           ".env.", ".envrc", "apps/web/.env", "a/b/c/.env", "a/b/c/d/.env", "node_modules/x/.env",
                           ".hidden/.env", "build/.env.local"})
    write_file(dir / name, "K=V\n");
  // A folder whose name merely ends in ".env" must not be listed.
  fs::create_directories(dir / "dir.env");
  EXPECT_EQ(env_assets(dir.path()),
            (std::vector<std::string>{".env", ".env.local", ".env.production", "a/b/c/.env", "apps/web/.env"}));
}

TEST(WorktreeAssets, TheWalkIndexRecordsThreeNestedLevelsAndSkipsHiddenAndDependencyFolders) {
  TempDir dir;
  write_file(dir / "root.txt", "");
  write_file(dir / ".npmrc", "");
  write_file(dir / "a/b/c/deep.txt", "");
  write_file(dir / "a/b/c/d/deeper.txt", "");
  write_file(dir / "node_modules/pkg/index.js", "");
  write_file(dir / ".git/config", "");
  // This is a folder, not a file, so the extension check below shows that folder names feed the
  // set of extensions too.
  fs::create_directories(dir / "ios/App.xcodeproj");
  WalkIndex index;
  walk_index(dir.path(), dir.path(), 0, index);
  std::vector<std::string> files;
  for (const auto& f : index.files) files.push_back(f.relative_path);
  std::sort(files.begin(), files.end());
  // ".npmrc" is here and ".git/config" is not: a leading dot keeps the walk out of a folder but
  // does not hide a file.
  EXPECT_EQ(files, (std::vector<std::string>{".npmrc", "a/b/c/deep.txt", "root.txt"}));
  EXPECT_TRUE(index.names.contains("d")) << "a folder at depth 3 is named but not entered";
  EXPECT_FALSE(index.names.contains("deeper.txt"));
  EXPECT_FALSE(index.names.contains("index.js"));
  EXPECT_TRUE(index.extensions.contains("xcodeproj"));
  EXPECT_FALSE(index.extensions.contains("npmrc")) << "a name whose only dot comes first has no extension";
}

// Gives each test a fresh temporary folder that is already a git repository, since detection needs
// git to say what is ignored.
class WorktreeAssetsInRepo : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_git_repo(repo()); }
  const fs::path& repo() const { return dir_.path(); }
  void ignore(const std::string& lines) { write_file(repo() / ".gitignore", lines); }

  TempDir dir_;
};

TEST_F(WorktreeAssetsInRepo, StackRulesFindTheirFilesAndGitDecidesWhatStays) {
  write_file(repo() / "pyproject.toml", "");
  fs::create_directories(repo() / ".venv");
  write_file(repo() / "package.json", "{}");
  write_file(repo() / "app.json", "{}");  // React Native: ".npmrc" a second time
  write_file(repo() / ".npmrc", "");
  write_file(repo() / "packages/ui/.npmrc", "");
  write_file(repo() / "Gemfile", "");
  write_file(repo() / "config/master.key", "");
  write_file(repo() / "config/credentials/production.key", "");
  // The "*.key" pattern below ignores this file and "notes.key" as well, yet neither is expected.
  // Being ignored is not enough: a stack rule has to pick the file first.
  write_file(repo() / "config/credentials.key", "");
  write_file(repo() / "android/gradlew", "");
  write_file(repo() / "android/local.properties", "");
  fs::create_directories(repo() / "ios/App.xcodeproj");
  write_file(repo() / "ios/Debug.xcconfig", "");
  write_file(repo() / ".dev.vars", "");
  write_file(repo() / ".env", "");
  write_file(repo() / ".env.local", "");
  write_file(repo() / "notes.key", "");
  ignore(".venv/\n.npmrc\n*.key\nlocal.properties\n*.xcconfig\n.dev.vars\n.env*\n");
  // ".npmrc" must come out once although two stacks ask for it. The list is compared as returned,
  // without sorting here, so its order is part of what is checked.
  EXPECT_EQ(detect_worktree_assets(repo()),
            (std::vector<std::string>{".dev.vars", ".env", ".env.local", ".npmrc", ".venv", "android/local.properties",
                                      "config/credentials/production.key", "config/master.key", "ios/Debug.xcconfig",
                                      "packages/ui/.npmrc"}));
}

TEST_F(WorktreeAssetsInRepo, AFileGitDoesNotIgnoreIsDropped) {
  write_file(repo() / "requirements.txt", "");
  // Left out of .gitignore on purpose, so it drops out while the ignored ".env" stays.
  fs::create_directories(repo() / ".venv");
  write_file(repo() / ".env", "");
  ignore(".env\n");
  EXPECT_EQ(detect_worktree_assets(repo()), (std::vector<std::string>{".env"}));
}

TEST_F(WorktreeAssetsInRepo, APathThatLooksLikeAnOptionIsStillOnlyAPath) {
  write_file(repo() / "package.json", "{}");
  // A path that starts with a dash would be read as an option if it reached a git command line as
  // a plain argument.
  write_file(repo() / "-x/.npmrc", "");
  ignore(".npmrc\n");
  EXPECT_EQ(detect_worktree_assets(repo()), (std::vector<std::string>{"-x/.npmrc"}));
}

TEST(WorktreeAssets, AFolderThatIsNotARepositoryHasNone) {
  TempDir dir;
  // An environment file that would otherwise count, but without a repository nothing can be
  // confirmed as ignored, so the result is empty.
  write_file(dir / ".env", "");
  write_file(dir / "requirements.txt", "");
  fs::create_directories(dir / ".venv");
  EXPECT_TRUE(detect_worktree_assets(dir.path()).empty());
}

}  // namespace
}  // namespace quorvel::scanner
