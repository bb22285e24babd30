#include <gtest/gtest.h>

#include <optional>

#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "config/scaffold.hpp"
#include "platform/process.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "scanner/scanner.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"
#include "support/page_call.hpp"

namespace quorvel::config {
namespace {

namespace fs = std::filesystem;
using platform::shell::headless::HeadlessApp;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

commands::Answer call(std::shared_ptr<HeadlessApp> app, const std::string& name, const nlohmann::json& args) {
  return testing::page_call(app, name, args);
}

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_git_repo(repo_.path());
    app_ = HeadlessApp::create();
  }
  fs::path qdir() const { return repo_.path() / ".quorvel"; }
  void open() { ASSERT_TRUE(app_->state().set_repo_path(repo_.path())); }

  testing::ScopedHome home_;
  TempDir repo_;
  std::shared_ptr<HeadlessApp> app_;
};

TEST_F(Workspace, ScaffoldCreatesTheTreeWithSeedsAndIsIdempotent) {
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  for (const char* d : {"tasks", "design-system", "project-profile", "checkpoints", "bugs", "releases", "memory",
                        "backlog", "chats"})
    EXPECT_TRUE(fs::is_directory(qdir() / d)) << d;
  EXPECT_EQ(read_file(qdir() / ".gitignore"),
            "checkpoints/\n.mcp-port\nmemory.db\nmemory/.migration-backup/\nsessions/\n.sync.lock\nsync-log.json\nchats/\n"
            ".locks/\n.*.tmp\n");
  EXPECT_EQ(read_file(qdir() / ".gitignore").size(), 116u);
  EXPECT_EQ(read_file(qdir() / "memory/project-facts.md").size(), 82u);
  EXPECT_EQ(read_file(qdir() / "memory/builder-preferences.md").size(), 130u);
  EXPECT_EQ(read_file(qdir() / "memory/decisions.md").size(), 66u);
  EXPECT_EQ(read_file(qdir() / "memory/workflows.md").size(), 77u);
  EXPECT_EQ(read_file(qdir() / "memory/mistakes.md").size(), 75u);
  EXPECT_EQ(read_file(qdir() / "design-system/design-system.md").size(), 363u);
  EXPECT_EQ(read_file(qdir() / "design-system/design-tokens.json"),
            "{\n  \"colors\": {},\n  \"typography\": {},\n  \"spacing\": {},\n  \"breakpoints\": {},\n  \"shadows\": {},\n"
            "  \"borders\": {}\n}\n");
  EXPECT_EQ(read_file(qdir() / "config.yaml"), serialize_config_yaml(generate_default_config()));

  // Builder edits survive; deleted seeds come back.
  write_file(qdir() / "memory/decisions.md", "mine");
  fs::remove(qdir() / "memory/mistakes.md");
  const auto stamp = fs::last_write_time(qdir() / ".gitignore");
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  EXPECT_EQ(read_file(qdir() / "memory/decisions.md"), "mine");
  EXPECT_EQ(read_file(qdir() / "memory/mistakes.md").size(), 75u);
  EXPECT_EQ(fs::last_write_time(qdir() / ".gitignore"), stamp);
}

TEST_F(Workspace, ExistingGitignoreGainsOnlyMissingEntries) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"", "\nsessions/\n.sync.lock\nsync-log.json\nchats/\nmemory/.migration-backup/\n.mcp-port\n.locks/\n.*.tmp\n"},
      {"sessions\n .chats/ \r\n chats/ \nmemory/.migration-backup\n.sync.lock/\nbuild",
       "sessions\n .chats/ \r\n chats/ \nmemory/.migration-backup\n.sync.lock/\nbuild\n.sync.lock\nsync-log.json\n"
       ".mcp-port\n.locks/\n.*.tmp\n"},
      {"sessions/\n.sync.lock\nsync-log.json\nchats/\nmemory/.migration-backup/\n.mcp-port\n.locks\n.*.tmp\n",
       "sessions/\n.sync.lock\nsync-log.json\nchats/\nmemory/.migration-backup/\n.mcp-port\n.locks\n.*.tmp\n"},
  };
  for (const auto& c : cases) {
    TempDir t;
    write_file(t / ".quorvel/.gitignore", c.before);
    ASSERT_TRUE(scaffold_quorvel_dir(t / ".quorvel"));
    EXPECT_EQ(read_file(t / ".quorvel/.gitignore"), c.after) << c.before;
  }
}

TEST_F(Workspace, ScaffoldReportsTheStepThatFailed) {
  write_file(qdir() / "tasks", "a file where a directory belongs");
  auto s = scaffold_quorvel_dir(qdir());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Failed to create .quorvel/tasks/: ", 0), 0u) << s.error();
}

TEST_F(Workspace, ValidationCollectsIssuesInOrder) {
  EXPECT_EQ(call(app_, "validate_quorvel_dir", nlohmann::json::object()).error(),
            "No repository path set. Open a repository first.");
  open();
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  EXPECT_EQ(call(app_, "validate_quorvel_dir", {})->dump(), R"({"valid":false,"issues":["Missing file: README.md"]})");
  write_file(qdir() / "README.md", "# x\n");
  EXPECT_EQ(call(app_, "validate_quorvel_dir", {})->dump(), R"({"valid":true,"issues":[]})");
  fs::remove_all(qdir() / "chats");
  fs::remove_all(qdir() / "bugs");
  write_file(qdir() / "config.yaml", "quorvel:\n  version: '1'\n  theme: neon\n");
  EXPECT_EQ(call(app_, "validate_quorvel_dir", {})->dump(),
            R"({"valid":false,"issues":["Missing directory: bugs/","Missing directory: chats/",)"
            R"("config.yaml validation error: Invalid theme: \"neon\". Must be \"dark\", \"light\", or \"system\""]})");
  write_file(qdir() / "config.yaml", "quorvel: [");
  auto broken = call(app_, "validate_quorvel_dir", {});
  ASSERT_TRUE(broken);
  EXPECT_EQ((*broken)["issues"].back().get<std::string>().rfind("config.yaml parse error: ", 0), 0u);
}

TEST_F(Workspace, RemovalNeedsTheExactNameAndNoSessions) {
  open();
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  const std::string dirname = repo_.path().filename().string();
  std::string upper = dirname;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(call(app_, "remove_quorvel_dir", {{"confirmName", upper}}).error(),
            "Confirmation name does not match. Expected \"" + dirname + "\"");

  app_->state().pty_manager.lock()->sessions["s1"] =
      state::PtySession{.id = "s1", .task_id = "t", .stage = "scope", .status = state::SessionStatus::Completed};
  EXPECT_EQ(call(app_, "remove_quorvel_dir", {{"confirmName", dirname}}).error(),
            "Cannot remove .quorvel/ while PTY sessions are active. Stop all agents first.");
  app_->state().pty_manager.lock()->sessions.clear();

  // A stored project name is what must be typed.
  auto cfg = *read_raw_config_from_path(qdir());
  cfg.repo->name = "Shop";
  ASSERT_TRUE(write_raw_config_to_path(qdir(), cfg));
  EXPECT_EQ(call(app_, "remove_quorvel_dir", {{"confirmName", dirname}}).error(),
            "Confirmation name does not match. Expected \"Shop\"");
  EXPECT_TRUE(call(app_, "remove_quorvel_dir", {{"confirmName", "Shop"}}));
  EXPECT_FALSE(fs::exists(qdir()));
  EXPECT_TRUE(fs::exists(repo_ / "README"));
  EXPECT_EQ(app_->state().get_repo_path().error(), "No repository path set. Open a repository first.");
}

TEST_F(Workspace, ProjectProfileListsOnlyWhatTheScanFound) {
  scanner::RepoInfo empty;
  EXPECT_EQ(generate_project_md(empty),
            "# Project Profile\n\n> This is a default project profile. Run project setup to populate it with your "
            "project's actual stack, conventions, and structure.\n\n");
  scanner::RepoInfo full;
  full.languages = {"rust", "go"};
  full.frameworks = {"tauri"};
  full.test_runner = "cargo-test";
  full.ci_cd = "github-actions";
  full.git_remote_url = "git@example.com:a/b.git";
  full.has_claude_md = true;
  full.mcp_servers = {"x"};
  EXPECT_EQ(generate_project_md(full).substr(generate_project_md(empty).size()),
            "## Languages\n\n- rust\n- go\n\n## Frameworks\n\n- tauri\n\n## Test Runner\n\n- cargo-test\n\n"
            "## CI/CD\n\n- github-actions\n\n## Repository\n\n- git@example.com:a/b.git\n\n"
            "## Capabilities\n\n- CLAUDE.md\n- MCP servers\n\n");
}

// The profile is committed and synced to everyone: a token in the remote's address is not.
TEST_F(Workspace, ProjectProfileNamesTheRemoteWithoutItsCredentials) {
  scanner::RepoInfo info;
  info.git_remote_url = "https://builder:ghp_s3cret@example.com/a/b.git";
  const std::string md = generate_project_md(info);
  EXPECT_EQ(md.find("ghp_s3cret"), std::string::npos) << md;
  EXPECT_NE(md.find("## Repository\n\n- https://<credentials-redacted>@example.com/a/b.git\n\n"), std::string::npos) << md;
}

TEST_F(Workspace, SavingTheFormKeepsTheHandleAndRefreshesTheGrant) {
  open();
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  ASSERT_TRUE(write_user_github_handle(qdir(), "octo"));
  auto saved = call(app_, "write_config",
                    {{"config", {{"version", "1.0"}, {"theme", "light"}, {"permissions", {{"tier3WorkflowWrites", false}}}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->is_null());
  auto read = call(app_, "read_config", {});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["theme"], "light");
  EXPECT_EQ((*read)["user"].dump(), R"({"githubHandle":"octo"})");
  EXPECT_TRUE((*read)["defaults"].is_null());
  const std::string grant = read_file(repo_ / ".claude/settings.json");
  EXPECT_NE(grant.find("Bash(git status:*)"), std::string::npos);
  EXPECT_EQ(grant.find("Bash(git commit:*)"), std::string::npos);
}

TEST_F(Workspace, AnInvalidFormLeavesTheFileByteForByte) {
  open();
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  const std::string before = read_file(qdir() / "config.yaml");
  EXPECT_EQ(call(app_, "write_config", {{"config", {{"version", "1"}, {"concurrency", {{"maxProcesses", 0}}}}}}).error(),
            "Invalid concurrency.max_processes: 0. Must be at least 1");
  EXPECT_EQ(call(app_, "write_config", {{"config", {{"theme", "dark"}}}}).error(),
            "invalid args `config` for command `write_config`: missing field `version`");
  EXPECT_EQ(call(app_, "write_config", nlohmann::json::object()).error(),
            "invalid args `config` for command `write_config`: command write_config missing required key config");
  EXPECT_EQ(read_file(qdir() / "config.yaml"), before);
}

// A save writes the whole file, so one it cannot read (a collaborator's merge conflict, bytes that
// are not UTF-8) is refused with the file and the reader's message, and kept byte for byte: the
// team's and the builder's sections in it survive. With no file at all, the save makes one.
TEST_F(Workspace, ASaveOverAFileThatDoesNotReadIsRefusedAndKeepsIt) {
  const std::string conflicted =
      "quorvel:\n  version: '1.0'\n<<<<<<< HEAD\n  theme: dark\n=======\n  theme: light\n>>>>>>> origin/main\n"
      "  team:\n    reviewers: [ana]\n  user:\n    github_handle: octo\n";
  const struct {
    const char* name;
    std::optional<std::string> file;  // nothing: no config.yaml
    const char* reader_error;         // nullptr: the save succeeds
  } cases[] = {
      {"merge conflict", conflicted, "Failed to parse config.yaml: "},
      {"not UTF-8", std::string("quorvel:\n  version: '1.0'\n  theme: caf\xE9\n"), "Failed to read config.yaml: "},
      {"no file", std::nullopt, nullptr},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
    if (c.file) write_file(qdir() / "config.yaml", *c.file);
    else fs::remove(qdir() / "config.yaml");
    auto saved = call(app_, "write_config", {{"config", {{"version", "1.0"}, {"theme", "light"}}}});
    if (!c.reader_error) {
      ASSERT_TRUE(saved) << saved.error();
      auto stored = read_raw_config_from_path(qdir());
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->theme, "light");
      EXPECT_FALSE(stored->user);
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("Settings not saved: .quorvel/config.yaml was left as it is because it cannot be read (", 0), 0u)
        << saved.error();
    EXPECT_NE(saved.error().find(c.reader_error), std::string::npos) << saved.error();
    EXPECT_EQ(read_file(qdir() / "config.yaml"), *c.file);
  }
}

TEST_F(Workspace, ResetDropsTheHandleAndClearCacheEmptiesCheckpoints) {
  open();
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  ASSERT_TRUE(write_user_github_handle(qdir(), "octo"));
  auto reset = call(app_, "reset_config", {});
  ASSERT_TRUE(reset);
  EXPECT_FALSE(reset->contains("user"));
  EXPECT_EQ(read_file(qdir() / "config.yaml"), serialize_config_yaml(generate_default_config()));

  write_file(qdir() / "checkpoints/a/b/c.txt", "x");
  write_file(qdir() / "checkpoints/top.txt", "x");
  EXPECT_TRUE(call(app_, "clear_cache", {}));
  EXPECT_TRUE(fs::is_directory(qdir() / "checkpoints"));
  EXPECT_TRUE(fs::is_empty(qdir() / "checkpoints"));
  fs::remove_all(qdir() / "checkpoints");
  EXPECT_TRUE(call(app_, "clear_cache", {}));
}

// A cloned repository can commit `.quorvel/checkpoints` as a link: clearing the cache leaves the
// link and whatever it points at alone, here the whole working tree.
TEST_F(Workspace, ClearCacheNeverFollowsALinkedCheckpointsFolder) {
  open();
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  write_file(repo_.path() / "src/main.c", "int main() {}\n");
  fs::remove_all(qdir() / "checkpoints");
  fs::create_directory_symlink(repo_.path(), qdir() / "checkpoints");
  EXPECT_TRUE(call(app_, "clear_cache", {}));
  EXPECT_EQ(read_file(repo_.path() / "src/main.c"), "int main() {}\n");
  EXPECT_TRUE(fs::is_symlink(qdir() / "checkpoints"));
  EXPECT_TRUE(fs::exists(qdir() / "config.yaml") || fs::exists(qdir() / "tasks"));
}

// A crash between writing a temporary file and renaming it leaves ".<name>.<ULID>.tmp" behind:
// opening the project removes ours once they are a minute old, and .gitignore keeps them out of
// commits meanwhile.
TEST_F(Workspace, StaleTemporaryFilesAreRemovedOnlyWhenOursAndOld) {
  ASSERT_TRUE(scaffold_quorvel_dir(qdir()));
  const std::string ulid = "01HX2K3M9ABCDEFGHJKMNPQRST";
  const fs::path old_state = qdir() / "tasks/t1" / (".state.json." + ulid + ".tmp");
  const fs::path old_config = qdir() / (".config.yaml." + ulid + ".tmp");
  const fs::path fresh = qdir() / "tasks/t1" / (".task.md." + ulid + ".tmp");
  const fs::path not_ours = qdir() / "tasks/t1/.notes.tmp";
  const fs::path plain = qdir() / "tasks/t1/state.json";
  for (const auto& p : {old_state, old_config, fresh, not_ours, plain}) write_file(p, "x");
  // A linked folder is not followed.
  TempDir elsewhere;
  write_file(elsewhere / (".x." + ulid + ".tmp"), "x");
  fs::create_directory_symlink(elsewhere.path(), qdir() / "linked");

  const auto now = std::chrono::system_clock::now();
  const auto two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const auto& p : {old_state, old_config, not_ours}) fs::last_write_time(p, two_minutes_ago);
  fs::last_write_time(elsewhere / (".x." + ulid + ".tmp"), two_minutes_ago);

  EXPECT_EQ(remove_stale_temp_files(qdir(), now), 2u);
  EXPECT_FALSE(fs::exists(old_state));
  EXPECT_FALSE(fs::exists(old_config));
  for (const auto& p : {fresh, not_ours, plain, elsewhere / (".x." + ulid + ".tmp")}) EXPECT_TRUE(fs::exists(p)) << p;
  // A minute later the fresh one goes too.
  fs::last_write_time(fresh, two_minutes_ago);
  EXPECT_EQ(remove_stale_temp_files(qdir(), now), 1u);

  // Never committed: git ignores the temporary and lock files through .quorvel/.gitignore.
  write_file(old_state, "x");
  write_file(qdir() / ".locks/t1.lock", "");
  auto status = platform::run_git(repo_.path(), {"status", "--porcelain", "--untracked-files=all", "--", ".quorvel"});
  ASSERT_TRUE(status && status->success());
  const std::string& ignored = status->out;
  EXPECT_NE(ignored.find("config.yaml"), std::string::npos) << ignored;  // the listing works
  EXPECT_EQ(ignored.find(".tmp"), std::string::npos) << ignored;
  EXPECT_EQ(ignored.find(".lock"), std::string::npos) << ignored;
}

}  // namespace
}  // namespace quorvel::config
