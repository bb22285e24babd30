/*
 * Runs the repository scan on small temporary folders and checks the facts it reports: languages,
 * frameworks, test runner, run command, CI, assistant files and git state. Each test plants marker
 * files, or drives the real git program, and then scans the folder. Tests of the full scan replace
 * the home directory first, because the MCP server list comes from a file there. The run command
 * is also tested through its own function, which must agree with the full scan.
 */
#include "scanner/scanner.hpp"

#include <gtest/gtest.h>

#include "support/builder_locale.hpp"
#include "support/fixtures.hpp"

namespace quorvel::scanner {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(Scanner, RefusesAPathThatIsNotADirectory) {
  TempDir dir;
  write_file(dir / "file", "x");
  // Both cases give the same message: a plain file is treated like a path that does not exist.
  for (auto p : {dir / "file", dir / "missing"}) {
    auto r = scan_repo_at_path(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Path is not a directory: " + p.string());
  }
}

TEST(Scanner, EmptyFolderHasOnlyAbsentFacts) {
  testing::ScopedHome home;
  TempDir dir;
  auto r = scan_repo_at_path(dir.path());
  ASSERT_TRUE(r);
  auto j = r->to_json();
  // Comparing the dumped text of an ordered object pins the key order as well as the values, and
  // shows that absent facts are written as null, false, zero or an empty array instead of being
  // left out. hasClaude is copied from the result, so its value is not checked here.
  EXPECT_EQ(j.dump(), nlohmann::ordered_json({{"path", dir.path().string()},
                                              {"hasQuorvel", false},
                                              {"hasClaude", r->has_claude},
                                              {"taskCount", 0},
                                              {"languages", nlohmann::json::array()},
                                              {"frameworks", nlohmann::json::array()},
                                              {"testRunner", nullptr},
                                              {"runCommand", nullptr},
                                              {"ciCd", nullptr},
                                              {"hasClaudeMd", false},
                                              {"hasClaudeSkills", false},
                                              {"mcpServers", nlohmann::json::array()},
                                              {"gitBranch", nullptr},
                                              {"gitDirty", false},
                                              {"gitRemoteUrl", nullptr}})
                          .dump());
}

TEST(Scanner, DetectsStackFactsInRuleOrder) {
  testing::ScopedHome home;
  TempDir dir;
  // Order within the file must not decide: "start" stands before "dev" and jest before vitest, yet
  // "dev" and vitest are expected. The typescript dependency makes the language typescript in
  // place of javascript.
  write_file(dir / "package.json",
             R"({"scripts":{"start":"x","dev":"y"},"dependencies":{"react":"1"},"devDependencies":{"jest":"1","vitest":"1","typescript":"5"}})");
  write_file(dir / "Cargo.toml", "[dependencies]\ntauri = \"1\"\n");
  // The name is matched without its case or version bound, so "Django>=4" gives django, and the
  // number 3 is skipped without spoiling the rest of the list.
  write_file(dir / "pyproject.toml", "[project]\ndependencies = [\"Django>=4\", \"flask\", 3]\n");
  write_file(dir / "App.sln", "");
  write_file(dir / ".github/workflows/ci.yml", "");
  write_file(dir / ".quorvel/tasks/task-a/state.json", "{}");
  // Directories are counted, hidden ones included, while a loose file is not: task-a and .hidden
  // make two.
  std::filesystem::create_directories(dir / ".quorvel/tasks/.hidden");
  write_file(dir / ".quorvel/tasks/loose-file", "");
  write_file(dir / "CLAUDE.md", "");
  // An empty plain file is enough here: the skills flag is expected to be true with nothing
  // beneath .claude.
  write_file(dir / ".claude", "");
  // The servers are listed out of order so that the expected alpha, zeta proves the result is
  // sorted.
  write_file(home.path() / ".claude.json", R"({"mcpServers":{"zeta":{},"alpha":{}}})");
  auto r = scan_repo_at_path(dir.path());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->has_quorvel);
  EXPECT_EQ(r->task_count, 2u);
  EXPECT_EQ(r->languages, (std::vector<std::string>{"typescript", "rust", "python", "csharp"}));
  EXPECT_EQ(r->frameworks, (std::vector<std::string>{"react", "tauri", "django", "flask"}));
  EXPECT_EQ(r->test_runner, "vitest");
  // Cargo.toml is present too, but a usable package.json script comes first, and with no lock file
  // the runner is npm.
  EXPECT_EQ(r->run_command, "npm run dev");
  EXPECT_EQ(r->ci_cd, "github-actions");
  EXPECT_TRUE(r->has_claude_md);
  EXPECT_TRUE(r->has_claude_skills);
  EXPECT_EQ(r->mcp_servers, (std::vector<std::string>{"alpha", "zeta"}));
}

// Python's package names match in any case, and an "I" in one is an "i" under a Turkish desktop
// too, where the C library lower-cases it to a dotless i.
TEST(Scanner, PythonDependenciesMatchInAnyCaseUnderATurkishLocale) {
  testing::ScopedHome home;
  TempDir dir;
  write_file(dir / "pyproject.toml", "[project]\ndependencies = [\"FastAPI>=0.110\", \"DJANGO\"]\n");
  auto locale = testing::BuilderLocale::enter("tr_TR.UTF-8");
  // The locale may not be installed on the machine, in which case the test is skipped and not
  // failed.
  if (!locale) GTEST_SKIP() << locale.error();
  auto r = scan_repo_at_path(dir.path());
  ASSERT_TRUE(r);
  // FastAPI is the name that carries the capital I; DJANGO has none and covers plain upper case.
  EXPECT_EQ(r->frameworks, (std::vector<std::string>{"fastapi", "django"}));
}

TEST(Scanner, RunCommandFallsBackThroughCargoAndMakefile) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> expected;
  };
  // The lock file picks the package manager, and npm is the fallback. An unparsable package.json
  // falls through to Cargo. In the first Makefile, "run" wins although "dev" stands before it and
  // ends in a carriage return. An indented "run:" is not a target, so nothing is found.
  const Case cases[] = {
      {{{"package.json", R"({"scripts":{"start":"x"}})"}, {"yarn.lock", ""}}, "yarn start"},
      {{{"package.json", R"({"scripts":{"start":"x"}})"}}, "npm start"},
      {{{"package.json", R"({"scripts":{"serve":"x"}})"}, {"pnpm-lock.yaml", ""}}, "pnpm serve"},
      {{{"package.json", "not json"}, {"Cargo.toml", ""}}, "cargo run"},
      {{{"Makefile", "build:\n\tx\ndev: build\r\nrun:\n"}}, "make run"},
      {{{"Makefile", "serve:\n"}}, "make serve"},
      {{{"Makefile", " run:\n"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's files from answering for the next.
    TempDir dir;
    for (auto& [name, text] : c.files) write_file(dir / name, text);
    EXPECT_EQ(detect_run_command(dir.path()), c.expected) << c.files.front().first;
  }
}

TEST(Scanner, ReadsGitBranchDirtinessAndRemote) {
  testing::ScopedHome home;
  TempDir dir;
  testing::init_git_repo(dir.path());
  auto clean = scan_repo_at_path(dir.path());
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->git_branch, "main");
  EXPECT_FALSE(clean->git_dirty);
  EXPECT_EQ(clean->git_remote_url, std::nullopt);

  // An untracked file alone is enough to make the tree dirty.
  write_file(dir / "new.txt", "x");
  // Adding a remote just records it in the repository's configuration, so no network is needed.
  ASSERT_EQ(testing::sh("git -C " + testing::quote(dir.path()) + " remote add origin https://example.invalid/r.git"), 0);
  auto dirty = scan_repo_at_path(dir.path());
  ASSERT_TRUE(dirty);
  EXPECT_TRUE(dirty->git_dirty);
  EXPECT_EQ(dirty->git_remote_url, "https://example.invalid/r.git");
}

TEST(Scanner, NamesTheBranchAsGitDoesWhenDetachedOrBeforeTheFirstCommit) {
  testing::ScopedHome home;
  TempDir dir;
  testing::init_git_repo(dir.path());
  const std::string git = "git -C " + testing::quote(dir.path()) + " ";
  ASSERT_EQ(testing::sh(git + "checkout -q -b topic/odd-name"), 0);
  // The branch name keeps its slash and is not cut to the last component.
  EXPECT_EQ(scan_repo_at_path(dir.path())->git_branch, "topic/odd-name");
  ASSERT_EQ(testing::sh(git + "checkout -q --detach"), 0);
  auto detached = scan_repo_at_path(dir.path());
  // Detached, there is no branch to name, so git's own answer "HEAD" is reported instead of an
  // absent value.
  EXPECT_EQ(detached->git_branch, "HEAD");
  EXPECT_FALSE(detached->git_dirty);
  // Dirtiness must still be noticed while detached.
  write_file(dir / "README.md", "changed");
  EXPECT_TRUE(scan_repo_at_path(dir.path())->git_dirty);

  TempDir empty;
  ASSERT_EQ(testing::sh("git init -q -b main " + testing::quote(empty.path())), 0);
  auto unborn = scan_repo_at_path(empty.path());
  ASSERT_TRUE(unborn);
  // The repository was told to start on main, but with no commit HEAD resolves to nothing, so the
  // branch is absent and not "main". The scan itself still succeeds.
  EXPECT_EQ(unborn->git_branch, std::nullopt);
  EXPECT_FALSE(unborn->git_dirty);
}

// A clone can commit a project file as a link to anywhere on the builder's disk (a device that
// never ends, someone else's files): one that leads out of the folder is not read, one that stays
// in it is.
TEST(Scanner, FollowsAProjectFilesLinkOnlyWithinTheFolder) {
  testing::ScopedHome home;
  const std::string typescript = R"({"scripts":{"dev":"x"},"devDependencies":{"typescript":"5","vitest":"1"}})";
  // A null target stands for /dev/zero; the other targets are joined to the temporary root, not to
  // the scanned folder.
  const struct {
    const char* name;
    const char* target;  // below the scanned root's parent
  } cases[] = {
      {"a file elsewhere", "elsewhere/package.json"},
      {"a device that never ends", nullptr},
      {"a file within the folder", "repo/config/package.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // The scanned folder sits one level down so that "elsewhere" can be its sibling, outside the
    // scan but still cleaned up with the root.
    const std::filesystem::path repo = root / "repo";
    write_file(root / "elsewhere/package.json", typescript);
    write_file(repo / "config/package.json", typescript);
    // Gives the run command something to fall back to when package.json is not read.
    write_file(repo / "Makefile", "run:\n\techo\n");
    std::filesystem::create_symlink(c.target ? root / c.target : std::filesystem::path("/dev/zero"), repo / "package.json");
    auto r = scan_repo_at_path(repo);
    ASSERT_TRUE(r) << r.error();
    const bool within = c.target && std::string(c.target).starts_with("repo/");
    // A link leading out still counts as a package.json being present, hence javascript, but its
    // contents go unused: no typescript, no test runner, and "make run" from the Makefile.
    EXPECT_EQ(r->languages, std::vector<std::string>{within ? "typescript" : "javascript"});
    EXPECT_EQ(r->test_runner, within ? std::optional<std::string>("vitest") : std::nullopt);
    EXPECT_EQ(r->run_command, within ? "npm run dev" : "make run");
    // The function called on its own must apply the same limit on links as the full scan.
    EXPECT_EQ(detect_run_command(repo), r->run_command);
  }
}

}  // namespace
}  // namespace quorvel::scanner
