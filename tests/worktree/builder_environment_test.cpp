// The environment the program is started from is the builder's, not ours: started from a hook of
// another repository it carries git variables that point at that repository, and a builder's
// desktop may ask for git's messages in another language. Neither may change what the program's
// git does or how it reads git's answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "workflow/approve_phase.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/paths.hpp"
#include "worktree/sweep.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::ScopedEnv;
using quorvel::testing::write_file;

class BuilderEnvironment : public quorvel::testing::GitRepoTest {
 protected:
  // Everything about the other repository a stray git could change: its refs, its index and its
  // worktrees.
  std::string other_state() {
    return git_ok(other, {"for-each-ref"}) + "\n" + git_ok(other, {"ls-files", "--stage"}) + "\n" +
           git_ok(other, {"worktree", "list", "--porcelain"});
  }

  fs::path other = root.path() / "other";
};

// Started from a hook (or a shell) of another repository: git hands its hooks the variables that
// find that repository, and the program and every program it starts inherit them.
TEST_F(BuilderEnvironment, GitVariablesOfAnotherRepositoryLeaveItAlone) {
  quorvel::testing::init_git_repo(other);
  git_ok(other, {"worktree", "add", "-q", (root.path() / "other-wt").string(), "-b", "other-wt"});
  const std::string other_git = (other / ".git").string();
  struct Case {
    const char* how;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::vector<Case> cases = {
      {"a hook of a linked worktree",
       {{"GIT_DIR", other_git + "/worktrees/other-wt"}, {"GIT_INDEX_FILE", other_git + "/worktrees/other-wt/index"}}},
      {"a hook of git --git-dir --work-tree",
       {{"GIT_DIR", other_git}, {"GIT_WORK_TREE", other.string()}, {"GIT_INDEX_FILE", other_git + "/index"}}},
      {"a commit hook of a main checkout", {{"GIT_INDEX_FILE", ".git/index"}}},
      {"a shell that exported the common directory", {{"GIT_COMMON_DIR", other_git}}},
      {"a shell that exported the objects", {{"GIT_OBJECT_DIRECTORY", other_git + "/objects"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string id = "task-" + std::to_string(++n);
    const std::string before = other_state();
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));

    auto info = create_worktree(repo, id, "main");
    ASSERT_TRUE(info) << info.error();
    write_file(info->path / "work.txt", "done\n");
    auto swept = commit_worktree_sweep(info->path, id, "design");
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_TRUE(swept->has_value());

    // What the agent runs in its worktree finds the worktree's repository too.
    platform::ProcessSpec agent;
    agent.program = "git";
    agent.args = {"log", "-1", "--format=%s"};
    agent.cwd = info->path;
    auto seen = platform::run_process(agent);
    ASSERT_TRUE(seen);
    EXPECT_EQ(git_text(seen->out), sweep_commit_message(id, "design")) << seen->err;

    env.clear();
    EXPECT_EQ(other_state(), before);
    EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%s", feature_branch_for(id)}), sweep_commit_message(id, "design"));
  }
}

// A builder who keeps secrets out of every repository through their own ignore file (core.excludesFile,
// or git's default one under the configuration folder) expects a task's worktree to keep them out
// too: the worktree is given `.env` from the main checkout, and approving a stage commits
// whatever git does not ignore there, to be merged and pushed to everyone.
TEST_F(BuilderEnvironment, TheBuildersOwnIgnoreFileStillKeepsSecretsOutOfATasksCommits) {
  const fs::path config_home = root.path() / "config-home";
  const fs::path own_ignore = root.path() / "my-ignore";
  const fs::path global_config = root.path() / "gitconfig";
  struct Case {
    const char* how;
    fs::path ignore_file;
    std::string global_config;
  };
  const std::vector<Case> cases = {
      {"core.excludesFile in the builder's configuration", own_ignore,
       "[core]\n\texcludesFile = " + own_ignore.string() + "\n"},
      {"git's default ignore file", config_home / "git/ignore", ""},
  };
  ScopedEnv xdg("XDG_CONFIG_HOME", config_home.string());
  ScopedEnv global("GIT_CONFIG_GLOBAL", global_config.string());
  write_file(repo / ".env", "API_TOKEN=s3cret\n");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove(own_ignore);
    fs::remove(config_home / "git/ignore");
    write_file(c.ignore_file, ".env\n*.log\n");
    write_file(global_config, c.global_config);
    ASSERT_EQ(git_ok(repo, {"check-ignore", "--", ".env"}), ".env");

    const std::string id = "task-" + std::to_string(++n);
    auto info = create_worktree(repo, id, "main");
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(fs::exists(info->path / ".env"));  // the default asset, copied for the agent's runs
    write_file(info->path / "debug.log", "token=s3cret\n");
    write_file(info->path / "work.txt", "done\n");
    auto swept = commit_worktree_sweep(info->path, id, "design");
    ASSERT_TRUE(swept) << swept.error();

    EXPECT_EQ(git_ok(repo, {"show", "--name-only", "--format=", feature_branch_for(id)}), "work.txt");
    EXPECT_EQ(git_ok(info->path, {"status", "--porcelain"}), "");
  }
}

// A worktree made before the builder's ignore file listed a secret (or before the program carried
// that file over at all): its work is still committed without it, by either commit of its work.
TEST_F(BuilderEnvironment, AWorktreeMadeBeforeTheBuildersIgnoreEntryStillKeepsTheSecretOut) {
  const fs::path own_ignore = root.path() / "my-ignore";
  const fs::path global_config = root.path() / "gitconfig";
  ScopedEnv global("GIT_CONFIG_GLOBAL", global_config.string());
  write_file(global_config, "[core]\n\texcludesFile = " + own_ignore.string() + "\n");
  using Commit = std::function<Result<std::optional<std::string>>(const fs::path&, const std::string&)>;
  const std::vector<std::pair<const char*, Commit>> commits = {
      {"the approval sweep", [](const fs::path& wt, const std::string& id) { return commit_worktree_sweep(wt, id, "design"); }},
      {"the phase commit", [](const fs::path& wt, const std::string& id) { return workflow::commit_phase_work(wt, id, 0, "one"); }},
  };
  int n = 0;
  for (const auto& [how, commit] : commits) {
    SCOPED_TRACE(how);
    const std::string id = "task-" + std::to_string(++n);
    write_file(own_ignore, "");
    auto info = create_worktree(repo, id, "main");
    ASSERT_TRUE(info) << info.error();

    write_file(own_ignore, "secrets.json\n");
    write_file(info->path / "secrets.json", "{\"token\": \"s3cret\"}\n");
    write_file(info->path / "work.txt", "done\n");
    auto committed = commit(info->path, id);
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(git_ok(repo, {"show", "--name-only", "--format=", feature_branch_for(id)}), "work.txt");
    EXPECT_EQ(git_ok(info->path, {"status", "--porcelain"}), "");
  }
}

// Whether git here answers in German when the environment asks for it (its translations are
// installed); the program must read git's answers the same either way.
bool git_speaks_german() {
  quorvel::testing::TempDir dir;
  platform::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "LANG=C.UTF-8 LANGUAGE=de git rev-parse --git-dir 2>&1"};
  spec.cwd = dir.path();
  auto out = platform::run_process(spec);
  return out && out->out.find("Git-Repository") != std::string::npos;
}

class BuilderLanguage : public BuilderEnvironment {
 protected:
  void SetUp() override {
    if (!git_speaks_german()) GTEST_SKIP() << "git has no German messages here";
    BuilderEnvironment::SetUp();
  }
  ScopedEnv lang_{"LANG", "C.UTF-8"};
  ScopedEnv language_{"LANGUAGE", "de"};
};

TEST_F(BuilderLanguage, ALockNoGitHoldsIsStillRemoved) {
  // A branch's lock, which only git's refusal names.
  const fs::path lock = repo / ".git/refs/heads/side.lock";
  write_file(lock, "");
  auto made = git(repo, {"update-ref", "refs/heads/side", "HEAD"});
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->success()) << made->err;
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(BuilderLanguage, ATasksBranchLeftFromAnEarlierWorktreeIsStillTakenUp) {
  git_ok(repo, {"branch", "feature/task-2"});
  git_ok(repo, {"checkout", "-q", "feature/task-2"});
  commit_file(repo, "old-work.txt", "kept\n", "earlier work");
  git_ok(repo, {"checkout", "-q", "main"});
  auto info = create_worktree(repo, "task-2", "main");
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(fs::exists(info->path / "old-work.txt"));
}

}  // namespace
}  // namespace quorvel::worktree
