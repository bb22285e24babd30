#include "sync/orchestrator.hpp"

#include <gtest/gtest.h>

#include "sync/event_log.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using namespace quorvel::sync::orchestrator;
using namespace std::chrono_literals;
using quorvel::sync::state::OfflineReason;
using Mode = quorvel::sync::state::SyncMode;
using quorvel::sync::state::SyncOutcome;
using quorvel::testing::write_file;
namespace el = quorvel::sync::event_log;

// The loop driven step by step with a clock of the test's own.
class OrchestratorLoopTest : public quorvel::testing::SyncRepoTest {
 protected:
  void SetUp() override {
    SyncRepoTest::SetUp();
    add_origin();
  }

  OrchestratorLoop& make(std::optional<std::string> base = "main", bool auto_push = true, bool offline = false) {
    SyncOrchestratorConfig config;
    config.poll_interval = 90s;
    config.debounce_window = 300s;
    config.auto_push = std::make_shared<std::atomic<bool>>(auto_push);
    config.offline_override = offline;
    LoopEnvironment env;
    env.steady_now = [this] { return steady; };
    env.commit_retry = {1ms};
    ctx.status = std::make_shared<SharedStatus>(initial_snapshot(ctx.quorvel_dir, base));
    loop = std::make_unique<OrchestratorLoop>(ctx, base, config, in_flight, env);
    return *loop;
  }
  // Runs timer work once the clock has reached the wake-up instant, as the runner does.
  void advance_to_wake() {
    steady = loop->wake_instant();
    loop->timer_work();
  }
  void enqueue(const std::string& task) {
    write_file(repo / ".quorvel/tasks" / task / "task.md", task + "\n");
    ASSERT_TRUE(loop->handle(SyncRequest::artifact_commit(
        {ArtifactScope::task(task), "create", {".quorvel/tasks/" + task}})));
  }
  std::string origin_head() { return git_ok(origin, {"rev-parse", "main"}); }
  // Wakes the loop as the runner would until `done` holds (bounded).
  template <class F>
  void advance_until(F&& done) {
    for (int i = 0; i < 20 && !done(); ++i) advance_to_wake();
    ASSERT_TRUE(done());
  }
  bool committed(const std::string& subject) { return head_subject(repo) == subject; }

  SteadyTime steady{};
  InFlightCount in_flight = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::unique_ptr<OrchestratorLoop> loop;
};

TEST_F(OrchestratorLoopTest, StartProbesSetsTheModeAndPullsWhenAutoPushIsOn) {
  auto& l = make();
  ASSERT_TRUE(l.start());
  auto s = status();
  EXPECT_EQ(s.mode, Mode::online());
  EXPECT_TRUE(s.readiness.overall_ok);
  EXPECT_EQ(s.base_branch, "main");
  EXPECT_EQ(el::read_log(ctx.quorvel_dir).back().kind, SyncOutcome::Kind::AlreadyUpToDate);  // start-up pull
  EXPECT_EQ(l.wake_instant(), steady + 90s);
  EXPECT_EQ(events.count(kOnboardingNeededEvent), 0u);
}

TEST_F(OrchestratorLoopTest, WithTheOfflineOverrideNothingReachesTheRemote) {
  auto& l = make("main", true, /*offline=*/true);
  ASSERT_TRUE(l.start());
  EXPECT_EQ(status().mode, Mode::offline(OfflineReason::UserOverride, 0));
  EXPECT_TRUE(el::read_log(ctx.quorvel_dir).empty());  // no start-up pull
  ASSERT_TRUE(l.handle(SyncRequest::pull("trigger_pull")));
  ASSERT_TRUE(l.handle(SyncRequest::run_readiness_probes()));
  EXPECT_EQ(status().mode, Mode::offline(OfflineReason::UserOverride, 0));  // kept
  EXPECT_TRUE(el::read_log(ctx.quorvel_dir).empty());
  // Artifact commits are still made locally.
  enqueue("t1");
  advance_until([&] { return committed("chore(quorvel): task t1 create"); });
  EXPECT_TRUE(el::read_log(ctx.quorvel_dir).size() == 1u);  // the commit, no pull or push
}

TEST_F(OrchestratorLoopTest, ClearingTheOverrideWithoutAnOriginPauses) {
  git_ok(repo, {"remote", "remove", "origin"});
  auto& l = make("main", false, true);
  ASSERT_TRUE(l.start());
  EXPECT_EQ(events.count(kOnboardingNeededEvent), 0u);  // the override silences onboarding
  ASSERT_TRUE(l.handle(SyncRequest::set_offline_override(false)));
  EXPECT_EQ(status().mode, Mode::paused());
}

TEST_F(OrchestratorLoopTest, TheFirstAdditionFixesTheFlushDeadline) {
  auto& l = make("main", false);
  ASSERT_TRUE(l.start());
  const SteadyTime start = steady;
  enqueue("t1");
  steady += 200s;
  enqueue("t2");  // does not move the deadline
  EXPECT_EQ(status().queued_artifact_commits, 2u);
  EXPECT_EQ(l.wake_instant(), start + 90s);  // the poll comes first
  advance_until([&] { return committed("chore(quorvel): mixed create"); });
  EXPECT_EQ(steady, start + 300s);
  EXPECT_EQ(status().queued_artifact_commits, 0u);
  EXPECT_EQ(l.wake_instant(), start + 360s);  // polls only, with nothing queued
}

TEST_F(OrchestratorLoopTest, ACommitIsPushedAtTheNextWakeUpWhenAutoPushIsOn) {
  auto& l = make("main", true);
  ASSERT_TRUE(l.start());
  enqueue("t1");
  steady += 300s;
  l.timer_work();  // flush, and the poll that was also due pushes
  EXPECT_EQ(origin_head(), git_ok(repo, {"rev-parse", "main"}));
  EXPECT_EQ(status().last_push->kind, SyncOutcome::Kind::Pushed);
}

// A run killed between an artifact commit and its push: the next start counts the commit as
// waiting and pushes nothing by itself (a local commit on the base branch may be the builder's
// own); it goes to origin with the next post-commit push, and nothing is lost.
TEST_F(OrchestratorLoopTest, ACommitAKilledRunLeftUnpushedIsCountedAndGoesWithTheNextPush) {
  commit_file(repo, ".quorvel/tasks/t0/task.md", "t0\n", "chore(quorvel): task t0 create");
  const std::string before = origin_head();
  auto& l = make("main", true);
  ASSERT_TRUE(l.start());
  EXPECT_EQ(status().commits_ahead, 1u);
  EXPECT_EQ(status().commits_behind, 0u);
  EXPECT_EQ(origin_head(), before);
  advance_to_wake();  // a scheduled poll only counts again
  EXPECT_EQ(status().commits_ahead, 1u);
  EXPECT_EQ(origin_head(), before);

  enqueue("t1");
  advance_until([&] { return origin_head() == git_ok(repo, {"rev-parse", "main"}); });
  EXPECT_EQ(git_ok(origin, {"log", "-2", "--format=%s", "main"}), "chore(quorvel): task t1 create\nchore(quorvel): task t0 create");
  EXPECT_EQ(status().commits_ahead, 0u);
  EXPECT_EQ(status().last_push->kind, SyncOutcome::Kind::Pushed);
}

TEST_F(OrchestratorLoopTest, WithoutAutoPushCommitsStayLocal) {
  auto& l = make("main", false);
  ASSERT_TRUE(l.start());
  const std::string before = origin_head();
  enqueue("t1");
  advance_until([&] { return steady >= SteadyTime{} + 400s; });
  EXPECT_TRUE(committed("chore(quorvel): task t1 create"));
  EXPECT_EQ(origin_head(), before);
  EXPECT_EQ(status().commits_ahead, 1u);
}

TEST_F(OrchestratorLoopTest, APullRequestCommitsWhatIsQueuedFirst) {
  auto& l = make("main", true);
  ASSERT_TRUE(l.start());
  const std::string before = origin_head();
  enqueue("t1");
  ASSERT_TRUE(l.handle(SyncRequest::pull("trigger_pull")));
  EXPECT_EQ(head_subject(repo), "chore(quorvel): task t1 create");
  EXPECT_EQ(origin_head(), before);  // the push waits for the next wake-up
  EXPECT_EQ(status().commits_ahead, 1u);
  advance_to_wake();
  EXPECT_EQ(origin_head(), git_ok(repo, {"rev-parse", "main"}));
}

TEST_F(OrchestratorLoopTest, WritesInFlightHoldTheFlushAWholeWindowAtATime) {
  auto& l = make("main", false);
  ASSERT_TRUE(l.start());
  enqueue("t1");
  in_flight->store(1);
  steady += 300s;
  l.timer_work();
  EXPECT_EQ(status().queued_artifact_commits, 1u);
  EXPECT_EQ(l.buffer().first_add(), steady);  // due again a whole window from now
  in_flight->store(0);
  steady += 300s;
  l.timer_work();
  EXPECT_EQ(head_subject(repo), "chore(quorvel): task t1 create");
}

TEST_F(OrchestratorLoopTest, TheScheduledPollQueuesStragglers) {
  auto& l = make("main", false);
  ASSERT_TRUE(l.start());
  write_file(repo / ".quorvel/tasks/left/task.md", "left behind\n");
  advance_to_wake();  // poll
  EXPECT_EQ(status().queued_artifact_commits, 1u);
  advance_until([&] { return committed("chore(quorvel): task left create"); });
}

// A `.quorvel/` gone as a whole (moved, its drive unmounted, or deleted in a shell) while a change
// of the page waits and a collaborator pushes: nothing is recorded as deleted, nothing is pushed,
// and the pull does not make the folder again with only the collaborator's task in it.
TEST_F(OrchestratorLoopTest, AStateFolderGoneIsNeitherCommittedAsDeletedNorMadeAgainByAPull) {
  commit_file(repo, ".quorvel/tasks/t1/task.md", "t1\n", "task t1");
  git_ok(repo, {"push", "-q", "origin", "main"});
  const auto other = other_clone();
  auto& l = make("main", true);
  ASSERT_TRUE(l.start());
  const std::string head = git_ok(repo, {"rev-parse", "HEAD"});

  write_file(repo / ".quorvel/tasks/t1/task.md", "t1 changed\n");
  ASSERT_TRUE(l.handle(SyncRequest::artifact_commit({ArtifactScope::task("t1"), "update", {".quorvel/tasks/t1"}})));
  std::filesystem::remove_all(repo / ".quorvel");
  commit_file(other, ".quorvel/tasks/t2/task.md", "t2\n", "task t2");
  git_ok(other, {"push", "-q", "origin", "main"});

  for (int i = 0; i < 6; ++i) advance_to_wake();  // polls, the flush and the pushes they would bring
  EXPECT_FALSE(std::filesystem::exists(repo / ".quorvel"));
  EXPECT_EQ(git_ok(repo, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_ok(origin, {"ls-tree", "-r", "--name-only", "main", "--", ".quorvel/tasks"}),
            ".quorvel/tasks/keep.md\n.quorvel/tasks/t1/task.md\n.quorvel/tasks/t2/task.md");
  ASSERT_TRUE(status().last_sync);
  EXPECT_NE(status().last_sync->text.find("is missing"), std::string::npos) << status().last_sync->text;

  // Back in place, the waiting change and the collaborator's task both arrive.
  git_ok(repo, {"checkout", "--", ".quorvel"});
  write_file(repo / ".quorvel/tasks/t1/task.md", "t1 changed\n");
  advance_until([&] { return std::filesystem::exists(repo / ".quorvel/tasks/t2/task.md"); });
  advance_until([&] { return git_ok(repo, {"status", "--porcelain", "--", ".quorvel/tasks"}).empty(); });
}

// The project's `.git` deleted while the folder holding the project is a repository of its own
// (a home folder kept in git, say): git would find that one, and the records would be committed
// and pushed there.
TEST_F(OrchestratorLoopTest, AProjectWhoseGitIsGoneCommitsAndPushesNothingInTheRepositoryAroundIt) {
  auto& l = make("main", true);
  ASSERT_TRUE(l.start());
  const auto outer_origin = root.path() / "outer-origin.git";
  quorvel::testing::init_git_repo(root.path());
  git_ok(root.path(), {"init", "-q", "--bare", "-b", "main", outer_origin.string()});
  git_ok(root.path(), {"remote", "add", "origin", outer_origin.string()});
  git_ok(root.path(), {"push", "-q", "-u", "origin", "main"});
  const std::string outer_head = git_ok(root.path(), {"rev-parse", "HEAD"});

  std::filesystem::remove_all(repo / ".git");
  enqueue("t1");
  for (int i = 0; i < 4; ++i) advance_to_wake();
  ASSERT_TRUE(l.handle(SyncRequest::push("trigger_push")));
  ASSERT_TRUE(l.handle(SyncRequest::pull("trigger_pull")));

  EXPECT_EQ(git_ok(root.path(), {"rev-parse", "HEAD"}), outer_head);
  EXPECT_EQ(git_ok(outer_origin, {"rev-parse", "main"}), outer_head);
  EXPECT_EQ(git_ok(root.path(), {"status", "--porcelain", "--untracked-files=no"}), "");  // nothing staged there
  ASSERT_TRUE(status().last_sync);
  EXPECT_NE(status().last_sync->text.find("is missing"), std::string::npos) << status().last_sync->text;
}

TEST_F(OrchestratorLoopTest, ShutdownFlushesOnce) {
  auto& l = make("main", false);
  ASSERT_TRUE(l.start());
  enqueue("t1");
  EXPECT_FALSE(l.handle(SyncRequest::shutdown()));
  EXPECT_EQ(head_subject(repo), "chore(quorvel): task t1 create");
}

// Started on a detached HEAD, the loop has no base branch. The records wait for a branch to be
// checked out (a commit on no branch would be left behind by that checkout), then are committed
// on it, and nothing is pulled or pushed.
TEST_F(OrchestratorLoopTest, WithoutABaseBranchNothingIsPulledButCommitsAreMade) {
  git_ok(repo, {"checkout", "-q", "--detach"});
  const std::string detached = git_ok(repo, {"rev-parse", "HEAD"});
  auto& l = make(std::nullopt, true);
  ASSERT_TRUE(l.start());
  EXPECT_EQ(status().base_branch, std::nullopt);
  EXPECT_EQ(l.base_branch(), "");
  enqueue("t1");
  ASSERT_TRUE(l.handle(SyncRequest::push("trigger_push")));
  EXPECT_EQ(git_ok(repo, {"rev-parse", "HEAD"}), detached);
  auto log = el::read_log(ctx.quorvel_dir);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "artifact commit failed: HEAD is detached in " + repo.string() +
                             ": check out a branch to have the records committed on it");

  git_ok(repo, {"checkout", "-q", "main"});
  enqueue("t1");
  ASSERT_TRUE(l.handle(SyncRequest::push("trigger_push")));
  EXPECT_TRUE(el::read_log(ctx.quorvel_dir).size() == 2u);  // the commit only
  EXPECT_EQ(head_subject(repo), "chore(quorvel): task t1 create");
  EXPECT_EQ(git_ok(repo, {"symbolic-ref", "--short", "HEAD"}), "main");
  EXPECT_EQ(l.base_branch(), "");
}

TEST_F(OrchestratorLoopTest, AnUnsafeConfiguredBaseBranchIsNeverGivenToGit) {
  auto& l = make("--upload-pack=touch /tmp/pwned", true);
  ASSERT_TRUE(l.start());
  EXPECT_EQ(l.base_branch(), "");
  EXPECT_EQ(status().base_branch, std::nullopt);
  EXPECT_TRUE(el::read_log(ctx.quorvel_dir).empty());
}

TEST_F(OrchestratorLoopTest, RecoveredCredentialsPushWhatWaited) {
  auto& l = make("main", true);
  fake_git(R"(if [ "$1" = ls-remote ] || [ "$1" = fetch ] || [ "$1" = push ]; then echo 'fatal: Authentication failed' >&2; exit 128; fi)");
  ASSERT_TRUE(l.start());
  EXPECT_EQ(status().mode, Mode::offline(OfflineReason::AuthMissing, 0));
  EXPECT_EQ(events.count(kOnboardingNeededEvent), 1u);
  commit_file(repo, "earlier.txt", "x", "counted by an earlier pull");
  ctx.status->lock()->commits_ahead = 1;
  TearDown();  // credentials are back
  ASSERT_TRUE(l.handle(SyncRequest::run_readiness_probes()));
  EXPECT_EQ(status().mode, Mode::online());
  EXPECT_EQ(origin_head(), git_ok(repo, {"rev-parse", "main"}));  // the recovery push
}

TEST_F(OrchestratorLoopTest, ACommitMadeOfflineIsPushedOnceBackOnline) {
  auto& l = make("main", true);
  fake_git(R"(if [ "$1" = ls-remote ]; then echo 'fatal: Authentication failed' >&2; exit 128; fi)");
  ASSERT_TRUE(l.start());
  const std::string before = origin_head();
  enqueue("t1");
  advance_until([&] { return committed("chore(quorvel): task t1 create"); });
  advance_to_wake();
  EXPECT_EQ(origin_head(), before);
  TearDown();
  ASSERT_TRUE(l.handle(SyncRequest::run_readiness_probes()));
  advance_until([&] { return origin_head() == git_ok(repo, {"rev-parse", "main"}); });
}

TEST_F(OrchestratorLoopTest, ARefusedPushForCredentialsTakesTheSyncOffline) {
  auto& l = make("main", false);
  ASSERT_TRUE(l.start());
  commit_file(repo, "a.txt", "a", "a");
  fake_git(R"(if [ "$1" = push ] || [ "$1" = ls-remote ]; then echo 'remote: Permission to r denied to bob.' >&2; exit 1; fi)");
  ASSERT_TRUE(l.handle(SyncRequest::push("trigger_push")));
  EXPECT_EQ(status().mode, Mode::offline(OfflineReason::PushDenied, 0));
  // While offline, requests to reach the remote are dropped.
  events.clear();
  ASSERT_TRUE(l.handle(SyncRequest::push("trigger_push")));
  EXPECT_TRUE(events.names().empty());
}

TEST(InitialSnapshot, TakesTheLastOutcomesFromTheSyncLog) {
  quorvel::testing::TempDir tmp;
  ASSERT_TRUE(el::write_log(tmp.path(), {SyncOutcome::synced(1, "a"), SyncOutcome::pushed(2, "b"),
                                         SyncOutcome::save_blocked("gpg", "c"), SyncOutcome::already_up_to_date("d"),
                                         SyncOutcome::diverged("main", 1, 1, "e")}));
  auto s = initial_snapshot(tmp.path(), "main");
  EXPECT_EQ(s.last_sync, SyncOutcome::already_up_to_date("d"));
  EXPECT_EQ(s.last_push, SyncOutcome::diverged("main", 1, 1, "e"));
  EXPECT_EQ(s.save_blocked, SyncOutcome::save_blocked("gpg", "c"));
  EXPECT_EQ(s.base_branch, "main");
  ASSERT_TRUE(el::append_outcome(tmp.path(), SyncOutcome::committed("m", "f")));
  EXPECT_FALSE(initial_snapshot(tmp.path(), std::nullopt).save_blocked);  // a later commit clears it
}

}  // namespace
