// A process killed in the middle of a batch commit: git, which runs in its own process group,
// finishes by itself, the repository stays sound, and the next batch commits what is left.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/killed_at_flush.hpp"
#include "sync/artifact_flush.hpp"
#include "sync/event_log.hpp"
#include "sync/stragglers.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using namespace quorvel::sync::orchestrator;
using quorvel::testing::eventually;
using quorvel::testing::quote;
using quorvel::testing::write_file;

class ArtifactCrash : public quorvel::testing::SyncRepoTest {};

TEST_F(ArtifactCrash, AKillDuringTheCommitLosesNothing) {
  const auto started = root.path() / "commit-started";
  const auto go = root.path() / "go";
  write_file(repo / ".git/hooks/pre-commit", "#!/bin/sh\ntouch " + quote(started) + "\nwhile [ ! -e " + quote(go) +
                                                 " ]; do sleep 0.01; done\n");
  std::filesystem::permissions(repo / ".git/hooks/pre-commit", std::filesystem::perms::owner_all);
  std::vector<ArtifactCommit> batch;
  for (int t = 0; t < 5; ++t) {
    const std::string id = "t" + std::to_string(t);
    write_file(repo / ".quorvel/tasks" / id / "task.md", id + "\n");
    batch.push_back({ArtifactScope::task(id), "create", {".quorvel/tasks/" + id}});
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DebounceBuffer buffer;
    for (const auto& c : batch) buffer.add(c.scope, c.message, c.paths, SteadyTime{});
    (void)try_flush_buffer(buffer, ctx, nullptr, SteadyTime{});
    ::_exit(0);
  }
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Meanwhile the builder (or an agent) goes on writing.
  write_file(repo / ".quorvel/tasks/t9/task.md", "later\n");
  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(repo / ".git/index.lock"); }));
  EXPECT_EQ(git_status(repo, {"fsck", "--no-progress"}), 0);

  // The next scan finds whatever the killed batch did not commit; one batch commits it.
  std::filesystem::remove(repo / ".git/hooks/pre-commit");
  DebounceBuffer next;
  for (const auto& c : classify_quorvel_stragglers(repo)) next.add(c.scope, c.message, c.paths, SteadyTime{});
  EXPECT_FALSE(next.empty());
  EXPECT_TRUE(try_flush_buffer(next, ctx, nullptr, SteadyTime{}));
  EXPECT_EQ(git_ok(repo, {"status", "--porcelain", "--", ".quorvel/"}), "");
  for (int t = 0; t < 5; ++t)
    EXPECT_EQ(git_status(repo, {"cat-file", "-e", "HEAD:.quorvel/tasks/t" + std::to_string(t) + "/task.md"}), 0);
  EXPECT_EQ(git_status(repo, {"cat-file", "-e", "HEAD:.quorvel/tasks/t9/task.md"}), 0);
}

// The sync log killed while an outcome goes in reads whole, before or after it; the next round's
// outcome is kept after it, and what the kill left is never offered to a commit.
TEST_F(ArtifactCrash, ALogWriteKilledAnywhereLeavesAWholeLogForTheNextRound) {
  using quorvel::sync::state::SyncOutcome;
  namespace event_log = quorvel::sync::event_log;
  bool finished_whole = false;
  for (int at = 1; !finished_whole; ++at) {
    SCOPED_TRACE("killed at flush " + std::to_string(at));
    ASSERT_TRUE(event_log::write_log(ctx.quorvel_dir, {SyncOutcome::committed("first", "1")}));
    finished_whole = !quorvel::testing::killed_at_flush(at, [&] {
      return event_log::append_outcome(ctx.quorvel_dir, SyncOutcome::pushed(1, "2"));
    });
    EXPECT_TRUE(classify_quorvel_stragglers(repo).empty()) << "what the kill left is offered to a commit";
    const auto kept = event_log::read_log(ctx.quorvel_dir);
    ASSERT_TRUE(kept.size() == 1 || kept.size() == 2) << kept.size();
    EXPECT_EQ(kept[0].at, "1");

    ASSERT_TRUE(event_log::append_outcome(ctx.quorvel_dir, SyncOutcome::already_up_to_date("3")));
    const auto after = event_log::read_log(ctx.quorvel_dir);
    ASSERT_EQ(after.size(), kept.size() + 1);
    EXPECT_EQ(after.back().at, "3");
    EXPECT_TRUE(classify_quorvel_stragglers(repo).empty());
  }
}

}  // namespace
