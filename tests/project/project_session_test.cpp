#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "backlog/capture.hpp"
#include "commands/dispatcher.hpp"
#include "config/claude_permissions.hpp"
#include "config/config.hpp"
#include "memory/store.hpp"
#include "presence/heartbeat.hpp"
#include "sync/event_log.hpp"
#include "tasks/create_task.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "project/project_session.hpp"
#include "recent/recent.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"
#include "support/page_call.hpp"
#include "support/scoped_env.hpp"
#include "worktree/git.hpp"
#include "worktree/journal.hpp"

namespace quorvel::project {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using platform::shell::headless::HeadlessApp;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

Answer call(const std::shared_ptr<HeadlessApp>& app, const std::string& name, const nlohmann::json& args) {
  return testing::page_call(app, name, args);
}

std::vector<std::string> recent_paths(HeadlessApp& app) {
  std::vector<std::string> out;
  for (const auto& p : recent::read_recent_projects_file(app)) out.push_back(p.path);
  return out;
}

class ProjectSession : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_git_repo(plain_.path());
    testing::init_git_repo(other_.path());
    app_ = HeadlessApp::create();
  }
  testing::ScopedHome home_;
  TempDir plain_;
  TempDir other_;
  std::shared_ptr<HeadlessApp> app_;
};

TEST_F(ProjectSession, OpeningAFolderWithoutQuorvelOnlyScansAndRemembersIt) {
  auto info = call(app_, "open_project", {{"path", plain_.path().string()}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["path"], plain_.path().string());
  EXPECT_EQ((*info)["hasQuorvel"], false);
  EXPECT_EQ((*info)["gitBranch"], "main");
  EXPECT_EQ(*app_->state().get_repo_path(), plain_.path());
  EXPECT_FALSE(fs::exists(plain_ / ".quorvel"));
  EXPECT_FALSE(fs::exists(plain_ / ".claude"));
  EXPECT_FALSE(app_->state().has_watcher());
  EXPECT_EQ(recent_paths(*app_), std::vector<std::string>{plain_.path().string()});
}

TEST_F(ProjectSession, InitialiseThenOpenBringsUpTheProject) {
  ASSERT_TRUE(app_->state().set_mcp_handle(state::McpServerHandle("ab12", 4321, nullptr)));
  write_file(plain_ / "Cargo.toml", "[package]\nname='x'\n");
  auto init = call(app_, "init_quorvel", {{"path", plain_.path().string()}});
  ASSERT_TRUE(init) << init.error();
  EXPECT_TRUE(init->is_null());
  const fs::path q = plain_ / ".quorvel";
  EXPECT_TRUE(fs::is_directory(q / "tasks"));
  EXPECT_TRUE(fs::exists(q / "README.md"));
  auto cfg = config::read_raw_config_from_path(q);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->repo->name, plain_.path().filename().string());
  EXPECT_EQ(cfg->repo->languages, std::vector<std::string>{"rust"});
  EXPECT_FALSE(cfg->repo->frameworks);  // an empty scan list is not written
  EXPECT_EQ(cfg->repo->test_runner, "cargo-test");
  EXPECT_NE(read_file(q / "project.md").find("## Languages\n\n- rust\n"), std::string::npos);
  EXPECT_EQ(read_file(q / ".mcp-port"), "4321\nab12");
  struct stat st {};
  ASSERT_EQ(::stat((q / ".mcp-port").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::exists(plain_ / ".claude/settings.json"));
  // Without the builder's consent the agent CLI's own safety settings are left alone.
  EXPECT_FALSE(fs::exists(home_.path() / ".claude.json"));
  EXPECT_FALSE(fs::exists(home_.path() / ".claude/settings.json"));
  EXPECT_TRUE(app_->state().has_watcher());
  EXPECT_TRUE(recent_paths(*app_).empty());  // initialising does not join the recent list

  auto info = call(app_, "open_project", {{"path", plain_.path().string()}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["hasQuorvel"], true);
  EXPECT_EQ(recent_paths(*app_), std::vector<std::string>{plain_.path().string()});
}

TEST_F(ProjectSession, OpeningUndoesAWorktreeCreationAKillInterrupted) {
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  // The creation wrote its journal, git registered the worktree, and the kill came before any file.
  const fs::path half = plain_ / ".quorvel-worktrees/t1";
  {
    worktree::JournalRecord begun{.operation = worktree::JournalOperation::CreateWorktree, .id = "t1", .step = "add"};
    ASSERT_TRUE(worktree::OperationJournal::begin(plain_.path(), begun));
  }
  ASSERT_EQ(testing::sh("cd " + testing::quote(plain_.path()) + " && git worktree add -q --no-checkout " +
                        testing::quote(half) + " -b feature/t1 main"),
            0);

  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  EXPECT_FALSE(fs::exists(half));
  auto listed = worktree::run_git_capture(plain_.path(), {"worktree", "list", "--porcelain"}, "git worktree list");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->find(".quorvel-worktrees"), std::string::npos) << *listed;
  auto journals = worktree::list_journals(plain_.path());
  ASSERT_TRUE(journals);
  EXPECT_TRUE(journals->empty());
  // The branch stays for the creation that follows to attach to.
  EXPECT_TRUE(worktree::run_git_capture(plain_.path(), {"rev-parse", "--verify", "feature/t1"}, "git rev-parse"));
}

TEST_F(ProjectSession, OpeningRendersTheMemoryFilesAChangeKilledBeforeThemLeftStale) {
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  const fs::path memory = plain_ / ".quorvel/memory";
  ASSERT_TRUE(memory::store::insert({}, plain_.path(), "decision", 0.8f, "Use flock", "Locks survive crashes", "t1"));
  const std::string decisions = read_file(memory / "decisions.md");
  const std::string meta = read_file(memory / "project.json");
  ASSERT_TRUE(memory::store::insert({}, plain_.path(), "decision", 0.7f, "Keep logs", "For a week", "t2"));
  // The kill came after entries.jsonl was replaced, before the files were rendered.
  write_file(memory / "decisions.md", decisions);
  write_file(memory / "project.json", meta);

  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  EXPECT_NE(read_file(memory / "decisions.md").find("**Keep logs**"), std::string::npos) << read_file(memory / "decisions.md");
}

TEST_F(ProjectSession, InitialisingTwiceKeepsWhatTheFirstRunWrote) {
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  auto cfg = *config::read_raw_config_from_path(plain_ / ".quorvel");
  cfg.repo->name = "Named by hand";
  ASSERT_TRUE(config::write_raw_config_to_path(plain_ / ".quorvel", cfg));
  write_file(plain_ / ".quorvel/project.md", "# Our own profile\n");
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  EXPECT_EQ(config::read_raw_config_from_path(plain_ / ".quorvel")->repo->name, "Named by hand");
  EXPECT_EQ(read_file(plain_ / ".quorvel/project.md"), "# Our own profile\n");
}

TEST_F(ProjectSession, BadPathsAreRefusedAndTheOpenProjectStays) {
  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  const std::string missing = (plain_ / "nope").string();
  EXPECT_EQ(call(app_, "open_project", {{"path", missing}}).error(), "Path is not a directory: " + missing);
  EXPECT_EQ(call(app_, "scan_repo", {{"path", missing}}).error(), "Path is not a directory: " + missing);
  EXPECT_EQ(call(app_, "switch_project", {{"path", missing}}).error(), "Directory does not exist: " + missing);
  EXPECT_EQ(call(app_, "open_in_new_window", {{"path", missing}}).error(), "Directory does not exist: " + missing);
  EXPECT_EQ(call(app_, "init_quorvel", {{"path", missing}}).error(), "Path is not a directory: " + missing);
  EXPECT_FALSE(fs::exists(missing));
  // A folder outside git that has a `.quorvel` is only scanned and remembered: nothing of a
  // project is started for it or written into it.
  TempDir outside;
  fs::create_directories(outside / ".quorvel");
  auto scanned = call(app_, "open_project", {{"path", outside.path().string()}});
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_EQ((*scanned)["hasQuorvel"], true);
  EXPECT_TRUE((*scanned)["gitBranch"].is_null());
  EXPECT_TRUE(fs::is_empty(outside / ".quorvel"));
  EXPECT_FALSE(fs::exists(outside / ".claude"));
  EXPECT_FALSE(app_->state().has_watcher());
  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  // A folder that git does not know is not initialised: nothing is written into it.
  TempDir loose;
  EXPECT_EQ(call(app_, "init_quorvel", {{"path", loose.path().string()}}).error(),
            "Not a git repository: " + loose.path().string() +
                ". Run `git init` there and make a first commit, then open it again.");
  EXPECT_TRUE(fs::is_empty(loose.path()));
  EXPECT_EQ(*app_->state().get_repo_path(), plain_.path());
  EXPECT_EQ(call(app_, "open_project", nlohmann::json::object()).error(),
            "invalid args `path` for command `open_project`: command open_project missing required key path");
}

// A repository without working files, opened by mistake, is named for what it is: `git init`
// there would be the wrong advice. Nothing is written into it.
TEST_F(ProjectSession, ARepositoryWithoutWorkingFilesIsNamedAsSuch) {
  TempDir bare;
  ASSERT_EQ(testing::sh("git init -q --bare " + testing::quote(bare.path())), 0);
  const std::vector<std::string> before = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(bare.path())) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }();
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {bare.path(), "Not a checkout: " + bare.path().string() +
                        " is a bare git repository, which has no working files. Clone it and open the clone instead."},
      {plain_ / ".git", "Not a checkout: " + (plain_ / ".git").string() +
                            " lies inside a repository's git folder. Open the folder of its checkout instead."},
  };
  for (const Case& c : cases) {
    auto refused = call(app_, "init_quorvel", {{"path", c.path.string()}});
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_FALSE(fs::exists(c.path / ".quorvel")) << c.path;
  }
  std::vector<std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(bare.path())) after.push_back(e.path().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_FALSE(app_->state().get_repo_path());
}

// A repository owned by another user is one git refuses to touch until the builder trusts it. Each
// way in says so with git's own words and advice, not that the folder needs `git init`, and neither
// remembers it nor writes into it.
TEST_F(ProjectSession, ARepositoryGitDistrustsIsNamedAsSuch) {
  const std::string path = other_.path().string();
  const std::string top = fs::canonical(other_.path()).string();
  const std::string refusal =
      "Git refuses to work in " + path + ": the repository is owned by another user (git: \"detected dubious " +
      "ownership in repository at '" + top + "'\"). If you trust it, add it to git's safe.directory with `git " +
      "config --global --add safe.directory " + top + "`, or make your account its owner, then open it again.";
  const std::vector<std::string> before = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(other_.path())) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }();
  // git's own stand-in for a repository whose files another account owns.
  testing::ScopedEnv different_owner("GIT_TEST_ASSUME_DIFFERENT_OWNER", "1");
  for (const char* command : {"open_project", "switch_project", "init_quorvel"}) {
    auto refused = call(app_, command, {{"path", path}});
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error(), refusal) << command;
  }
  std::vector<std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(other_.path())) after.push_back(e.path().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_FALSE(app_->state().get_repo_path());
  EXPECT_TRUE(recent_paths(*app_).empty());
}

// A project's state directory sits at the top of its repository, where its task worktrees start:
// a folder inside a repository is not initialised (a monorepo's package, say), while the top folder
// reached through a link is.
TEST_F(ProjectSession, OnlyTheTopFolderOfARepositoryIsInitialised) {
  write_file(plain_ / "packages/app/index.js", "x\n");
  const std::string inner = (plain_ / "packages/app").string();
  auto refused = call(app_, "init_quorvel", {{"path", inner}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Not the top folder of a git repository: " + inner + " lies inside the repository at " +
                fs::canonical(plain_.path()).string() + ". Open " + fs::canonical(plain_.path()).string() +
                " as the project instead.");
  EXPECT_FALSE(fs::exists(plain_ / "packages/app/.quorvel"));
  EXPECT_FALSE(fs::exists(plain_ / "packages/app/.claude"));
  EXPECT_FALSE(app_->state().get_repo_path());

  TempDir links;
  fs::create_directory_symlink(plain_.path(), links / "project");
  auto made = call(app_, "init_quorvel", {{"path", (links / "project").string()}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(plain_ / ".quorvel"));
}

// A `.quorvel` committed in a folder inside a repository is not brought up there, neither by
// opening nor by switching (which keeps the open project running): its worktrees would hold the
// whole repository and check that `.quorvel` out as files in each instead of sharing it.
TEST_F(ProjectSession, AStateFolderInsideARepositoryIsNotOpened) {
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  write_file(plain_ / "packages/app/.quorvel/config.yaml", "version: '1.0'\n");
  const std::string inner = (plain_ / "packages/app").string();
  const std::string top = fs::canonical(plain_.path()).string();
  const std::string refusal =
      "Not the top folder of a git repository: " + inner + " lies inside the repository at " + top + ". Open " + top +
      " as the project instead.";
  for (const char* command : {"open_project", "switch_project"}) {
    auto refused = call(app_, command, {{"path", inner}});
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error(), refusal) << command;
    EXPECT_EQ(*app_->state().get_repo_path(), plain_.path()) << command;
    EXPECT_TRUE(app_->state().has_watcher()) << command;
  }
  std::vector<std::string> inside;
  for (const auto& e : fs::recursive_directory_iterator(plain_ / "packages/app")) inside.push_back(e.path().string());
  EXPECT_EQ(inside, (std::vector<std::string>{(plain_ / "packages/app/.quorvel").string(),
                                              (plain_ / "packages/app/.quorvel/config.yaml").string()}));
}

TEST_F(ProjectSession, SwitchingStopsTheOldProjectAndOpensTheNewOne) {
  ASSERT_TRUE(app_->state().set_mcp_handle(state::McpServerHandle("tok", 1234, nullptr)));
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  app_->state().pty_manager.lock()->sessions["s"] = state::PtySession{.id = "s", .task_id = "t", .stage = "scope"};

  // The same project, written with a trailing separator: nothing is stopped.
  auto same = call(app_, "switch_project", {{"path", plain_.path().string() + "/"}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(app_->state().pty_manager.lock()->sessions.size(), 1u);
  EXPECT_TRUE(app_->state().has_watcher());

  // Another folder without .quorvel/: the old project's services and port file are gone.
  auto other = call(app_, "switch_project", {{"path", other_.path().string()}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["hasQuorvel"], false);
  EXPECT_TRUE(app_->state().pty_manager.lock()->sessions.empty());
  EXPECT_FALSE(app_->state().has_watcher());
  EXPECT_FALSE(fs::exists(plain_ / ".quorvel/.mcp-port"));
  EXPECT_EQ(*app_->state().get_repo_path(), other_.path());

  // And back to the first one: it comes up again. The recent list keeps paths as written, so the
  // spelling with a trailing separator is an entry of its own.
  auto back = call(app_, "switch_project", {{"path", plain_.path().string()}});
  ASSERT_TRUE(back);
  EXPECT_TRUE(app_->state().has_watcher());
  EXPECT_EQ(read_file(plain_ / ".quorvel/.mcp-port"), "1234\ntok");
  EXPECT_EQ(recent_paths(*app_), (std::vector<std::string>{plain_.path().string(), other_.path().string(),
                                                           plain_.path().string() + "/"}));
}

Answer create_a_task(const std::shared_ptr<HeadlessApp>& app) {
  return call(app, "create_task", {{"title", "Add a login form"}, {"taskType", "task"}, {"priority", nullptr},
                                   {"source", nullptr}, {"sourceSystem", nullptr}, {"sourceId", nullptr},
                                   {"sourceUrl", nullptr}, {"initialContext", nullptr}, {"images", nullptr},
                                   {"baseBranchOverride", nullptr}});
}

// The writers that hold the project's path themselves (background ones among them) all refuse,
// each saying which folder is gone.
void expect_writers_refused(const fs::path& repo) {
  const fs::path q = repo / ".quorvel";
  const std::string missing = "The project's .quorvel folder " + q.string() + " is missing";
  presence::PeerPresence beat;
  beat.session_id = "s1";
  const auto error_of = [](const auto& result) { return result ? std::string("ok") : result.error(); };
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {error_of(presence::write_heartbeat(q / "sessions", "s1", beat)), "Failed to create sessions dir: "},
      {error_of(sync::event_log::append_outcome(q, sync::state::SyncOutcome{})), "failed to create sync-log parent: "},
      {error_of(memory::store::write_store(repo, memory::store::StoreContents{})), "Failed to create memory directory: "},
      {error_of(backlog::capture_item_in_dir(q / "backlog", "An idea")), "Failed to create backlog directory: "},
      {error_of(tasks::make_task_directory(q / "tasks", [] { return std::string("task-x-01hx0000abcd"); })),
       "Failed to create task directory: "},
  };
  for (const auto& [got, prefix] : refusals) EXPECT_EQ(got, prefix + missing);
}

// The project's folder was moved away while open: every use of the open project says so in plain
// words, no write (a command's, or one of the writers that hold the path themselves) makes the
// folder again at the old path, and the folder opens from its new place.
TEST_F(ProjectSession, AFolderMovedAwayWhileOpenIsNeverMadeAgain) {
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  TempDir elsewhere;
  const fs::path old = plain_.path();
  const fs::path moved = elsewhere / "moved";
  fs::rename(old, moved);

  const std::string gone =
      "The project folder " + old.string() + " was moved or deleted while it was open. Open the folder where it is now, or another project.";
  auto created = create_a_task(app_);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), gone);
  EXPECT_EQ(call(app_, "read_config", {}).error(), gone);

  expect_writers_refused(old);
  EXPECT_FALSE(config::ensure_project_claude_permissions(old, {}));
  EXPECT_FALSE(fs::exists(old)) << "the moved project was made again at its old path";

  auto reopened = call(app_, "switch_project", {{"path", moved.string()}});
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)["hasQuorvel"], true);
  EXPECT_EQ(*app_->state().get_repo_path(), moved);
  EXPECT_FALSE(fs::exists(old));
}

// Only the project's `.quorvel/` was deleted while open (the folder stays): writes fail in words and
// none of them makes a half `.quorvel/` (a tasks/ or memory/ with no config beside it) again.
TEST_F(ProjectSession, AQuorvelFolderDeletedWhileOpenIsNeverMadeAgainByAWrite) {
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  const fs::path repo = plain_.path();
  const fs::path q = repo / ".quorvel";
  fs::remove_all(q);

  auto created = create_a_task(app_);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Failed to create task directory: The project's .quorvel folder " + q.string() + " is missing");
  expect_writers_refused(repo);
  EXPECT_FALSE(fs::exists(q)) << "a write made the deleted .quorvel/ again";
}

// The home folder's `.quorvel` is the builder's own settings folder: the home folder (here also a
// git repository, as some builders keep it) and a folder whose `.quorvel` links there are refused
// by every command that would make them the project, before anything is written or stopped.
TEST_F(ProjectSession, TheHomeFolderIsNoProject) {
  testing::init_git_repo(home_.path());
  write_file(home_.path() / ".quorvel/device-id", "d1");
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  ASSERT_TRUE(call(app_, "open_project", {{"path", plain_.path().string()}}));
  app_->state().pty_manager.lock()->sessions["s"] = state::PtySession{.id = "s", .task_id = "t", .stage = "scope"};

  const std::string home = home_.path().string();
  const std::string advice = " holds quorvel's own settings for your account, not a project's. Open a repository folder instead.";
  TempDir linked;
  testing::init_git_repo(linked.path());
  fs::create_directory_symlink(home_.path() / ".quorvel", linked / ".quorvel");
  const std::pair<std::string, std::string> refusals[] = {
      {home, "Cannot open your home folder (" + home + ") as a project: its .quorvel folder" + advice},
      {linked.path().string(),
       "Cannot open " + linked.path().string() + " as a project: its .quorvel folder is the one in your home folder, which" + advice},
  };
  for (const auto& [path, refusal] : refusals) {
    for (const char* command : {"open_project", "switch_project", "init_quorvel", "scan_repo"})
      EXPECT_EQ(call(app_, command, {{"path", path}}).error(), refusal) << command << " " << path;
  }
  EXPECT_EQ(fs::directory_iterator(home_.path() / ".quorvel")->path().filename(), "device-id");
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.path() / ".quorvel"), fs::directory_iterator()), 1);
  EXPECT_EQ(*app_->state().get_repo_path(), plain_.path());
  EXPECT_EQ(app_->state().pty_manager.lock()->sessions.size(), 1u) << "a refused switch stopped the open project";
  EXPECT_TRUE(app_->state().has_watcher());
}

// Initialising runs off the window's thread and says what it is doing, step by step.
TEST_F(ProjectSession, InitialisingAnnouncesItsSteps) {
  EXPECT_EQ(commands::command_table().find("init_quorvel")->mode, commands::Mode::Blocking);
  ASSERT_TRUE(call(app_, "init_quorvel", {{"path", plain_.path().string()}}));
  std::vector<std::string> steps;
  for (const auto& payload : app_->events_named("quorvel:init-progress")) {
    EXPECT_EQ(payload["path"], plain_.path().string());
    steps.push_back(payload["step"]);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"scaffold", "scan", "services", "analysis"}));
}

TEST_F(ProjectSession, SmallPathCommands) {
  write_file(other_ / ".quorvel", "a file, not a folder");
  EXPECT_EQ(call(app_, "validate_repo_path", {{"path", other_.path().string()}})->dump(), "false");
  EXPECT_EQ(call(app_, "validate_repo_path", {{"path", (plain_ / "missing").string()}})->dump(), "false");
  fs::create_directories(plain_ / ".quorvel");
  EXPECT_EQ(call(app_, "validate_repo_path", {{"path", plain_.path().string()}})->dump(), "true");

  EXPECT_TRUE(call(app_, "get_initial_path", {})->is_null());
  ASSERT_TRUE(app_->state().set_initial_path(plain_.path()));
  EXPECT_EQ(*call(app_, "get_initial_path", {}), plain_.path().string());
  EXPECT_EQ(*call(app_, "get_initial_path", {}), plain_.path().string());

  auto scan = call(app_, "scan_repo", {{"path", other_.path().string()}});
  ASSERT_TRUE(scan);
  EXPECT_EQ(*app_->state().get_repo_path(), other_.path());
  EXPECT_TRUE(recent_paths(*app_).empty());

  EXPECT_EQ(*call(app_, "greet", {{"name", ""}}), "Hello, ! Welcome to quorvel.");
  auto version = call(app_, "get_engine_version", {});
  ASSERT_TRUE(version);
  EXPECT_EQ((*version)["quorvel"], "0.9.2");
}

TEST_F(ProjectSession, ApprovalsAndDiagramVerdictsReachTheirWaiters) {
  auto rx = app_->state().register_approval("req-1");
  ASSERT_TRUE(rx);
  EXPECT_TRUE(call(app_, "mcp_respond_approval", {{"requestId", "req-1"}, {"approved", true}, {"reason", nullptr}}));
  auto got = rx->wait_for(std::chrono::seconds(1));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->approved);
  EXPECT_FALSE(got->reason);
  EXPECT_EQ(call(app_, "mcp_respond_approval", {{"requestId", "req-1"}, {"approved", true}}).error(),
            "No pending approval for request_id: req-1");
  EXPECT_EQ(call(app_, "mcp_respond_approval", {{"requestId", "x"}, {"approved", "yes"}}).error(),
            "invalid args `approved` for command `mcp_respond_approval`: invalid type: string \"yes\", expected a boolean");

  {
    auto dropped = app_->state().register_mermaid_validation("m-1");
    ASSERT_TRUE(dropped);
  }
  EXPECT_EQ(call(app_, "report_mermaid_validation", {{"id", "m-1"}, {"ok", false}, {"error", "bad"}}).error(),
            "Mermaid validation receiver was dropped");
  EXPECT_EQ(call(app_, "report_mermaid_validation", {{"id", "m-1"}, {"ok", true}}).error(),
            "No pending mermaid validation for request_id: m-1");
}

TEST(SameProjectPath, ComparesComponents) {
  EXPECT_TRUE(same_project_path("/w/app", "/w/app/"));
  EXPECT_TRUE(same_project_path("/w//app", "/w/./app"));
  EXPECT_FALSE(same_project_path("/w/app", "/w/App"));
  EXPECT_FALSE(same_project_path("/w/x/../app", "/w/app"));
}

}  // namespace
}  // namespace quorvel::project
