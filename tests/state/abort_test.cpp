/*
 * Starts fake agent processes through the session fixture and checks how they end: by an abort, at
 * program exit, through the watchdog or by themselves. Most tests hold the fake so that it stays
 * alive, start a session, wait for its pid, stop it and then read the reason from the exit event.
 * The registry is locked in short blocks, and the wait for the exit starts after the lock is
 * released. Tests of the time limits install hand-driven clocks before the session starts, so ten
 * minutes pass without waiting.
 */
#include "state/abort.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>

#include "agents/session_fixture.hpp"

namespace quorvel::state {
namespace {

using namespace std::chrono_literals;
using testing::FixtureTask;

class Abort : public testing::SessionFixture {
 protected:
  // The fake's pid once it has started.
  int running_pid() {
    // Stays 0 if the fake never shows up, so callers check for a pid above 0 before they use it.
    int pid = 0;
    testing::eventually([&] {
      auto runs = fake.runs();
      if (!runs.empty()) pid = runs.back().pid;
      return pid != 0;
    });
    return pid;
  }

  // The pid of the fake's background job once it has written it.
  int background_pid() {
    int pid = 0;
    testing::eventually([&] {
      // Opened anew on every try, because the shell creates the file before it writes the number.
      // A missing or still empty file fails the read and leaves the pid at 0.
      std::ifstream in(fake.dir() / "background.pid");
      return static_cast<bool>(in >> pid) && pid > 0;
    });
    return pid;
  }
};

// Running means present in /proc and not a zombie: a zombie is dead, whoever reaps it.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat file means that the process is gone and has been reaped.
  if (!std::getline(stat, line)) return false;
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // spaces or parentheses, hence the search from the end. In "42 (sh) Z 1" the last ')' is at
  // index 6 and the state at index 8.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

TEST_F(Abort, ProcessIgnoringSigtermIsKilledAndReportedAborted) {
  testing::write_fixture_task(tasks(), FixtureTask{.id = "task-a", .stage = "implementation",
                                                   .state_extra = {{"stages", {{"implementation", {{"status", "in_progress"}}}}}}});
  // With SIGTERM ignored, the polite signal alone cannot end the process, so the exit awaited
  // below needs the stronger kill that follows it.
  testing::ScopedEnv ignore("FAKE_CLAUDE_IGNORE_TERM", std::string("1"));
  fake.hold();
  std::string id = start(launch_for("task-a", "implementation"));
  ASSERT_GT(running_pid(), 0);

  std::shared_ptr<platform::ChildProcess> killer;
  {
    auto registry = state().pty_manager.lock();
    auto session = registry->get_mut(id);
    ASSERT_TRUE(session);
    // A copy of the shared handle, because the session's entry has left the registry by the time
    // the handle is asked whether the process was reaped.
    killer = (*session)->killer;
    ASSERT_TRUE(abort_session(**session));
    EXPECT_EQ((*session)->status, PtySessionStatus::Failed);
    EXPECT_TRUE((*session)->aborted_flag->load());
    ASSERT_TRUE(abort_session(**session));  // a second abort changes nothing
  }
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit) << "the process survived its abort";
  EXPECT_EQ((*exit)["reason"], "aborted");
  // A process killed by a signal has no exit code of its own; the event carries 1.
  EXPECT_EQ((*exit)["exitCode"], 1);
  EXPECT_TRUE(killer->reaped());
  ASSERT_TRUE(wait_registry_empty());
  // An aborted agent's stage is left as it was; the end is still recorded.
  auto record = state_json("task-a");
  EXPECT_EQ(record["stages"]["implementation"]["status"], "in_progress");
  EXPECT_EQ(record["events"].back()["type"], "agent_exited");
}

// The agent started a job in the background that ignores SIGTERM and SIGHUP and no longer holds the
// terminal: the agent itself ends at the SIGTERM and its output ends at once. Stopping the stage,
// or closing the program, still ends that job.
enum class StopBy { Builder, ProgramExit };

class AbortLeftJob : public Abort, public ::testing::WithParamInterface<StopBy> {};

TEST_P(AbortLeftJob, EndsAJobTheAgentLeftInItsGroupThatIgnoresSigtermAndHangup) {
  // An ignored signal stays ignored across exec, so the sleep inherits the trap. Exec also keeps
  // the pid, which makes the number written by echo the pid of the sleep itself.
  testing::ScopedEnv job("FAKE_CLAUDE_BACKGROUND",
                         "trap '' TERM HUP; echo $$ > '" + (fake.dir() / "background.pid").string() + "'; exec sleep 60");
  fake.hold();
  std::string id = start(launch_for("task-j", "implementation"));
  ASSERT_GT(running_pid(), 0);
  // The job must have written its pid before the stop, or there would be nothing to follow
  // afterwards.
  int job_pid = background_pid();
  ASSERT_GT(job_pid, 0);
  ASSERT_TRUE(running(job_pid));
  {
    auto registry = state().pty_manager.lock();
    if (GetParam() == StopBy::Builder)
      ASSERT_TRUE(abort_session(**registry->get_mut(id)));
    else
      terminate_all_sessions_now(*registry);
  }
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "aborted");
  // Polled separately, since the exit event follows the agent and may arrive while the job is
  // still alive.
  EXPECT_TRUE(testing::eventually([&] { return !running(job_pid); }, 5s)) << "the agent's background job outlived the stop";
  // Keeps a failed run from leaving the sleep behind.
  if (running(job_pid)) ::kill(job_pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Stops, AbortLeftJob, ::testing::Values(StopBy::Builder, StopBy::ProgramExit),
                         [](const auto& info) { return info.param == StopBy::Builder ? "Builder" : "ProgramExit"; });

TEST_F(Abort, ListedAsFailedUntilTheReaderHasSeenTheEnd) {
  fake.hold();
  std::string id = start(launch_for("task-x", "scope"));
  ASSERT_GT(running_pid(), 0);
  {
    auto registry = state().pty_manager.lock();
    ASSERT_TRUE(abort_session(**registry->get_mut(id)));
    // This and the next two checks run under the same lock as the abort, so the reader cannot
    // remove the entry in between. The session is still listed, but it no longer counts as active
    // and is not found by its task.
    EXPECT_EQ(registry->active_count(), 0u);
    EXPECT_EQ(registry->find_by_task_id("task-x"), std::nullopt);
    EXPECT_EQ(to_json(info_of(**registry->get(id)))["status"], "failed");
  }
  ASSERT_TRUE(wait_exit(id));
  ASSERT_TRUE(wait_registry_empty());
}

// The two clocks a watchdog could read, both under the test's hand.
struct FakeClocks {
  // Shared pointers, because the installed functions hold copies and may still be called after
  // this object is gone.
  std::shared_ptr<std::atomic<std::uint64_t>> unix_secs = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
  std::shared_ptr<std::atomic<std::int64_t>> steady_secs = std::make_shared<std::atomic<std::int64_t>>(0);

  void install() const {
    // Starts from a copy of the current timing, so settings other than the two clocks keep their
    // values.
    auto t = *timing();
    t.unix_seconds = [u = unix_secs] { return u->load(); };
    t.steady_now = [s = steady_secs] { return std::chrono::steady_clock::time_point(std::chrono::seconds(s->load())); };
    set_timing(t);
  }
  // Time passes: both clocks move on together.
  void pass(std::int64_t secs) const {
    steady_secs->fetch_add(secs);
    unix_secs->fetch_add(static_cast<std::uint64_t>(secs));
  }
};

TEST_F(Abort, WatchdogEndsASessionPastItsLimit) {
  FakeClocks clocks;
  clocks.install();
  testing::ScopedEnv ignore("FAKE_CLAUDE_IGNORE_TERM", std::string("1"));
  fake.hold();
  auto launch = launch_for("consolidation-1", "consolidation");
  // Both limits are 600 and exactly 600 seconds pass below, so reaching a limit is enough to end
  // the session.
  launch.idle_timeout_secs = 600;
  launch.max_duration_secs = 600;
  std::string id = start(launch);
  ASSERT_GT(running_pid(), 0);
  clocks.pass(600);
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit) << "the watchdog did not end the session";
  EXPECT_EQ((*exit)["reason"], "timedOut");
}

TEST_F(Abort, WatchdogCountsTimeNotTheSystemClocksSettings) {
  // The builder's clock set a day forwards or backwards while an agent runs (by hand, or NTP).
  struct Case {
    const char* name;
    std::uint64_t idle, total;
    std::int64_t clock_set_by;
  };
  // A limit of 0 is switched off, so each case tests the other limit alone.
  for (const Case c : {Case{"idle, clock forwards", 600, 0, 86'400}, Case{"total, clock forwards", 0, 600, 86'400},
                       Case{"idle, clock backwards", 600, 0, -86'400},
                       Case{"total, clock backwards", 0, 600, -86'400}}) {
    SCOPED_TRACE(c.name);
    FakeClocks clocks;
    clocks.install();
    fake.hold();
    auto launch = launch_for("consolidation-3", "consolidation");
    launch.idle_timeout_secs = c.idle;
    launch.max_duration_secs = c.total;
    std::string id = start(launch);
    ASSERT_GT(running_pid(), 0);
    clocks.pass(60);
    // A negative step becomes a huge unsigned number, and the addition wraps round to a
    // subtraction: 1,000,060 with -86,400 gives 913,660. Forwards it gives 1,086,460, far past the
    // limit for anything that measured with this clock.
    clocks.unix_secs->fetch_add(static_cast<std::uint64_t>(c.clock_set_by));
    // These 300 ms are real time, in which a watchdog misled by the clock would have the chance to
    // fire.
    EXPECT_FALSE(wait_exit(id, 300ms)) << "a clock set by hand ended the agent";
    clocks.pass(540);  // ten minutes since the start
    auto exit = wait_exit(id);
    ASSERT_TRUE(exit) << "the limit never fired";
    EXPECT_EQ((*exit)["reason"], "timedOut");
    fake.release();
    // The old session has to be gone before the next round installs fresh clocks that start again
    // from 0.
    ASSERT_TRUE(wait_registry_empty());
  }
}

TEST_F(Abort, ActivityRestartsTheIdleCount) {
  FakeClocks clocks;
  clocks.install();
  fake.hold();
  auto launch = launch_for("consolidation-4", "consolidation");
  launch.idle_timeout_secs = 600;
  std::string id = start(launch);
  ASSERT_GT(running_pid(), 0);
  clocks.pass(500);
  std::shared_ptr<std::atomic<std::uint64_t>> stamp;
  {
    auto registry = state().pty_manager.lock();
    // The stamp is shared with the session, so it can be updated below without holding the
    // registry lock.
    stamp = (*registry->get_mut(id))->last_activity;
  }
  stamp->store(state::now_unix_seconds());  // what an MCP call of the agent does
  EXPECT_FALSE(wait_exit(id, 200ms));
  clocks.pass(200);  // 700 s since the start, 200 s since the agent was last active
  EXPECT_FALSE(wait_exit(id, 200ms)) << "ended though active 200 s ago";
  // Now 600 seconds have passed since the stamp, which reaches the idle limit, though 1,100 have
  // passed since the start.
  clocks.pass(400);
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit) << "the idle limit never fired";
  EXPECT_EQ((*exit)["reason"], "timedOut");
}

TEST_F(Abort, WatchdogStopsWhenTheSessionEnds) {
  // The fake is not held here, so it ends by itself long before the limit, and the reason must not
  // be "timedOut".
  auto launch = launch_for("consolidation-2", "consolidation");
  launch.max_duration_secs = 600;
  std::string id = start(launch);
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["reason"], "completed");
}

TEST_F(Abort, ExitEndsEverySessionSynchronously) {
  testing::ScopedEnv ignore("FAKE_CLAUDE_IGNORE_TERM", std::string("1"));
  fake.hold();
  std::string a = start(launch_for("task-1", "scope"));
  std::string b = start(launch_for("task-2", "design"));
  // Waits up to 500 times 10 ms, about 5 seconds, for both fakes to run, so that the exit meets
  // two live processes.
  for (int i = 0; i < 500 && fake.runs().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  std::vector<std::shared_ptr<platform::ChildProcess>> children;
  {
    auto registry = state().pty_manager.lock();
    // The handles are copied first, so the processes can still be checked once their sessions have
    // left the registry.
    for (auto& [_, s] : registry->sessions) children.push_back(s.killer);
    terminate_all_sessions_now(*registry);
  }
  // The wait is short on purpose: the groups should be gone when the call returns, not some time
  // later.
  for (auto& child : children)
    EXPECT_TRUE(child->wait_gone_until(std::chrono::steady_clock::now() + 100ms)) << "a group outlived the exit";
  wait_for_readers_to_finish(state().pty_manager);
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
}

}  // namespace
}  // namespace quorvel::state
