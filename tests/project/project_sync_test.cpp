// The open project's background sync and presence as the page reaches them: started by opening a
// project, stopped before the project goes away, steered by the sync commands.

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "app/run.hpp"
#include "config/config.hpp"
#include "platform/process.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"
#include "support/page_call.hpp"
#include "sync/orchestrator_handle.hpp"
#include "tasks/create_task.hpp"

namespace quorvel::project {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using nlohmann::json;
using platform::shell::headless::HeadlessApp;
using testing::eventually;
using testing::TempDir;

const std::string kNotRunning =
    "Sync is not running for this project. Reopen the project to restart background sync; if it does not recover, "
    "sync failed to start \xE2\x80\x94 the failure has been logged.";
const std::string kNoProject = "No repository path set. Open a repository first.";

Answer call(const std::shared_ptr<HeadlessApp>& app, const std::string& name, const json& args = json::object()) {
  return testing::page_call(app, name, args);
}

std::string git_out(const fs::path& dir, std::vector<std::string> args) {
  auto out = platform::run_git(dir, std::move(args));
  if (!out || !out->success()) return "<git failed>";
  std::string text(out->out.begin(), out->out.end());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::vector<fs::path> presence_files(const fs::path& repo) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(repo / ".quorvel/sessions", ec))
    if (e.path().extension() == ".json") out.push_back(e.path());
  return out;
}

class ProjectSync : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_git_repo(project_.path());
    testing::init_git_repo(other_.path());
    app_ = HeadlessApp::create();
  }
  bool sync_running() {
    auto slot = app_->state().sync_orchestrator.lock();
    return *slot != nullptr;
  }
  bool presence_running() {
    auto slot = app_->state().presence.lock();
    return *slot != nullptr;
  }
  void open_initialised() {
    ASSERT_TRUE(call(app_, "init_quorvel", {{"path", project_.path().string()}}));
    ASSERT_TRUE(call(app_, "open_project", {{"path", project_.path().string()}}));
  }

  testing::ScopedHome home_;
  TempDir project_;
  TempDir other_;
  std::shared_ptr<HeadlessApp> app_;
};

TEST_F(ProjectSync, WithoutAProjectOrItsSyncTheCommandsSaySo) {
  struct Row {
    const char* command;
    json args;
    std::string error;
  };
  const Row no_project[] = {
      {"get_sync_status", json::object(), kNotRunning},  {"trigger_sync", json::object(), kNotRunning},
      {"trigger_pull", json::object(), kNotRunning},     {"trigger_push", json::object(), kNotRunning},
      {"cancel_sync", json::object(), kNotRunning},      {"snooze_push_nudge", {{"seconds", 60}}, kNotRunning},
      {"set_offline_mode", {{"enabled", true}}, kNoProject}, {"dismiss_onboarding_to_offline", json::object(), kNoProject},
      {"run_readiness_probes", json::object(), kNoProject},  {"get_sync_log", json::object(), kNoProject},
  };
  for (const auto& r : no_project) EXPECT_EQ(call(app_, r.command, r.args).error(), r.error) << r.command;

  // A folder without .quorvel/ runs no sync: its log reads empty, and the offline setting is saved
  // before the command says that sync does not run.
  ASSERT_TRUE(call(app_, "open_project", {{"path", project_.path().string()}}));
  EXPECT_FALSE(sync_running());
  EXPECT_EQ(call(app_, "trigger_pull").error(), kNotRunning);
  EXPECT_EQ(call(app_, "get_sync_log")->dump(), "[]");
  fs::create_directories(project_ / ".quorvel");
  EXPECT_EQ(call(app_, "set_offline_mode", {{"enabled", true}}).error(), kNotRunning);
  EXPECT_TRUE(config::effective_offline_override(project_ / ".quorvel"));

  // Probing needs no project at all; blank base branches fall back to the checked-out one.
  auto report = call(app_, "probe_publish_readiness", {{"repoPath", project_.path().string()}, {"baseBranch", "  "}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["remoteConfigured"]["kind"], "fail");
  EXPECT_EQ((*report)["overallOk"], false);
}

TEST_F(ProjectSync, ArgumentsAreDecodedStrictly) {
  const std::pair<const char*, json> rejected[] = {
      {"get_sync_log", {{"limit", -1}}},
      {"get_sync_log", {{"limit", 2.5}}},
      {"get_sync_log", {{"limit", 4294967296}}},
      {"snooze_push_nudge", {{"seconds", -1}}},
      {"snooze_push_nudge", json::object()},
      {"set_offline_mode", {{"enabled", "yes"}}},
      {"probe_publish_readiness", {{"baseBranch", "main"}}},
  };
  for (const auto& [command, args] : rejected) {
    auto answer = call(app_, command, args);
    ASSERT_FALSE(answer) << command << " " << args.dump();
    EXPECT_EQ(answer.error().rfind("invalid args `", 0), 0u) << answer.error();
  }
}

TEST_F(ProjectSync, OpeningStartsSyncAndPresenceAndQueuesTheBaseline) {
  open_initialised();
  ASSERT_TRUE(sync_running());
  ASSERT_TRUE(presence_running());
  ASSERT_TRUE(eventually([&] { return presence_files(project_.path()).size() == 1; }));

  // Git tracks nothing of the new .quorvel/ yet: the whole folder waits as the baseline commit.
  ASSERT_TRUE(eventually([&] {
    auto s = call(app_, "get_sync_status");
    return s && (*s)["queuedArtifactCommits"] == 1;
  }));
  auto status = *call(app_, "get_sync_status");
  EXPECT_EQ(status["baseBranch"], "main") << status.dump();  // the checked-out branch
  EXPECT_EQ(status["mode"]["kind"], "paused") << status.dump();  // no origin
  EXPECT_TRUE(eventually([&] { return !app_->events_named("quorvel:sync-status-changed").empty(); }));

  auto cancelled = call(app_, "cancel_sync");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, "Nothing to cancel: no pull or push is waiting or running");
  ASSERT_TRUE(call(app_, "snooze_push_nudge", {{"seconds", 3600}}));
  EXPECT_TRUE(call(app_, "get_sync_status").value()["pushNudgeSnoozedUntil"].is_string());

  // Offline and back: saved, and the sync says so in its status.
  ASSERT_TRUE(call(app_, "set_offline_mode", {{"enabled", true}}));
  EXPECT_TRUE(config::effective_offline_override(project_ / ".quorvel"));
  ASSERT_TRUE(eventually([&] { return call(app_, "get_sync_status").value()["mode"]["kind"] == "offline"; }));
  ASSERT_TRUE(call(app_, "set_offline_mode", {{"enabled", false}}));
  ASSERT_TRUE(eventually([&] { return call(app_, "get_sync_status").value()["mode"]["kind"] == "paused"; }));

  // Switching away stops both: the presence file goes, and the queued baseline is committed first.
  ASSERT_TRUE(call(app_, "switch_project", {{"path", other_.path().string()}}));
  EXPECT_FALSE(sync_running());
  EXPECT_FALSE(presence_running());
  EXPECT_TRUE(presence_files(project_.path()).empty());
  // A commit still under way when the bound passes is finished by git on its own.
  EXPECT_TRUE(eventually([&] { return git_out(project_.path(), {"log", "-1", "--format=%s"}) == "chore(quorvel): scaffold baseline"; }));
  EXPECT_EQ(git_out(project_.path(), {"status", "--porcelain", "--", ".quorvel/"}), "");
}

// The first task of a project makes `.quorvel/tasks/` itself new to git.
TEST_F(ProjectSync, ReopeningQueuesWhatWasLeftUncommitted) {
  open_initialised();
  ASSERT_TRUE(call(app_, "switch_project", {{"path", other_.path().string()}}));
  testing::write_file(project_ / ".quorvel/tasks/T-1/task.md", "# T-1\n");
  ASSERT_TRUE(call(app_, "switch_project", {{"path", project_.path().string()}}));
  ASSERT_TRUE(eventually([&] {
    auto s = call(app_, "get_sync_status");
    return s && (*s)["queuedArtifactCommits"] >= 1;
  })) << git_out(project_.path(), {"status", "--porcelain", "--", ".quorvel/"});
  // Exit commits it within its bound.
  app::startup::on_exit(*app_);
  EXPECT_FALSE(sync_running());
  EXPECT_TRUE(eventually([&] { return git_out(project_.path(), {"status", "--porcelain", "--", ".quorvel/tasks"}).empty(); }));
  EXPECT_EQ(git_out(project_.path(), {"log", "-1", "--format=%s"}).rfind("chore(quorvel): ", 0), 0u);
}

// A task whose creation a stopped run left with its task.md and no state.json is finished when the
// project is opened again, in time for its state.json to be committed with it.
TEST_F(ProjectSync, ReopeningFinishesATaskWhoseCreationWasStopped) {
  open_initialised();
  ASSERT_TRUE(call(app_, "switch_project", {{"path", other_.path().string()}}));
  tasks::CreateTaskCoreInput in;
  in.tasks_dir = project_ / ".quorvel/tasks";
  in.branch_strategy = "worktree";
  in.title = "Stopped half-way";
  in.task_type = "task";
  in.priority = "normal";
  in.source = "manual";
  auto made = tasks::create_task_core(in);
  ASSERT_TRUE(made) << made.error();
  const auto& [id, dir] = *made;
  fs::remove(dir / "state.json");
  fs::last_write_time(dir / "task.md", fs::file_time_type::clock::now() - std::chrono::minutes(1));

  ASSERT_TRUE(call(app_, "switch_project", {{"path", project_.path().string()}}));
  auto listed = call(app_, "list_tasks");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u) << listed->dump();
  EXPECT_EQ((*listed)[0]["title"], "Stopped half-way");
  app::startup::on_exit(*app_);
  EXPECT_TRUE(eventually([&] { return git_out(project_.path(), {"status", "--porcelain", "--", ".quorvel/tasks"}).empty(); }));
  EXPECT_EQ(git_out(project_.path(), {"ls-files", "--", ".quorvel/tasks/" + id}),
            ".quorvel/tasks/" + id + "/state.json\n.quorvel/tasks/" + id + "/task.md");
}

// A second builder clones a project the first one set up and opens it: his program may read and
// refresh what is his own, but nothing the two share may change, or his history forks from origin
// before he has done anything.
TEST_F(ProjectSync, OpeningACloneOfASetUpProjectChangesNothingItShares) {
  open_initialised();
  ASSERT_TRUE(call(app_, "switch_project", {{"path", other_.path().string()}}));
  ASSERT_EQ(git_out(project_.path(), {"status", "--porcelain", "--", ".quorvel/"}), "");

  TempDir clone;
  ASSERT_EQ(git_out(clone.path(), {"clone", "-q", project_.path().string(), "."}), "");
  const std::string head = git_out(clone.path(), {"rev-parse", "HEAD"});
  ASSERT_TRUE(call(app_, "switch_project", {{"path", clone.path().string()}}));
  // The page looks for outside edits of the memory files as its main screen opens.
  auto edits = call(app_, "detect_external_edits");
  ASSERT_TRUE(edits) << edits.error();
  EXPECT_EQ(edits->dump(), "[]");
  // The agent CLI's project settings are written on every open and left to the builder to commit.
  const auto shared_changes = [&] {
    return git_out(clone.path(), {"status", "--porcelain", "--untracked-files=all", "--", ".",
                                  ":(exclude).claude/settings.json"});
  };
  EXPECT_EQ(shared_changes(), "");
  EXPECT_EQ(call(app_, "get_sync_status").value()["queuedArtifactCommits"], 0);
  // Leaving commits whatever was queued: nothing was.
  ASSERT_TRUE(call(app_, "switch_project", {{"path", other_.path().string()}}));
  EXPECT_EQ(git_out(clone.path(), {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(shared_changes(), "");
}

TEST_F(ProjectSync, RemovingTheStateFolderStopsBothBeforeItGoes) {
  open_initialised();
  ASSERT_TRUE(eventually([&] { return presence_files(project_.path()).size() == 1; }));
  auto removed = call(app_, "remove_quorvel_dir", {{"confirmName", project_.path().filename().string()}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(sync_running());
  EXPECT_FALSE(presence_running());
  EXPECT_FALSE(fs::exists(project_ / ".quorvel"));
  // Nothing the stopped services did brings the folder back.
  EXPECT_FALSE(fs::exists(project_ / ".quorvel"));
  EXPECT_EQ(git_out(project_.path(), {"rev-list", "--count", "HEAD"}), "1");
}

}  // namespace
}  // namespace quorvel::project
