/*
 * Exercises the commands through which the rest of the program reaches a sync. Most of them go
 * through an OrchestratorSlot, which may be empty, poisoned, or hold a running or stopped
 * orchestrator, and the tests put it in each of these states and check the exact error text.
 * Reading the log and probing publish readiness take a path and need no slot. The later tests
 * spawn a real orchestrator on a git repository. There a request can return before the loop has
 * acted on it, so they poll with eventually() before checking state.
 */
#include "sync/requests.hpp"

#include <gtest/gtest.h>

#include "sync/event_log.hpp"
#include "sync/orchestrator.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using namespace quorvel::sync::orchestrator;
using namespace std::chrono_literals;
using quorvel::sync::state::SyncOutcome;
using quorvel::testing::eventually;
using quorvel::testing::write_file;

TEST(SyncRequests, WithoutARunningSyncEveryServiceCommandSaysSo) {
  OrchestratorSlot slot;
  const std::string expected = kSyncNotRunning;
  EXPECT_EQ(get_sync_status(slot).error(), expected);
  EXPECT_EQ(trigger_pull(slot).error(), expected);
  EXPECT_EQ(trigger_push(slot).error(), expected);
  EXPECT_EQ(trigger_sync(slot).error(), expected);
  EXPECT_EQ(cancel_sync(slot).error(), expected);
  EXPECT_EQ(set_offline_override(slot, true).error(), expected);
  EXPECT_EQ(snooze_push_nudge(slot, 3600).error(), expected);
  EXPECT_EQ(run_readiness_probes(slot, "/nowhere").error(), expected);
  EXPECT_NE(expected.find("sync failed to start \xE2\x80\x94 the failure"), std::string::npos);
  // A poisoned slot must give its own error and not the "not running" text, so the two conditions
  // stay distinguishable to the caller.
  slot.poison();
  EXPECT_EQ(trigger_pull(slot).error(), "sync orchestrator mutex poisoned: poisoned lock: another task failed inside");
}

TEST(SyncRequests, TheLogIsReadNewestLastUpToTheLimit) {
  quorvel::testing::TempDir repo;
  std::filesystem::create_directories(repo.path() / ".quorvel");
  std::vector<SyncOutcome> twelve;
  // The number is stored as the outcome's time, which the loop below reads back as `at` to tell
  // which entries were kept.
  for (int i = 1; i <= 12; ++i) twelve.push_back(SyncOutcome::committed("m", std::to_string(i)));
  // The log is written into the .quorvel folder, while get_sync_log takes the project folder above
  // it.
  ASSERT_TRUE(quorvel::sync::event_log::write_log(repo.path() / ".quorvel", twelve));
  struct Row {
    std::optional<std::uint32_t> limit;
    std::vector<std::string> ats;
  };
  // With twelve entries a limit of 5 keeps 8 to 12, still oldest first. No limit means the whole
  // log, whereas 0 means nothing. The largest 32-bit value must act like no limit and not wrap
  // around.
  const Row rows[] = {{std::nullopt, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
                      {5, {"8", "9", "10", "11", "12"}},
                      {0, {}},
                      {4294967295u, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}}};
  for (const auto& r : rows) {
    std::vector<std::string> ats;
    for (const auto& o : get_sync_log(repo.path(), r.limit)) ats.push_back(o.at);
    EXPECT_EQ(ats, r.ats);
  }
  // A project folder that does not exist gives an empty log, not an error.
  EXPECT_TRUE(get_sync_log(repo.path() / "no-project", std::nullopt).empty());
}

class SyncRequestsOnARepo : public quorvel::testing::SyncRepoTest {
 protected:
  // Fills the slot with a live orchestrator. Both intervals are an hour so that neither a poll nor
  // a debounced run falls due during a test and adds events or log entries of its own. The
  // callbacks use members of the base fixture, which are destroyed after the slot.
  void start() {
    SyncOrchestratorConfig config;
    config.poll_interval = 1h;
    config.debounce_window = 1h;
    LoopEnvironment env;
    env.emit = events.sink();
    env.now = [this] { return now; };
    env.lock_timing = ctx.lock_timing;
    *slot.lock() = SyncOrchestrator::spawn(runtime, repo, repo / ".quorvel", "main", config,
                                           std::make_shared<std::atomic<std::uint32_t>>(0), env);
  }
  // Usable only after start() has filled the slot.
  SyncOrchestratorHandle& handle() { return **slot.lock(); }

  // Declared before the slot so that it is destroyed after it: the orchestrator in the slot was
  // spawned on this runtime.
  quorvel::platform::Runtime runtime{2, 2};
  OrchestratorSlot slot;
};

TEST_F(SyncRequestsOnARepo, ProbingAnyRepositoryFallsBackToItsCheckedOutBranch) {
  add_origin();
  EXPECT_TRUE(probe_publish_readiness(repo, "   ").overall_ok);  // blank: the branch HEAD names
  EXPECT_TRUE(probe_publish_readiness(repo, std::nullopt).overall_ok);
  // A detached HEAD names no branch, so without an argument there is nothing to fall back to. The
  // check of " main " below shows that an explicit name still works then, and that blanks around
  // it do not matter.
  git_ok(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(probe_publish_readiness(repo, std::nullopt).push_allowed.because, "no base branch known");
  EXPECT_TRUE(probe_publish_readiness(repo, " main ").overall_ok);
  EXPECT_TRUE(probe_publish_readiness(root.path() / "missing", std::nullopt).remote_configured.failed());
}

TEST_F(SyncRequestsOnARepo, CancellingSaysWhatItCancelledAndNeverStopsARunningPull) {
  add_origin();
  const auto release = root.path() / "release";
  const auto fetching = root.path() / "fetching";
  start();
  ASSERT_TRUE(eventually([&] { return events.count(kStatusChangedEvent) >= 1; }));  // started
  EXPECT_EQ(*cancel_sync(slot), "Nothing to cancel: no pull or push is waiting or running");

  // A fetch creates the `fetching` file and then blocks until `release` exists, which holds the
  // pull in its running state for as long as the test needs. Other git commands go straight to the
  // real git.
  fake_git("if [ \"$1\" = fetch ]; then touch " + quorvel::testing::quote(fetching) + "; while [ ! -e " +
           quorvel::testing::quote(release) + " ]; do sleep 0.01; done; fi");
  ASSERT_TRUE(trigger_pull(slot));
  // The pull must have reached its fetch before more is requested. Otherwise it could still be
  // waiting itself and be counted among the cancelled requests.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(fetching); }));
  ASSERT_TRUE(trigger_sync(slot));  // a pull and a push wait behind the running pull
  // The two are the pull and the push from trigger_sync. The first cancel empties the queue, so
  // the second one finds only the running pull and says so.
  EXPECT_EQ(*cancel_sync(slot),
            "Cancelled 2 waiting requests; the pull or push already running finishes on its own");
  EXPECT_EQ(*cancel_sync(slot), "Nothing was waiting to be cancelled; the pull or push already running finishes on its own");
  write_file(release, "");
  ASSERT_TRUE(eventually([&] { return !handle().current_state().syncing; }));
  EXPECT_EQ(quorvel::sync::event_log::read_log(repo / ".quorvel").size(), 1u);  // the one pull, nothing after it
  EXPECT_FALSE(handle().current_state().last_push);
}

TEST_F(SyncRequestsOnARepo, AStoppedSyncTakesNoRequestAndTriggerSyncSendsNoPush) {
  start();
  handle().shutdown();
  // The requests below must come after the loop has ended, since it is the closed channel that
  // refuses them.
  ASSERT_TRUE(handle().wait_stopped(30s));
  EXPECT_EQ(trigger_sync(slot).error(), "sync orchestrator channel closed: channel closed");
  EXPECT_EQ(set_offline_override(slot, true).error(), "sync orchestrator channel closed: channel closed");
  EXPECT_TRUE(snooze_push_nudge(slot, 60));  // acts on the status, not the loop
}

TEST_F(SyncRequestsOnARepo, ReadinessIsProbedHereAndBySync) {
  add_origin();
  start();
  auto report = run_readiness_probes(slot, repo);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->overall_ok);
  EXPECT_TRUE(eventually([&] { return events.count(kStatusChangedEvent) >= 2; }));  // start and the refresh
}

TEST_F(SyncRequestsOnARepo, OfflineModeIsSetAndClearedByTheSync) {
  add_origin();
  start();
  ASSERT_TRUE(set_offline_override(slot, true));
  // Waiting for the override matters: the mode is online in a fresh status, so the later wait for
  // online could otherwise pass before either request was handled.
  ASSERT_TRUE(eventually([&] { return handle().current_state().mode.is_user_override(); }));
  ASSERT_TRUE(set_offline_override(slot, false));
  ASSERT_TRUE(eventually([&] { return handle().current_state().mode.is_online(); }));
  ASSERT_TRUE(snooze_push_nudge(slot, 3600));
  // The fixture's clock stands at 09:30:00, and 3600 seconds later is 10:30:00.
  EXPECT_EQ(get_sync_status(slot)->push_nudge_snoozed_until, "2025-03-01T10:30:00Z");
}

}  // namespace
