/*
 * Runs the orchestrator on a real runtime with real timers against a temporary repository, and
 * checks what reaches git, the published status and the emitted events. The work happens on other
 * threads, so the tests poll with a bounded wait, or stop the orchestrator and wait for it before
 * they read results.
 */
#include "sync/orchestrator.hpp"

#include <gtest/gtest.h>

#include "sync/sync_fixture.hpp"

namespace {

using namespace quorvel::sync::orchestrator;
using namespace std::chrono_literals;
using quorvel::testing::eventually;
using quorvel::testing::write_file;

// The loop on real threads and timers, with short intervals.
class OrchestratorRunner : public quorvel::testing::SyncRepoTest {
 protected:
  // The poll stays at 40ms whatever the debounce, so a one-hour window rules out a timed flush
  // while polls go on.
  std::unique_ptr<SyncOrchestrator> spawn(std::chrono::milliseconds debounce = 20ms, bool auto_push = false) {
    SyncOrchestratorConfig config;
    config.poll_interval = 40ms;
    config.debounce_window = debounce;
    config.auto_push = std::make_shared<std::atomic<bool>>(auto_push);
    LoopEnvironment env;
    env.emit = events.sink();
    env.now = [this] { return now; };
    env.lock_timing = ctx.lock_timing;
    return SyncOrchestrator::spawn(runtime, repo, repo / ".quorvel", "main", config, in_flight, env);
  }
  void queue_task(SyncOrchestrator& o, const std::string& id) {
    write_file(repo / ".quorvel/tasks" / id / "task.md", id + "\n");
    ASSERT_TRUE(o.enqueue_artifact_commit(ArtifactScope::task(id), "create", {".quorvel/tasks/" + id}));
  }

  // As a fixture member it outlives the handle each test holds locally.
  quorvel::platform::Runtime runtime{2, 2};
  InFlightCount in_flight = std::make_shared<std::atomic<std::uint32_t>>(0);
};

TEST_F(OrchestratorRunner, CommitsAfterTheWindowAndReportsItsStatus) {
  auto o = spawn();
  queue_task(*o, "t1");
  EXPECT_TRUE(eventually([&] { return head_subject(repo) == "chore(quorvel): task t1 create"; }));
  // Waited for separately, since the commit can be visible in git before the status shows an empty
  // queue.
  EXPECT_TRUE(eventually([&] { return o->current_state().queued_artifact_commits == 0; }));
  EXPECT_GE(events.count(kStatusChangedEvent), 2u);
  o->shutdown();
  EXPECT_TRUE(o->wait_stopped(30s));
}

TEST_F(OrchestratorRunner, ShutdownCommitsWhatIsQueuedAndClosesTheChannel) {
  auto o = spawn(1h);
  queue_task(*o, "t1");
  o->shutdown();
  ASSERT_TRUE(o->wait_stopped(30s));
  EXPECT_EQ(head_subject(repo), "chore(quorvel): task t1 create");
  auto sent = o->enqueue_artifact_commit(ArtifactScope::task("t2"), "create", {".quorvel/tasks/t2"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "sync orchestrator channel closed: channel closed");
}

TEST_F(OrchestratorRunner, DroppingTheHandleCommitsNothing) {
  const int before = commit_count(repo);
  auto o = spawn(1h);
  queue_task(*o, "t1");
  // Taken before the reset, because afterwards there is no handle left to ask whether the loop has
  // stopped.
  auto stopped = o->stop_watch();
  o.reset();
  ASSERT_TRUE(stopped(30s));
  EXPECT_EQ(commit_count(repo), before);
}

TEST_F(OrchestratorRunner, SnoozeSetsTheEndAndClearsTheReminderWithoutAnEvent) {
  auto o = spawn(1h);
  ASSERT_TRUE(eventually([&] { return events.count(kStatusChangedEvent) >= 1; }));  // started
  // Stopped before the events are cleared, so a late status change from the loop can't be mistaken
  // for one sent by the snooze.
  o->shutdown();
  ASSERT_TRUE(o->wait_stopped(30s));
  events.clear();
  o->snooze_push_nudge(3600);
  EXPECT_EQ(o->current_state().push_nudge_snoozed_until, "2025-03-01T10:30:00Z");
  EXPECT_FALSE(o->current_state().push_overdue_since);
  // Adding this many seconds to the clock would overflow; the end is capped at the start of 2262
  // instead.
  o->snooze_push_nudge(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(o->current_state().push_nudge_snoozed_until, "2262-01-01T00:00:00Z");
  EXPECT_TRUE(events.names().empty());
}

TEST_F(OrchestratorRunner, RequestsAreServedInTheOrderSent) {
  add_origin();
  auto o = spawn(1h);
  queue_task(*o, "t1");
  // With auto-push off and an hour-long window, only these requests can bring the queued task to
  // origin within the wait.
  ASSERT_TRUE(o->send(SyncRequest::pull("trigger_sync")));
  ASSERT_TRUE(o->send(SyncRequest::push("trigger_sync")));
  EXPECT_TRUE(eventually([&] {
    auto s = o->current_state();
    return s.last_push && s.last_push->kind == quorvel::sync::state::SyncOutcome::Kind::Pushed;
  }));
  EXPECT_EQ(git_ok(origin, {"log", "-1", "--format=%s", "main"}), "chore(quorvel): task t1 create");
  o->shutdown();
  EXPECT_TRUE(o->wait_stopped(30s));
}

}  // namespace
