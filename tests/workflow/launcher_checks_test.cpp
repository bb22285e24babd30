// The launcher's checks before any agent starts: each refusal carries the exact text the page
// and the agents recognise, and leaves the task's files as they were.

#include "workflow/launcher.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "presence/heartbeat.hpp"
#include "support/recording_orchestrator.hpp"
#include "support/recording_presence.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using quorvel::testing::read_file;

// Builds a workflow record in which only the stage list varies, so that a test can leave the
// task's current stage out of it.
json workflow_of(std::initializer_list<const char*> stages) {
  return {{"tier", "standard"}, {"template", "custom"}, {"stages", stages}, {"classifiedBy", "agent"}};
}

// Calls the launcher's core directly on a fixture project, with helpers to write a task and to put
// a sync orchestrator of a chosen mode in place. Tests compare error texts, because a start that
// passes the check in question may still stop at a later one.
class LauncherChecks : public quorvel::testing::ProjectFixture {
 protected:
  Result<agents::StartStageResponse> start(const std::string& id, const std::string& stage,
                                          std::optional<std::string> mode = std::nullopt) {
    return start_stage_agent_core(app_, StartStageRequest{id, stage, std::move(mode), std::nullopt});
  }
  std::filesystem::path task(const std::string& id, const std::string& stage, json extra = json::object()) {
    return quorvel::testing::write_fixture_task(
        tasks(), {.id = id, .stage = stage, .state_extra = std::move(extra),
                  .frontmatter_extra = "  branch_strategy: current\n"});
  }
  void set_orchestrator(sync::state::SyncMode mode) {
    *state().sync_orchestrator.lock() = std::make_unique<quorvel::testing::RecordingOrchestrator>(mode);
  }
};

TEST_F(LauncherChecks, RequestsThatCannotStartAreRefusedWithTheirTexts) {
  // The task is in design while its workflow lists only scope and implementation. Asking for
  // design therefore passes the stage comparison and fails on the workflow. Asking for review
  // would fail both, and the expected text shows that the stage comparison comes first.
  task("task-a", "design", {{"workflow", workflow_of({"scope", "implementation"})}});
  struct Case {
    const char* id;
    const char* stage;
    std::string error;
  };
  const std::vector<Case> cases{
      {"Task-A", "design", "Invalid task ID: Task-A"},
      {"task-a", "Design",
       "Unknown stage: Design. Valid stages: scope, design, architecture, implementation, review, release"},
      {"task-gone", "design", "Task directory not found: task-gone"},
      {"task-a", "review", "Task task-a is in design stage, expected review"},
      {"task-a", "design", "Stage design is not in the task's workflow stages: scope, implementation"},
  };
  const std::string before = read_file(tasks() / "task-a" / "state.json");
  for (const auto& c : cases) {
    auto started = start(c.id, c.stage);
    ASSERT_FALSE(started.has_value()) << c.id << " " << c.stage;
    EXPECT_EQ(started.error(), c.error);
  }
  EXPECT_EQ(read_file(tasks() / "task-a" / "state.json"), before);
  EXPECT_TRUE(app_->events_named("quorvel:stage-started").empty());

  // Comes last because the refusals above need an open repository; with the path cleared, the same
  // task and stage get the repository error instead.
  ASSERT_TRUE(state().clear_repo_path());
  EXPECT_EQ(start("task-a", "design").error(), "No repository path set. Open a repository first.");
}

TEST_F(LauncherChecks, ReleaseNeedsAnOnlineOrchestratorWhenOneRuns) {
  const std::string offline =
      "ERR_SYNC_OFFLINE: Release requires the sync orchestrator to be online so the merge can fetch and push. Open "
      "the sync panel to resolve readiness, or take the project online from the bottom bar.";
  // Paused is held back just like offline, with the same text: what counts is being online, not
  // the reason for being off.
  for (auto mode : {sync::state::SyncMode::offline(sync::state::OfflineReason::NetworkUnreachable, 0), sync::state::SyncMode::paused()}) {
    set_orchestrator(mode);
    // Checked before any file is read: the task does not even exist.
    EXPECT_EQ(start("task-none", "release").error(), offline);
  }
  task("task-r", "release");
  set_orchestrator(sync::state::SyncMode::online());
  // The start may still fail for some other reason; all that matters is that the offline text is
  // not the one given.
  EXPECT_NE(start("task-r", "release").error(), offline);
  // Resetting the pointer leaves no orchestrator at all. That must not hold a release back, unlike
  // one that is present but not online.
  state().sync_orchestrator.lock()->reset();
  EXPECT_NE(start("task-r", "release").error(), offline);
  set_orchestrator(sync::state::SyncMode::offline(sync::state::OfflineReason::UserOverride, 0));
  EXPECT_NE(start("task-r", "review").error(), offline) << "only release is held";
}

// The start results are ignored on purpose: the classification has to be kept or cleared whether
// or not an agent can be launched here. The continuing start comes first, since after a plain
// start there would be nothing left to keep.
TEST_F(LauncherChecks, ScopeStartClearsTheClassificationUnlessContinuing) {
  const auto dir = task("task-s", "scope",
                        {{"workflow", workflow_of({"scope", "implementation"})}, {"needsDesign", false},
                         {"needsArchitecture", true}});
  (void)start("task-s", "scope", "continue");
  auto kept = tasks::read_state_json(dir);
  ASSERT_TRUE(kept);
  // These are checks for presence, not for truth: needsDesign was stored as false and still has to
  // count as kept.
  EXPECT_TRUE(kept->workflow && kept->needs_design && kept->needs_architecture);

  (void)start("task-s", "scope");
  auto cleared = tasks::read_state_json(dir);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->workflow || cleared->needs_design || cleared->needs_architecture);
  // A new updated_at shows that the clearing was saved as a change to the record, not merely left
  // out when reading.
  EXPECT_NE(cleared->updated_at, "2025-01-01T00:00:00Z");
}

// With a limit of 2, the registry gets three sessions of other tasks: a running one in stage run,
// a running chat and a completed chat. The first two count and the third does not, which gives the
// 2/2 in the refusal. Counting only stage runs would give 1 and let the start through.
TEST_F(LauncherChecks, SessionLimitCountsEveryRunningSession) {
  task("task-l", "implementation");
  quorvel::testing::write_file(quorvel() / "config.yaml",
                               "quorvel:\n  version: '1.0'\n  theme: system\n  concurrency:\n    max_processes: 2\n"
                               "    max_retries: 2\n");
  {
    // The inner block releases the registry's lock before the start, which needs the same registry
    // to count its sessions.
    auto registry = state().pty_manager.lock();
    for (const char* id : {"s-run", "s-chat", "s-done"}) {
      state::PtySession session;
      session.id = id;
      session.task_id = std::string("other-") + id;
      session.stage = id == std::string("s-run") ? "run" : "chat";
      session.status = id == std::string("s-done") ? state::SessionStatus::Completed : state::SessionStatus::Running;
      registry->sessions.emplace(id, std::move(session));
    }
  }
  EXPECT_EQ(start("task-l", "implementation").error(),
            "Concurrency limit reached: 2/2 sessions active. Wait for a session to complete or abort one first.");
  // The sessions were made up without any process behind them, so they are taken out before the
  // fixture is torn down.
  state().pty_manager.lock()->sessions.clear();
}

// A second window on the same repository (another process of the program) announces its agents in
// its presence file: the task's worktree and record are the ones that agent works in.
TEST_F(LauncherChecks, ATaskWhoseAgentRunsInAnotherWindowStartsNoSecondAgent) {
  task("task-w", "implementation");
  const std::string before = read_file(tasks() / "task-w" / "state.json");
  *state().presence.lock() = std::make_unique<quorvel::testing::RecordingPresence>();  // session id "own"
  const auto sessions = quorvel() / "sessions";
  // Writes the presence record of one window with a single running implementation agent, its
  // heartbeat set back by the given age. The default process number and host are invented; cases
  // about this machine pass the real host name and a real process number.
  const auto announce = [&](const std::string& id, const std::string& task_id, std::chrono::seconds age,
                            std::uint32_t pid = 4242, const std::string& host = "box") {
    presence::PeerPresence record{id, {"git-config", std::nullopt, "Ada", std::nullopt}, {},
                                  {{task_id, std::string("implementation"), presence::PeerActivityStatus::Running}},
                                  util::now() - age, pid, host};
    // A failed assertion ends only this lambda, so the test would carry on without the record.
    ASSERT_TRUE(presence::write_heartbeat(sessions, id, record));
  };
  const std::string refusal =
      "Task task-w has its implementation agent running in another window of this project (Ada): stop it there "
      "first, or work on the task in that window.";

  announce("OTHER", "task-w", std::chrono::seconds(2));
  auto started = start("task-w", "implementation");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), refusal);
  EXPECT_EQ(read_file(tasks() / "task-w" / "state.json"), before);
  EXPECT_TRUE(app_->events_named("quorvel:stage-started").empty());

  // A window on this machine, its process alive, is another window all the same.
  std::filesystem::remove_all(sessions);
  // The test's own process number is used because that process is certain to be alive, so the
  // check cannot dismiss the window as dead. The session id still differs from this window's own.
  announce("ALIVE", "task-w", std::chrono::seconds(2), static_cast<std::uint32_t>(::getpid()),
           presence::presence_host_name());
  EXPECT_EQ(start("task-w", "implementation").error(), refusal);

  // Not another window's agent on this task: this window's own announcement, a window working on
  // another task, a window gone quiet for longer than a heartbeat's grace, a window on this
  // machine killed a moment ago (its last heartbeat still fresh: the program started again at
  // once must be able to take up its task).
  std::filesystem::remove_all(sessions);
  // All four records lie in the folder together for the one start below, so wrongly counting any
  // of them would bring the refusal back.
  announce("own", "task-w", std::chrono::seconds(2));
  announce("NEIGHBOUR", "task-other", std::chrono::seconds(2));
  announce("GONE", "task-w", std::chrono::seconds(45));
  // Gets a process number that really has ended. The child leaves through _exit so that it runs
  // none of the test program's exit handlers, and the wait is needed because a child not yet
  // waited for still holds its number and would look alive.
  const pid_t killed = ::fork();
  if (killed == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  announce("KILLED", "task-w", std::chrono::seconds(2), static_cast<std::uint32_t>(killed),
           presence::presence_host_name());
  started = start("task-w", "implementation");
  // Either outcome is accepted, a start or an unrelated error; only a refusal that names another
  // window would be wrong.
  if (!started) {
    EXPECT_EQ(started.error().find("another window"), std::string::npos) << started.error();
  }
  *state().presence.lock() = nullptr;
}

}  // namespace
}  // namespace quorvel::workflow
