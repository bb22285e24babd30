#include "agents/retry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "agents/session_fixture.hpp"
#include "platform/file_lock.hpp"
#include "project/project_session.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::agents {
namespace {

using tasks::StageState;
using tasks::StageStatus;
using tasks::StateJson;
using testing::FixtureTask;

TEST(RetryBackoff, DoublesFromTwoAndSaturatesAtEight) {
  EXPECT_EQ(retry_backoff_units(0), 2u);
  EXPECT_EQ(retry_backoff_units(1), 4u);
  EXPECT_EQ(retry_backoff_units(2), 8u);
  EXPECT_EQ(retry_backoff_units(63), 8u);
  EXPECT_EQ(retry_backoff_units(UINT32_MAX), 8u);
}

struct GateCase {
  const char* name;
  std::string task_stage;
  std::optional<StageStatus> stage_status;
  std::vector<nlohmann::json> events;
  std::optional<std::string> refusal;
};

class RetryGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(RetryGate, Table) {
  const auto& c = GetParam();
  StateJson s;
  s.stage = c.task_stage;
  if (c.stage_status) s.stages = tasks::StageMap{{"implementation", StageState{.status = *c.stage_status}}};
  s.events = c.events;
  RetryStepArgs args;
  args.session_id = "s1";
  args.started_at = "2026-01-01T10:00:00Z";
  args.context = state::RetryContext{.stage = "implementation"};
  EXPECT_EQ(retry_gate_refusal(s, args), c.refusal);
}

nlohmann::json event(const char* type, const char* timestamp, const char* key = nullptr, const char* value = nullptr) {
  nlohmann::json e{{"type", type}, {"timestamp", timestamp}};
  if (key) e[key] = value;
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryGate,
    ::testing::Values(
        GateCase{"in_progress", "implementation", StageStatus::InProgress, {}, std::nullopt},
        GateCase{"failed_stage_passes", "implementation", StageStatus::Failed, {}, std::nullopt},
        GateCase{"missing_entry_passes", "implementation", std::nullopt, {}, std::nullopt},
        GateCase{"approved", "implementation", StageStatus::Approved, {},
                 "reason=stage_status_Approved stage=implementation"},
        GateCase{"stage_drift", "review", std::nullopt, {}, "reason=stage_drift task_stage=review session_stage=implementation"},
        GateCase{"work_complete_later", "implementation", std::nullopt,
                 {event("stage_work_complete", "2026-01-01T10:00:01Z", "stage", "implementation")},
                 "reason=work_complete stage=implementation"},
        GateCase{"work_complete_same_second", "implementation", std::nullopt,
                 {event("stage_work_complete", "2026-01-01T10:00:00Z", "stage", "implementation")}, std::nullopt},
        GateCase{"work_complete_other_stage", "implementation", std::nullopt,
                 {event("stage_work_complete", "2026-01-01T10:00:01Z", "stage", "review")}, std::nullopt},
        GateCase{"superseded_by_any_stage", "implementation", std::nullopt,
                 {event("stage_agent_started", "2026-01-01T10:00:01Z", "session_id", "s2")},
                 "reason=superseded newer_session=s2"},
        GateCase{"own_start_event", "implementation", std::nullopt,
                 {event("stage_agent_started", "2026-01-01T10:00:01Z", "session_id", "s1")}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class Retry : public testing::SessionFixture {
 protected:
  void write_task(const std::string& id) {
    testing::write_fixture_task(tasks(), FixtureTask{.id = id, .stage = "implementation",
                                                     .state_extra = {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}});
  }
  state::StageLaunch retried_launch(const std::string& task_id) {
    auto launch = launch_for(task_id, "implementation");
    launch.max_retries = 2;
    return launch;
  }
  // Holds a retry at its look-up of the agent CLI (its version question, which the first attempt
  // also asks: that one is answered at once) until "go" is written in the returned folder, once
  // "asked" has appeared there. Every agent run notes its process id in "pids" there.
  std::filesystem::path hold_retries_at_version_check() {
    const auto gate = root_.path() / "gate";
    std::filesystem::create_directories(gate / "bin");
    const std::string q_seen = testing::quote(gate / "seen"), q_go = testing::quote(gate / "go");
    testing::write_file(gate / "bin" / "claude",
                        "#!/bin/sh\nif [ \"$1\" = --version ]; then if [ -e " + q_seen + " ]; then touch " +
                            testing::quote(gate / "asked") + "; while [ ! -e " + q_go + " ]; do sleep 0.02; done; else touch " +
                            q_seen + "; fi; else echo $$ >> " + testing::quote(gate / "pids") + "; fi\nexec " +
                            testing::quote(fake.dir() / "bin" / "claude") + " \"$@\"\n");
    std::filesystem::permissions(gate / "bin" / "claude", std::filesystem::perms::owner_all);
    gate_path_.emplace("PATH", (gate / "bin").string() + ":" + std::getenv("PATH"));
    return gate;
  }
  std::optional<testing::ScopedEnv> gate_path_;

  // The id the chain ended with: the last "pty:exit".
  std::optional<nlohmann::json> wait_final_exit() {
    std::optional<nlohmann::json> last;
    testing::eventually([&] {
      auto exits = app_->events_named("pty:exit");
      if (!exits.empty()) last = exits.back();
      return last.has_value();
    });
    return last;
  }
};

TEST_F(Retry, FailingAgentRunsThreeTimesThenReportsCrashed) {
  write_task("task-r");
  fake.set_exit_codes({1});
  std::string first = start(retried_launch("task-r"));
  auto exit = wait_final_exit();
  ASSERT_TRUE(exit);
  ASSERT_TRUE(wait_registry_empty());
  EXPECT_EQ(fake.runs().size(), 3u);
  EXPECT_EQ((*exit)["reason"], "crashed");
  auto retrying = app_->events_named("pty:retrying");
  ASSERT_EQ(retrying.size(), 2u);
  EXPECT_EQ(retrying[0]["previousSessionId"], first);
  EXPECT_EQ(retrying[0]["retryCount"], 1);
  EXPECT_EQ(retrying[1]["previousSessionId"], retrying[0]["sessionId"]);
  EXPECT_EQ(retrying[1]["retryCount"], 2);
  EXPECT_EQ((*exit)["sessionId"], retrying[1]["sessionId"]);
  EXPECT_EQ(app_->events_named("pty:exit").size(), 1u) << "replaced attempts report no end of their own";
  // Every retry is the same prompt afresh.
  for (const auto& run : fake.runs()) EXPECT_EQ(run.argv.front(), "go");

  auto record = state_json("task-r");
  std::vector<nlohmann::json> retries;
  for (const auto& e : record["events"])
    if (e["type"] == "agent_retry") retries.push_back(e);
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0]["original_session_id"], first);
  EXPECT_EQ(retries[0]["original_exit_code"], 1);
  EXPECT_EQ(retries[1]["retry_count"], 2);
  EXPECT_EQ(record["stages"]["implementation"]["status"], "failed");
}

TEST_F(Retry, ExitCodeTwoAndAbortsAreNeverRetried) {
  write_task("task-two");
  fake.set_exit_codes({2});
  std::string id = start(retried_launch("task-two"));
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 2);
  EXPECT_EQ((*exit)["reason"], "crashed");
  EXPECT_TRUE(app_->events_named("pty:retrying").empty());
  EXPECT_EQ(fake.runs().size(), 1u);
}

TEST_F(Retry, UnreadableTaskFailsOpenAndWritesNoRetryEvent) {
  fake.set_exit_codes({1, 0});
  start(retried_launch("task-missing"));
  auto exit = wait_final_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "completed");
  EXPECT_EQ(app_->events_named("pty:retrying").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(tasks() / "task-missing"));
}

TEST_F(Retry, TaskThatMovedOnIsNotRetried) {
  testing::write_fixture_task(tasks(), FixtureTask{.id = "task-moved", .stage = "review"});
  fake.set_exit_codes({1});
  std::string id = start(retried_launch("task-moved"));
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "crashed");
  EXPECT_TRUE(app_->events_named("pty:retrying").empty());
}

// The gate runs before the back-off; a stop that comes during it must hold: no new agent starts.
TEST_F(Retry, AStopDuringTheBackOffIsNotUndone) {
  auto timing = *state::timing();
  timing.retry_backoff_unit = std::chrono::milliseconds(400);
  state::set_timing(timing);
  struct Case {
    const char* name;
    std::function<void(const std::string& task)> stop;
  };
  const std::vector<Case> cases = {
      {"aborted", [&](const std::string& task) {
         // Abort answers that it stopped the session: the failed one is still listed as running.
         auto stopped = state().kill_sessions_for_task(task);
         ASSERT_TRUE(stopped);
         EXPECT_TRUE(stopped->has_value());
       }},
      {"cancelled", [&](const std::string& task) {
         auto record = state_json(task);
         record["status"] = "cancelled";
         testing::write_file(tasks() / task / "state.json", record.dump());
       }},
      {"moved on", [&](const std::string& task) {
         auto record = state_json(task);
         record["stage"] = "review";
         testing::write_file(tasks() / task / "state.json", record.dump());
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string task = "task-p" + std::to_string(n++);
    write_task(task);
    const std::size_t runs_before = fake.runs().size();
    const std::size_t retrying_before = app_->events_named("pty:retrying").size();
    fake.set_exit_codes({1});
    std::string id = start(retried_launch(task));
    auto run = runs(runs_before + 1);
    ASSERT_EQ(run.size(), runs_before + 1);
    // Once the agent has ended, its reader is in the pause (800 ms) before the second attempt.
    const std::filesystem::path proc = "/proc/" + std::to_string(run.back().pid);
    ASSERT_TRUE(testing::eventually([&] { return !std::filesystem::exists(proc); }));
    c.stop(task);
    ASSERT_TRUE(wait_exit(id));
    ASSERT_TRUE(wait_registry_empty());
    EXPECT_EQ(fake.runs().size(), runs_before + 1);
    EXPECT_EQ(app_->events_named("pty:retrying").size(), retrying_before);
  }
}

TEST_F(Retry, ARetryUnderWayWhenTheProjectIsSwitchedLeavesNoAgentRunning) {
  // A crashed agent's retry passes its pause check, then looks the agent CLI up again while the
  // builder switches projects, which stops every session and empties the registry: the new
  // attempt must not then run on, registered, its tools answered by the project switched to.
  const auto gate = hold_retries_at_version_check();
  const auto other = root_.path() / "other";
  std::filesystem::create_directories(other);
  write_task("task-s");
  fake.set_exit_codes({1});

  start(retried_launch("task-s"));
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(gate / "asked"); }));
  fake.hold();  // the retried attempt would keep running
  ASSERT_TRUE(project::switch_project(other.string(), app_, state()));
  testing::write_file(gate / "go", "");

  ASSERT_TRUE(testing::eventually([&] { return !app_->events_named("pty:retrying").empty(); }));
  const std::string retried = app_->events_named("pty:retrying").front()["sessionId"];
  auto exit = wait_exit(retried, std::chrono::seconds(5));
  ASSERT_TRUE(exit) << "the retried agent runs on";
  EXPECT_EQ((*exit)["reason"], "aborted");
  EXPECT_EQ(state().pty_manager.lock()->active_count(), 0u);
  std::istringstream pids(testing::read_file(gate / "pids"));
  for (std::string pid; pids >> pid;)
    EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists("/proc/" + pid); }, std::chrono::seconds(5)))
        << pid;
  fake.release();
}

TEST_F(Retry, ARetryAfterTheProjectChangedTakesTheTaskLockOfTheProjectTheAgentRanFor) {
  // The retry's note goes into the record of the project the failed agent ran for, though another
  // project was opened during the retry's start: another window still open on the first holds the
  // task's lock while it changes that record, and the note must wait for it.
  const auto gate = hold_retries_at_version_check();
  const auto clone = root_.path() / "clone";
  testing::init_git_repo(clone);
  write_task("task-l");
  testing::write_fixture_task(clone / ".quorvel" / "tasks",
                              FixtureTask{.id = "task-l", .stage = "implementation",
                                          .state_extra = {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}});
  fake.set_exit_codes({1, 0});

  start(retried_launch("task-l"));
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(gate / "asked"); }));
  fake.hold();  // the retried attempt keeps running
  ASSERT_TRUE(state().set_repo_path(clone));
  const auto lock_path = state::task_lock_file(repo() / ".quorvel", "task-l");
  std::filesystem::create_directories(lock_path.parent_path());
  auto other_window = platform::open_lock_file(lock_path);
  ASSERT_TRUE(other_window);
  ASSERT_TRUE(platform::lock_exclusive(*other_window));
  testing::write_file(gate / "go", "");

  ASSERT_TRUE(testing::eventually([&] { return !app_->events_named("pty:retrying").empty(); }));
  auto noted = [&] {
    const nlohmann::json record = state_json("task-l");
    for (const auto& e : record["events"])
      if (e["type"] == "agent_retry") return true;
    return false;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(noted()) << "written while the other window held the task's lock";
  other_window->close();
  EXPECT_TRUE(testing::eventually(noted, std::chrono::seconds(5)));
  fake.release();
}

TEST_F(Retry, ARetryStoppedByAProjectSwitchLeavesTheProjectSwitchedToAlone) {
  // The retry's new attempt starts once the project switched to is open (a clone of the
  // repository holding the same task) and is stopped as it registers: its end belongs to the
  // project the failed agent ran for, and the clone's task keeps its record as it was.
  const auto gate = hold_retries_at_version_check();
  const auto clone = root_.path() / "clone";
  testing::init_git_repo(clone);
  const FixtureTask task{.id = "task-c", .stage = "implementation",
                         .state_extra = {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}};
  testing::write_fixture_task(tasks(), task);
  testing::write_fixture_task(clone / ".quorvel" / "tasks", task);
  const auto clone_record = clone / ".quorvel" / "tasks" / "task-c" / "state.json";
  fake.set_exit_codes({1});

  start(retried_launch("task-c"));
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(gate / "asked"); }));
  fake.hold();
  ASSERT_TRUE(project::switch_project(clone.string(), app_, state()));
  const std::string before = testing::read_file(clone_record);
  testing::write_file(gate / "go", "");

  ASSERT_TRUE(testing::eventually([&] { return !app_->events_named("pty:retrying").empty(); }));
  const std::string retried = app_->events_named("pty:retrying").front()["sessionId"];
  auto exit = wait_exit(retried, std::chrono::seconds(5));
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "aborted");
  // The end is recorded after it is announced: the attempt's own, in its own project.
  auto recorded = [&] {
    const nlohmann::json record = state_json("task-c");
    for (const auto& e : record["events"])
      if (e.value("session_id", "") == retried) return true;
    return false;
  };
  EXPECT_TRUE(testing::eventually(recorded, std::chrono::seconds(5)));
  EXPECT_EQ(testing::read_file(clone_record), before);
  fake.release();
}

}  // namespace
}  // namespace quorvel::agents
