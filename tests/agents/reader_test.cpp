#include "agents/reader.hpp"

#include <gtest/gtest.h>

#include "agents/session_fixture.hpp"
#include "platform/file_lock.hpp"
#include "state/abort.hpp"
#include "support/recording_presence.hpp"

namespace quorvel::agents {
namespace {

using tasks::StateJson;
using testing::FixtureTask;

StateJson with_events(std::vector<nlohmann::json> events) {
  StateJson s;
  s.events = std::move(events);
  return s;
}

struct ClassifyCase {
  const char* name;
  std::vector<nlohmann::json> events;
  bool aborted;
  bool timed_out;
  std::uint32_t code;
  ExitReason expected;
};

class ClassifyExit : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyExit, Table) {
  const auto& c = GetParam();
  EXPECT_EQ(classify_exit_reason(with_events(c.events), "2026-01-01T10:00:00Z", c.aborted, c.timed_out, c.code),
            c.expected);
}

const nlohmann::json kWorkDoneSameSecond = {{"type", "stage_work_complete"}, {"timestamp", "2026-01-01T10:00:00Z"}};
const nlohmann::json kWorkDoneBefore = {{"type", "stage_work_complete"}, {"timestamp", "2026-01-01T09:59:59Z"}};
const nlohmann::json kPhaseLater = {{"type", "phase_completed"}, {"timestamp", "2026-01-01T10:05:00Z"}};
const nlohmann::json kOtherLater = {{"type", "stage_agent_started"}, {"timestamp", "2026-01-01T10:05:00Z"}};
const nlohmann::json kNoTimestamp = {{"type", "task_completed"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyExit,
    ::testing::Values(ClassifyCase{"clean_exit", {}, false, false, 0, ExitReason::Completed},
                      ClassifyCase{"crash", {}, false, false, 1, ExitReason::Crashed},
                      ClassifyCase{"abort_outranks_timeout", {}, true, true, 1, ExitReason::Aborted},
                      ClassifyCase{"timeout", {}, false, true, 1, ExitReason::TimedOut},
                      ClassifyCase{"completion_same_second", {kWorkDoneSameSecond}, true, false, 1, ExitReason::Completed},
                      ClassifyCase{"completion_before_start", {kWorkDoneBefore}, false, false, 1, ExitReason::Crashed},
                      ClassifyCase{"any_completion_type", {kPhaseLater}, false, true, 1, ExitReason::Completed},
                      ClassifyCase{"not_a_completion", {kOtherLater}, false, false, 1, ExitReason::Crashed},
                      ClassifyCase{"missing_timestamp", {kNoTimestamp}, false, false, 1, ExitReason::Crashed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scrollback, KeepsTheNewestBytes) {
  std::string buffer;
  std::string all;
  for (int i = 0; i < 300; ++i) {
    std::string chunk(1000, static_cast<char>('a' + i % 26));
    append_scrollback(buffer, chunk, kScrollbackLimit);
    all += chunk;
  }
  EXPECT_EQ(buffer, all.substr(all.size() - kScrollbackLimit));
}

class Reader : public testing::SessionFixture {};

TEST_F(Reader, StreamsOutputAndRecordsACleanEnd) {
  testing::write_fixture_task(tasks(), FixtureTask{.id = "task-a", .stage = "implementation",
                                                   .state_extra = {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}});
  testing::ScopedEnv output("FAKE_CLAUDE_OUTPUT", std::string("working on it"));
  std::string id = start(launch_for("task-a", "implementation"));
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, (nlohmann::json{{"sessionId", id}, {"exitCode", 0}, {"taskId", "task-a"},
                                   {"stage", "implementation"}, {"reason", "completed"}}));
  EXPECT_NE(output_of(id).find("working on it"), std::string::npos);
  ASSERT_TRUE(wait_registry_empty());
  auto record = state_json("task-a");
  EXPECT_EQ(record["stages"]["implementation"]["status"], "in_progress");
  auto last = record["events"].back();
  EXPECT_EQ(last["type"], "agent_exited");
  EXPECT_EQ(last["session_id"], id);
  EXPECT_EQ(last["exit_code"], 0);
  EXPECT_EQ(last["timed_out"], false);
}

TEST_F(Reader, CrashWithoutRetryFailsTheCurrentStage) {
  testing::write_fixture_task(tasks(), FixtureTask{.id = "task-b", .stage = "review",
                                                   .state_extra = {{"stages", {{"review", {{"status", "in_progress"}}}}}}});
  fake.set_exit_codes({1});
  std::string id = start(launch_for("task-b", "review"));
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "crashed");
  EXPECT_EQ((*exit)["exitCode"], 1);
  ASSERT_TRUE(wait_registry_empty());
  auto record = state_json("task-b");
  EXPECT_EQ(record["stages"]["review"]["status"], "failed");
  EXPECT_EQ(record["events"].back()["exit_code"], 1);
}

TEST_F(Reader, NonTaskSessionsAndRunTerminalsWriteNoTaskRecord) {
  // A chat's identifier is not a task id: it never becomes a path.
  std::string id = start(launch_for("../../outside", "chat"));
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "completed");
  EXPECT_FALSE(std::filesystem::exists(repo() / ".quorvel" / "outside"));
}

TEST_F(Reader, ChatAndBuildSessionsCarryingATasksIdLeaveThatTaskAlone) {
  // Chats and builds pass their own id in the task id's place; one equal to a task's id must not
  // fail the task's stage, append to its events, take its completion as theirs or drop it from
  // this instance's presence. The task's own stage agent, which ends the same way, does all that.
  testing::write_fixture_task(
      tasks(), FixtureTask{.id = "task-shared", .stage = "implementation",
                           .events = {{{"type", "stage_work_complete"}, {"timestamp", "2999-01-01T00:00:00Z"}}},
                           .state_extra = {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}});
  const std::filesystem::path record = tasks() / "task-shared" / "state.json";
  const std::string before = testing::read_file(record);
  auto presence = std::make_unique<testing::RecordingPresence>();
  auto* seen = presence.get();
  *state().presence.lock() = std::move(presence);
  fake.set_exit_codes({1});

  for (const char* kind : {"chat", "build"}) {
    SCOPED_TRACE(kind);
    std::string id = start(launch_for("task-shared", kind));
    auto exit = wait_exit(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["reason"], "crashed");
    EXPECT_EQ((*exit)["taskId"], "task-shared");
    ASSERT_TRUE(wait_registry_empty());
    EXPECT_EQ(testing::read_file(record), before);
    EXPECT_TRUE(seen->removed().empty());
  }

  std::string id = start(launch_for("task-shared", "implementation"));
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "completed");
  ASSERT_TRUE(wait_registry_empty());
  auto after = state_json("task-shared");
  EXPECT_EQ(after["stages"]["implementation"]["status"], "failed");
  EXPECT_EQ(after["events"].back()["session_id"], id);
  EXPECT_EQ(seen->removed(), std::vector<std::string>{"task-shared"});
}

TEST_F(Reader, ATaskStaysPresentWhileAnotherOfItsStageAgentsRuns) {
  // Approving a stage stops its agent and starts the next one; the stopped agent's end often comes
  // after the next one has begun, and so may a run terminal's. Neither may drop the task from this
  // instance's presence while the new stage agent runs: the last stage agent to end does.
  auto presence = std::make_unique<testing::RecordingPresence>();
  auto* seen = presence.get();
  *state().presence.lock() = std::move(presence);
  fake.hold();
  std::string scope = start(launch_for("task-next", "scope"));
  std::string run = start(launch_for("task-next", "run"));
  std::string design = start(launch_for("task-next", "design"));
  for (const auto& id : {scope, run}) {
    {
      auto registry = state().pty_manager.lock();
      auto session = registry->get_mut(id);
      ASSERT_TRUE(session);
      ASSERT_TRUE(state::abort_session(**session));
    }
    ASSERT_TRUE(wait_exit(id));
  }
  EXPECT_TRUE(seen->removed().empty());

  fake.release();
  ASSERT_TRUE(wait_exit(design));
  ASSERT_TRUE(wait_registry_empty());
  EXPECT_EQ(seen->removed(), std::vector<std::string>{"task-next"});
}

TEST_F(Reader, AnEndAfterTheProjectChangedIsRecordedInTheProjectTheAgentRanFor) {
  // Switching projects stops every session, but the end of one can come once the next project is
  // open (a crashed agent ends only after its retry's pause). The next project may be a clone of
  // the repository holding the same task: its record must stay as it was.
  const FixtureTask task{.id = "task-clone", .stage = "implementation",
                         .state_extra = {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}};
  testing::write_fixture_task(tasks(), task);
  const std::filesystem::path clone = root_.path() / "clone";
  testing::init_git_repo(clone);
  testing::write_fixture_task(clone / ".quorvel" / "tasks", task);
  const std::filesystem::path clone_record = clone / ".quorvel" / "tasks" / "task-clone" / "state.json";
  const std::string before = testing::read_file(clone_record);
  fake.hold();
  fake.set_exit_codes({1});
  std::string id = start(launch_for("task-clone", "implementation"));
  ASSERT_TRUE(state().set_repo_path(clone));
  fake.release();

  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "crashed");
  ASSERT_TRUE(wait_registry_empty());
  EXPECT_EQ(testing::read_file(clone_record), before);
  auto own = state_json("task-clone");
  EXPECT_EQ(own["stages"]["implementation"]["status"], "failed");
  ASSERT_FALSE(own["events"].empty());
  EXPECT_EQ(own["events"].back()["session_id"], id);
}

TEST_F(Reader, AnEndAfterTheProjectChangedTakesTheTaskLockOfTheProjectTheAgentRanFor) {
  // Another window may still be open on the project left, holding the task's lock while it
  // changes the record: the end is written there, so it waits for that lock, and not for the lock
  // of a task of the same id in the project open now.
  const std::filesystem::path clone = root_.path() / "clone";
  testing::init_git_repo(clone);
  struct Case {
    const char* held;  // whose task lock another window holds
    bool waits;
  };
  for (const Case c : {Case{"own", true}, Case{"open", false}}) {
    SCOPED_TRACE(c.held);
    const std::string id = std::string("task-held-") + c.held;
    const FixtureTask task{.id = id, .stage = "implementation",
                           .state_extra = {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}};
    testing::write_fixture_task(tasks(), task);
    testing::write_fixture_task(clone / ".quorvel" / "tasks", task);
    ASSERT_TRUE(state().set_repo_path(repo()));
    fake.hold();
    fake.set_exit_codes({1});
    const std::string session = start(launch_for(id, "implementation"));
    ASSERT_TRUE(state().set_repo_path(clone));
    const std::filesystem::path lock_path =
        state::task_lock_file((c.waits ? repo() : clone) / ".quorvel", id);
    std::filesystem::create_directories(lock_path.parent_path());
    auto other_window = platform::open_lock_file(lock_path);
    ASSERT_TRUE(other_window);
    ASSERT_TRUE(platform::lock_exclusive(*other_window));
    fake.release();

    ASSERT_TRUE(wait_exit(session));
    auto recorded = [&] {
      auto events = state_json(id)["events"];
      return !events.empty() && events.back()["session_id"] == session;
    };
    if (c.waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(recorded()) << "written while the other window held the task's lock";
      other_window->close();
      EXPECT_TRUE(testing::eventually(recorded, std::chrono::seconds(5)));
    } else {
      EXPECT_TRUE(testing::eventually(recorded, std::chrono::seconds(5))) << "waited for the open project's lock";
      other_window->close();
    }
    ASSERT_TRUE(wait_registry_empty());
  }
}

TEST_F(Reader, AnEndBeforeRegistrationWaitsForItAndLeavesNothingRegistered) {
  // The child ends before its starter registers it (a retry records itself first, a busy machine
  // is slow): its end must follow the registration, never precede it and leave it behind.
  auto session = spawn_stage_pty(app_, launch_for("task-early", "implementation"));
  ASSERT_TRUE(session) << session.error();
  std::string id = session->id;
  ASSERT_TRUE(session->killer->wait_reaped_until(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  EXPECT_FALSE(wait_exit(id, std::chrono::milliseconds(300))) << "the end was reported before the start";
  ASSERT_TRUE(state().pty_manager.lock()->insert(std::move(*session)));
  ASSERT_TRUE(wait_exit(id));
  EXPECT_TRUE(wait_registry_empty());

  // A session its starter drops unregistered still ends.
  std::string dropped_id;
  {
    auto dropped = spawn_stage_pty(app_, launch_for("task-early", "implementation"));
    ASSERT_TRUE(dropped) << dropped.error();
    dropped_id = dropped->id;
  }
  EXPECT_TRUE(wait_exit(dropped_id));
}

}  // namespace
}  // namespace quorvel::agents
