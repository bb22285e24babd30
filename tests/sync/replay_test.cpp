// Two builders whose syncs committed at the same time: the one whose push comes second takes the
// first one's commits and replays its own on top, unless they truly conflict or are not the
// sync's own; then both sides stay as they are and the builder is told "diverged".

#include "sync/replay.hpp"

#include <gtest/gtest.h>

#include "memory/external_edit.hpp"
#include "memory/store.hpp"
#include "sync/event_log.hpp"
#include "sync/orchestrator.hpp"
#include "sync/pull_push.hpp"
#include "sync/sync_fixture.hpp"
#include "tasks/readme.hpp"

namespace {

using namespace quorvel::sync::orchestrator;
using namespace std::chrono_literals;
using quorvel::sync::state::SyncOutcome;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
namespace el = quorvel::sync::event_log;
namespace fs = std::filesystem;

// Two clones share one origin: repo, whose sync is under test through ctx, and other, which plays
// the second builder with plain git commands. A commit pushed from other and one made in repo
// leave main and origin's main one commit apart on each side, which is the situation the sync has
// to resolve.
class Replay : public quorvel::testing::SyncRepoTest {
 protected:
  void SetUp() override {
    SyncRepoTest::SetUp();
    // The origin must exist before the second clone can be taken from it, and the base fixture's
    // SetUp must have run before both.
    add_origin();
    other = other_clone();
    // As the program wires it: the README's listing merges row by row.
    ctx.merge_derived = [](std::string_view path, std::string_view base, std::string_view ours,
                           std::string_view theirs) -> std::optional<std::string> {
      // An empty result says that this callback has no merge of its own for the path. Without the
      // callback, two builders who each add a task row would conflict in the README.
      if (path != kStateReadme) return std::nullopt;
      return quorvel::tasks::merge_readme(base, ours, theirs);
    };
  }

  // A commit as the sync makes them: only the state directory, "chore(quorvel): ..." as message.
  void artifact_commit(const fs::path& dir, const std::string& rel, const std::string& text, const std::string& what) {
    // Both marks matter: the path inside the state directory and the prefix of the message. The
    // tests further down break one of them at a time and expect the commit to be left alone.
    commit_file(dir, ".quorvel/" + rel, text, "chore(quorvel): " + what);
  }
  // The push is not forced, so other must already hold the tip of origin's main. A test that has
  // pushed from repo pulls into other before it calls this.
  void publish_from_other(const std::string& rel, const std::string& text) {
    artifact_commit(other, rel, text, "task a create");
    git_ok(other, {"push", "-q", "origin", "main"});
  }
  // Names main and not HEAD, so the answer does not depend on which branch is checked out.
  std::string head(const fs::path& dir) { return git_ok(dir, {"rev-parse", "main"}); }
  std::vector<SyncOutcome> log() { return el::read_log(repo / ".quorvel"); }

  fs::path other;
};

TEST_F(Replay, UnpushedArtifactCommitsGoOnTopOfOriginsWithTheirAuthorsAndMessages) {
  publish_from_other("tasks/task-a/task.md", "a\n");
  artifact_commit(repo, "tasks/task-b/task.md", "b\n", "task task-b create");
  artifact_commit(repo, "backlog/bli-b-1.md", "b item\n", "backlog create bli-b-1");
  // Before the pull this range holds the two local commits on the old base; afterwards the same
  // range holds their replayed copies. Authors, author dates and subjects are compared, but not
  // hashes, which change with the new parent.
  const std::string dates_before = git_ok(repo, {"log", "--format=%an %ad %s", "origin/main..main"});

  EXPECT_TRUE(run_pull_once(ctx, "main", "scheduled poll"));

  // The 1 counts the commit taken from origin, not the two local ones that were replayed.
  EXPECT_EQ(log(), (std::vector<SyncOutcome>{SyncOutcome::synced(1, "2025-03-01T09:30:00Z")}));
  EXPECT_EQ(git_ok(repo, {"rev-list", "--count", "main..origin/main"}), "0");  // origin's all taken
  EXPECT_EQ(git_ok(repo, {"log", "--format=%an %ad %s", "origin/main..main"}), dates_before);
  EXPECT_TRUE(fs::exists(repo / ".quorvel/tasks/task-a/task.md"));
  EXPECT_EQ(read_file(repo / ".quorvel/tasks/task-b/task.md"), "b\n");
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--untracked-files=no"}), "");
  const auto s = status();
  // A pull only rearranges the local side, so both replayed commits are still waiting to be
  // pushed.
  EXPECT_EQ(s.commits_ahead, 2u);
  EXPECT_EQ(s.commits_behind, 0u);
  EXPECT_FALSE(s.diverged);
}

TEST_F(Replay, APushRefusedBecauseAnotherBuilderPushedFirstIsPublishedAfterAll) {
  publish_from_other("tasks/task-a/task.md", "a\n");
  artifact_commit(repo, "tasks/task-b/task.md", "b\n", "task task-b create");
  // One call covers the whole recovery: repo has not fetched the other builder's commit, so a
  // plain push would be refused as not a fast-forward. The outcome is still Pushed, and no trace
  // of the divergence stays in the status.
  auto outcome = run_push_once(ctx, "main", "post-commit push");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, SyncOutcome::Kind::Pushed);
  EXPECT_FALSE(status().diverged);
  EXPECT_EQ(head(repo), git_ok(origin, {"rev-parse", "main"}));
  // Origin only moved forward: the other builder's commit is still in its history.
  EXPECT_EQ(git_status(origin, {"merge-base", "--is-ancestor", head(other), "main"}), 0);
}

// A three-way merge by rows. The base lists a in scope, origin adds b, and the builder moves a to
// design and adds c. The result holds the changed a together with b and c, so neither side's row
// is lost and the untouched copy of a does not undo the builder's change.
TEST_F(Replay, BothSidesListedTheirTasksInTheReadme) {
  const std::string table = "## Tasks\n\n| Task | Stage | Status |\n|------|-------|--------|\n";
  auto readme = [&](const std::string& rows) { return "# p\n\n" + table + rows + "\n## Reading without quorvel\n"; };
  artifact_commit(repo, "README.md", readme("| a | scope | active |\n"), "scaffold update README.md");
  git_ok(repo, {"push", "-q", "origin", "main"});
  git_ok(other, {"pull", "-q", "origin", "main"});
  publish_from_other("README.md", readme("| a | scope | active |\n| b | scope | active |\n"));
  artifact_commit(repo, "README.md", readme("| a | design | active |\n| c | scope | active |\n"),
                  "scaffold update README.md");

  ASSERT_EQ(run_push_once(ctx, "main", "post-commit push")->kind, SyncOutcome::Kind::Pushed);
  EXPECT_EQ(read_file(repo / ".quorvel/README.md"),
            readme("| a | design | active |\n| b | scope | active |\n| c | scope | active |\n"));
}

// Each insert writes the store's own files, so the commits are made with git directly instead of
// through the helper that writes one given text. The message keeps the sync's prefix, without
// which the commit would not be replayed.
TEST_F(Replay, MemoryEntriesRecordedOnBothSidesAreAllKeptAndConsistent) {
  ASSERT_TRUE(quorvel::memory::store::insert({}, repo, "decision", 0.5f, "Shared", "From before.", "task-s"));
  git_ok(repo, {"add", "-A", ".quorvel/memory"});
  git_ok(repo, {"commit", "-q", "-m", "chore(quorvel): scaffold update memory"});
  git_ok(repo, {"push", "-q", "origin", "main"});
  git_ok(other, {"pull", "-q", "origin", "main"});
  ASSERT_TRUE(quorvel::memory::store::insert({}, other, "pattern", 0.6f, "Theirs", "Origin's entry.", "task-o"));
  git_ok(other, {"add", "-A", ".quorvel/memory"});
  git_ok(other, {"commit", "-q", "-m", "chore(quorvel): scaffold update memory"});
  git_ok(other, {"push", "-q", "origin", "main"});
  ASSERT_TRUE(quorvel::memory::store::insert({}, repo, "mistake", 0.7f, "Mine", "The builder's entry.", "task-m"));
  git_ok(repo, {"add", "-A", ".quorvel/memory"});
  git_ok(repo, {"commit", "-q", "-m", "chore(quorvel): scaffold update memory"});

  ASSERT_TRUE(run_pull_once(ctx, "main", "scheduled poll"));
  auto entries = quorvel::memory::store::read_all_raw(repo);
  ASSERT_TRUE(entries);
  std::vector<std::string> summaries;
  for (const auto& e : *entries) summaries.push_back(e.summary);
  // Origin's entry stands before the builder's, as the builder's commit is replayed on top of it.
  // The shared entry appears once although both sides hold it.
  EXPECT_EQ(summaries, (std::vector<std::string>{"Shared", "Theirs", "Mine"}));
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--untracked-files=no"}), "");
  // Every rendered file is what the store would write, as its recorded hash says.
  auto pending = quorvel::memory::external_edit::detect_pending(repo);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

// Both sides add the same file with different text, and this kind of file has no merge by rows, so
// the conflict is real. The checks then show that the failed attempt left nothing behind: the same
// commit on main, the builder's text in the file, no merge in progress and no changed tracked
// files.
TEST_F(Replay, TheSameFileChangedOnBothSidesStaysDivergedWithBothSidesKept) {
  publish_from_other("backlog/bli-x-1.md", "origin's edit\n");
  artifact_commit(repo, "backlog/bli-x-1.md", "the builder's edit\n", "backlog update bli-x-1");
  const std::string mine = head(repo);

  auto outcome = run_push_once(ctx, "main", "post-commit push");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, SyncOutcome::diverged("main", 1, 1, "2025-03-01T09:30:00Z"));
  EXPECT_TRUE(status().diverged);
  EXPECT_EQ(head(repo), mine);
  EXPECT_EQ(read_file(repo / ".quorvel/backlog/bli-x-1.md"), "the builder's edit\n");
  // The fetched branch does hold origin's version, so the builder can compare both. The expected
  // text has no line break at its end because git_ok returns the output without it.
  EXPECT_EQ(git_ok(repo, {"show", "origin/main:.quorvel/backlog/bli-x-1.md"}), "origin's edit");
  EXPECT_FALSE(fs::exists(repo / ".git/MERGE_HEAD"));
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--untracked-files=no"}), "");
}

// Only the sync's own commits are replayed: any other stays as the builder made it.
TEST_F(Replay, ABuildersOwnCommitInTheStateDirectoryIsNeverRewritten) {
  publish_from_other("tasks/task-a/task.md", "a\n");
  // The file lies in the state directory, but the message lacks the sync's prefix, and that alone
  // is enough to rule out a replay.
  commit_file(repo, ".quorvel/tasks/task-b/notes.md", "mine\n", "notes for b");
  const std::string mine = head(repo);
  EXPECT_FALSE(run_pull_once(ctx, "main", "scheduled poll"));
  EXPECT_EQ(head(repo), mine);
  // The pair is ahead, then behind. Being one behind shows that the fetch did take place and only
  // the replay was refused.
  EXPECT_EQ(ahead_behind_counts(repo, "main"), std::make_pair(1u, 1u));
}

TEST_F(Replay, ASyncLookingCommitOutsideTheStateDirectoryIsNeverRewritten) {
  publish_from_other("tasks/task-a/task.md", "a\n");
  artifact_commit(repo, "tasks/task-b/task.md", "b\n", "task task-b create");
  // The message looks like the sync's, but the file lies outside the state directory. This one
  // commit holds back the task commit below it too: nothing is replayed in part, so main stays two
  // ahead.
  commit_file(repo, "src/main.c", "int main;\n", "chore(quorvel): task b");
  const std::string mine = head(repo);
  EXPECT_FALSE(run_pull_once(ctx, "main", "scheduled poll"));
  EXPECT_EQ(head(repo), mine);
  EXPECT_EQ(ahead_behind_counts(repo, "main"), std::make_pair(2u, 1u));
}

// Changes that wait for their commit (the debounce window) and stand in the way are committed
// first, so the pull can go on; nothing of them is lost either way.
TEST_F(Replay, AWaitingChangeInTheWayIsCommittedFirst) {
  const std::string table = "## Tasks\n\n| Task | Stage | Status |\n|------|-------|--------|\n";
  auto readme = [&](const std::string& rows) { return "# p\n\n" + table + rows + "\n## Reading without quorvel\n"; };
  artifact_commit(repo, "README.md", readme("| a | scope | active |\n"), "scaffold update README.md");
  git_ok(repo, {"push", "-q", "origin", "main"});
  git_ok(other, {"pull", "-q", "origin", "main"});
  publish_from_other("README.md", readme("| a | scope | active |\n| b | scope | active |\n"));
  struct Case {
    const char* name;
    bool committed_before;  // the builder has an unpushed commit already (else: a fast-forward)
  };
  for (const Case& c : {Case{"replaying", true}, Case{"fast-forwarding", false}}) {
    SCOPED_TRACE(c.name);
    // Puts main one commit before the origin/main that repo knows and discards what the previous
    // round committed, so each round has something to take from origin.
    git_ok(repo, {"reset", "-q", "--hard", "origin/main~1"});
    // With this commit the histories have parted and a replay is needed. Without it main could
    // simply move forward, were it not for the uncommitted README in the way.
    if (c.committed_before) artifact_commit(repo, "tasks/task-c/task.md", "c\n", "task task-c create");
    // A task made here rewrote the README; it waits for the straggler scan and the window.
    write_file(repo / ".quorvel/README.md", readme("| a | scope | active |\n| c | scope | active |\n"));

    EXPECT_TRUE(run_pull_once(ctx, "main", "scheduled poll"));
    // Row c existed only in the uncommitted file and row b only on origin, so finding both shows
    // that the waiting change was merged and not overwritten.
    EXPECT_EQ(read_file(repo / ".quorvel/README.md"),
              readme("| a | scope | active |\n| b | scope | active |\n| c | scope | active |\n"));
    EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--untracked-files=no"}), "");
    EXPECT_EQ(log().back().kind, SyncOutcome::Kind::Synced);
  }
}

TEST_F(Replay, AWaitingChangeToAFileOriginChangedTooIsKeptAndTheBuilderToldOfTheDivergence) {
  publish_from_other("tasks/task-a/task.md", "a, as origin has it\n");
  // The file is not committed here, and origin has a file at the same path. Taking origin's commit
  // straight into the checkout would have to overwrite it.
  write_file(repo / ".quorvel/tasks/task-a/task.md", "a, as the builder has it\n");
  artifact_commit(repo, "tasks/task-b/task.md", "b\n", "task task-b create");

  EXPECT_FALSE(run_pull_once(ctx, "main", "scheduled poll"));
  EXPECT_EQ(read_file(repo / ".quorvel/tasks/task-a/task.md"), "a, as the builder has it\n");
  // The waiting change was committed before the replay was tried, and that commit stays even
  // though the replay then met a conflict.
  EXPECT_EQ(git_ok(repo, {"show", "main:.quorvel/tasks/task-a/task.md"}), "a, as the builder has it");
  // Two ahead are the task-b commit and the one made for the waiting change.
  EXPECT_EQ(ahead_behind_counts(repo, "main"), std::make_pair(2u, 1u));
  EXPECT_EQ(run_push_once(ctx, "main", "post-commit push")->kind, SyncOutcome::Kind::Diverged);
}

TEST_F(Replay, OnAnotherBranchOnlyTheBaseBranchMoves) {
  publish_from_other("tasks/task-a/task.md", "a\n");
  artifact_commit(repo, "tasks/task-b/task.md", "b\n", "task task-b create");
  git_ok(repo, {"checkout", "-q", "-b", "feature"});
  EXPECT_TRUE(run_pull_once(ctx, "main", "scheduled poll"));
  // The parent of main is origin's tip: the one local commit was replayed on top of it while
  // feature was checked out.
  EXPECT_EQ(git_ok(repo, {"rev-parse", "main~1"}), git_ok(repo, {"rev-parse", "origin/main"}));
  EXPECT_EQ(git_ok(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature");
  EXPECT_FALSE(fs::exists(repo / ".quorvel/tasks/task-a/task.md"));  // the checkout is left alone
}

// The loop: commits a lost race left behind (the push ended "diverged") are replayed and pushed
// by the next scheduled poll, without the builder.
TEST_F(Replay, TheNextPollPushesWhatARaceLeftBehind) {
  artifact_commit(repo, "tasks/task-b/task.md", "b\n", "task task-b create");
  publish_from_other("tasks/task-a/task.md", "a\n");
  SyncOrchestratorConfig config;
  config.poll_interval = 90s;
  config.auto_push = std::make_shared<std::atomic<bool>>(true);
  LoopEnvironment env;
  SteadyTime steady{};
  // The loop reads its time from this variable through a reference, so assigning to it moves the
  // clock. It is declared before the loop because it must outlive it.
  env.steady_now = [&] { return steady; };
  // The status is built again after the local commit was made, so that the loop starts from a
  // snapshot of the present state.
  ctx.status = std::make_shared<SharedStatus>(initial_snapshot(ctx.quorvel_dir, "main"));
  OrchestratorLoop loop(ctx, "main", config, std::make_shared<std::atomic<std::uint32_t>>(0), env);
  ASSERT_TRUE(loop.start());  // its start-up pull replays
  // Jumps to the moment the loop next wants to wake, so the poll is due at once and the test need
  // not wait out the 90 s interval.
  steady = loop.wake_instant();
  loop.timer_work();
  // Equal tips mean that the poll published the commit replayed at start-up, with no push asked
  // for by the test itself.
  EXPECT_EQ(git_ok(origin, {"rev-parse", "main"}), head(repo));
  EXPECT_EQ(status().commits_ahead, 0u);
}

}  // namespace
