/*
 * Checks the session registry's limit, its lookups and the way feedback reaches an agent. A
 * session is spawned first and offered to the registry afterwards, so a refusal has to deal with a
 * process that already exists. The limit and the lookups look at running sessions; an aborted one
 * stays listed but frees its place. The lookup test fills a bare registry with entries that have
 * no process behind them.
 */
#include "state/pty_manager.hpp"

#include <gtest/gtest.h>

#include "agents/feedback.hpp"
#include "agents/session_fixture.hpp"

namespace quorvel::state {
namespace {

using namespace std::chrono_literals;

class Registry : public testing::SessionFixture {};

TEST_F(Registry, RefusesPastTheCapAndStopsTheRefusedProcess) {
  state().pty_manager.lock()->max_sessions = 2;
  fake.hold();
  std::string a = start(launch_for("task-1", "scope"));
  std::string b = start(launch_for("task-2", "scope"));
  auto third = agents::spawn_stage_pty(app_, launch_for("task-3", "scope"));
  ASSERT_TRUE(third);
  std::string third_id = third->id;
  // Copied before the session is moved into the registry, since the moved-from object must not be
  // relied on for it.
  auto killer = third->killer;
  {
    auto registry = state().pty_manager.lock();
    auto refused = registry->insert(std::move(*third));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Concurrency limit reached: 2/2 PTY sessions active");
    EXPECT_FALSE(registry->get(third_id));
  }
  // The refused one does not run on unregistered.
  EXPECT_TRUE(killer->wait_reaped_until(std::chrono::steady_clock::now() + 5s));

  // An aborted session no longer counts, though it is still listed.
  {
    auto registry = state().pty_manager.lock();
    ASSERT_TRUE(abort_session(**registry->get_mut(a)));
  }
  // The limit is 2 and aborting the first session left one active, so the fourth fits.
  auto fourth = agents::spawn_stage_pty(app_, launch_for("task-4", "scope"));
  ASSERT_TRUE(fourth);
  std::string fourth_id = fourth->id;
  EXPECT_TRUE(state().pty_manager.lock()->insert(std::move(*fourth)));
  fake.release();
  ASSERT_TRUE(wait_exit(fourth_id));
  ASSERT_TRUE(wait_exit(b));
}

TEST_F(Registry, ZeroCapRefusesEverything) {
  // Zero means that no session is allowed, not that there is no limit.
  state().pty_manager.lock()->max_sessions = 0;
  auto session = agents::spawn_stage_pty(app_, launch_for("task-1", "scope"));
  ASSERT_TRUE(session);
  EXPECT_EQ(state().pty_manager.lock()->insert(std::move(*session)).error(),
            "Concurrency limit reached: 0/0 PTY sessions active");
}

TEST(RegistryFinds, AgentRunAndStageModeLookupsSkipEachOtherAndEndedSessions) {
  PtyManager m;
  m.max_sessions = 10;
  ASSERT_TRUE(m.insert(PtySession{.id = "agent", .task_id = "t", .stage = "implementation", .mode = "default"}));
  ASSERT_TRUE(m.insert(PtySession{.id = "run", .task_id = "t", .stage = "run", .mode = "run"}));
  PtySession aborted{.id = "old", .task_id = "u", .stage = "scope"};
  aborted.status = PtySessionStatus::Failed;
  // An ended session can be inserted too, but the lookup for its task finds nothing, and three
  // entries give an active count of 2.
  ASSERT_TRUE(m.insert(aborted));
  EXPECT_EQ(m.find_by_task_id("t"), "agent");
  EXPECT_EQ(m.find_run_session_for_task("t"), "run");
  EXPECT_EQ(m.find_by_task_id("u"), std::nullopt);
  EXPECT_EQ(m.find_running_session_for_task_stage_mode("t", "implementation", "default"), "agent");
  EXPECT_EQ(m.find_running_session_for_task_stage_mode("t", "implementation", "autonomous"), std::nullopt);
  EXPECT_EQ(m.active_count(), 2u);
  EXPECT_EQ(m.get("nope").error(), "Session not found: nope");
}

TEST_F(Registry, FeedbackGoesToTheTasksRunningAgent) {
  // A task without a running agent gives false.
  EXPECT_EQ(agents::write_feedback_to_task_session(state(), "task-none", "hi"), false);
  fake.hold();
  std::string id = start(launch_for("task-1", "implementation"));
  EXPECT_EQ(agents::write_feedback_to_task_session(state(), "task-1", "please fix"), true);
  EXPECT_TRUE(agents::touch_session_activity(state(), id));
  EXPECT_FALSE(agents::touch_session_activity(state(), "unknown"));
}

}  // namespace
}  // namespace quorvel::state
