/*
 * Exercises the shared application state without starting an agent, and pins the exact error texts
 * its callers receive. Repository paths are tied to the folder that was opened, and locks are
 * handed out by id from separate tables. For the kill operations, sessions are written straight
 * into the registry and a recording presence notes which tasks were removed. Pending replies link
 * two sides through a request id: one registers and waits, the other resolves, and the entry is
 * used up by the first answer.
 */
#include "state/app_state.hpp"
#include "state/task_sessions.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/fixtures.hpp"
#include "support/recording_presence.hpp"

namespace quorvel::state {
namespace {

// The tail of the error for a lock marked as poisoned; the tests put the name of the lock in front
// of it.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

using testing::RecordingPresence;

TEST(AppState, RepositoryPathAndDerivedPaths) {
  AppState s;
  // The two derived paths are built on the repository path, so without one they fail with the same
  // message.
  for (auto r : {s.get_repo_path(), s.get_quorvel_path(), s.get_tasks_path()}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No repository path set. Open a repository first.");
  }
  // No folder is created at this path: setting it and deriving the others works without one.
  ASSERT_TRUE(s.set_repo_path("/r"));
  EXPECT_EQ(*s.get_quorvel_path(), "/r/.quorvel");
  EXPECT_EQ(*s.get_tasks_path(), "/r/.quorvel/tasks");
  ASSERT_TRUE(s.clear_repo_path());
  EXPECT_FALSE(s.get_tasks_path());

  // Comes last because a poisoned lock refuses both reading and setting from here on.
  s.poison_repo_path_for_test();
  EXPECT_EQ(s.get_repo_path().error(), std::string("Failed to lock repo_path: ") + kPoisoned);
  EXPECT_EQ(s.set_repo_path("/x").error(), std::string("Failed to lock repo_path: ") + kPoisoned);
}

// The open project is the folder that was opened, not whatever later stands at its path: moved
// away, deleted, or deleted and made again, it is refused in plain words; opened again, it is fine.
TEST(AppState, TheOpenProjectIsTheFolderThatWasOpened) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(const fs::path& repo, const fs::path& aside);
  };
  const Case cases[] = {
      {"moved away", [](const fs::path& repo, const fs::path& aside) { fs::rename(repo, aside); }},
      {"deleted", [](const fs::path& repo, const fs::path&) { fs::remove_all(repo); }},
      {"replaced by a new folder", [](const fs::path& repo, const fs::path& aside) {
         // Moving the old folder aside instead of deleting it keeps its inode in use, so the new
         // folder at the same path cannot be given the same number.
         fs::rename(repo, aside);
         fs::create_directory(repo);
       }},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const fs::path repo = dir / "project";
    fs::create_directories(repo / ".quorvel");
    AppState s;
    ASSERT_TRUE(s.set_repo_path(repo));
    ASSERT_TRUE(s.get_repo_path()) << c.what;
    c.change(repo, dir / "aside");
    const std::string gone = "The project folder " + repo.string() +
                             " was moved or deleted while it was open. Open the folder where it is now, or another project.";
    for (auto r : {s.get_repo_path(), s.get_quorvel_path(), s.get_tasks_path()}) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), gone) << c.what;
    }
    // Makes the folder again where it is missing and does nothing where a new one already stands.
    // Setting the path once more then ties the project to the folder that is there now.
    fs::create_directories(repo);
    ASSERT_TRUE(s.set_repo_path(repo));
    EXPECT_EQ(*s.get_repo_path(), repo) << c.what << ": opened again";
  }
}

TEST(AppState, McpHandleIsMissingUntilStoredAndStopsTheOldServerWhenReplaced) {
  AppState s;
  EXPECT_EQ(s.get_mcp_port().error(), "MCP server not started");
  EXPECT_EQ(s.get_mcp_token().error(), "MCP server not started");
  int stopped = 0;
  ASSERT_TRUE(s.set_mcp_handle(state::McpServerHandle("t1", 1, [&] { ++stopped; })));
  EXPECT_EQ(*s.get_mcp_port(), 1);
  // Replacing the handle runs the stop function of the first one, which raises the counter to 1. A
  // handle may also come without a stop function, as this one does.
  ASSERT_TRUE(s.set_mcp_handle(state::McpServerHandle("t2", 2, nullptr)));
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(*s.get_mcp_token(), "t2");
}

TEST(AppState, PerIdLocksAreSharedPerIdAndIndependentPerTable) {
  AppState s;
  EXPECT_EQ(s.task_lock("a"), s.task_lock("a"));
  EXPECT_NE(s.task_lock("a"), s.task_lock("b"));
  // Cast to void pointers so that the addresses can be compared whatever lock types the two tables
  // use. The same id in both must give different locks.
  EXPECT_NE(static_cast<void*>(s.chat_lock("x").get()), static_cast<void*>(s.build_lock("x").get()));
  // A held task lock excludes another thread holding the same id only, and its holder may take
  // it again.
  std::unique_lock held(*s.task_lock("a"));
  bool a_free = true, b_free = false;
  // The attempt needs a second thread, because the holder itself would get the lock again. The
  // lock on "b" is released inside the thread, as a mutex must be unlocked by the thread that
  // locked it.
  std::thread([&] {
    a_free = s.task_lock("a")->try_lock();
    b_free = s.task_lock("b")->try_lock();
    if (b_free) s.task_lock("b")->unlock();
  }).join();
  EXPECT_FALSE(a_free);
  EXPECT_TRUE(b_free);
  ASSERT_TRUE(s.task_lock("a")->try_lock());
  s.task_lock("a")->unlock();
}

TEST(AppState, KillOperationsStopOnlyMatchingRunningSessions) {
  AppState s;
  auto presence = std::make_unique<RecordingPresence>();
  // Kept as a plain pointer because ownership moves into the state on the next line; it stays
  // usable while the state holds the object.
  auto* seen = presence.get();
  *s.presence.lock() = std::move(presence);
  {
    auto reg = s.pty_manager.lock();
    auto add = [&](std::string id, std::string task, std::string stage, state::SessionStatus st) {
      reg->sessions[id] = state::PtySession{.id = id, .task_id = task, .stage = stage, .status = st};
    };
    // One session for each reason to be stopped or spared: same stage, other stages, already
    // ended, another task, and a run terminal.
    add("impl", "t", "implementation", state::SessionStatus::Running);
    add("rev", "t", "review", state::SessionStatus::Running);
    add("scope", "t", "scope", state::SessionStatus::Running);
    add("done", "t", "scope", state::SessionStatus::Completed);
    add("other", "u", "review", state::SessionStatus::Running);
    add("dev-server", "t", state::kRunStage, state::SessionStatus::Running);
  }
  auto cross = s.kill_cross_stage_sessions_for_task("t", "implementation");
  ASSERT_TRUE(cross);
  // Sorted so that the comparison does not depend on the order in which the registry is walked.
  std::sort(cross->begin(), cross->end());
  EXPECT_EQ(*cross, (std::vector<std::string>{"rev", "scope"}));
  {
    auto reg = s.pty_manager.lock();
    EXPECT_EQ(reg->sessions["impl"].status, state::SessionStatus::Running);
    EXPECT_EQ(reg->sessions["rev"].status, state::SessionStatus::Failed);
    EXPECT_TRUE(reg->sessions["rev"].aborted_flag->load());
    EXPECT_EQ(reg->sessions["done"].status, state::SessionStatus::Completed);
    EXPECT_EQ(reg->sessions["other"].status, state::SessionStatus::Running);
    EXPECT_EQ(reg->sessions["dev-server"].status, state::SessionStatus::Running);  // a run terminal is no stage
  }
  // Stopping the task's agents (a phase approval) leaves the builder's run terminal running.
  auto agents = kill_agent_sessions_for_task(s, "t");
  ASSERT_TRUE(agents);
  // "rev" and "scope" already failed in the step above, so "impl" is the one agent left to stop.
  EXPECT_EQ(*agents, "impl");
  EXPECT_EQ(s.pty_manager.lock()->sessions["dev-server"].status, state::SessionStatus::Running);
  auto killed = s.kill_sessions_for_task("t");
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed, "dev-server");
  // Finding nothing to stop is a success with an empty value, not an error.
  EXPECT_EQ(*s.kill_sessions_for_task("nobody"), std::nullopt);
  // One entry for each of the four calls so far, including the one that found no session.
  EXPECT_EQ(seen->removed(), (std::vector<std::string>{"t", "t", "t", "nobody"}));

  s.pty_manager.poison();
  EXPECT_EQ(s.kill_sessions_for_task("t").error(), std::string("Failed to lock PTY manager: ") + kPoisoned);
  // The last entry was "nobody" before, so this "t" comes from the call that was refused.
  EXPECT_EQ(seen->removed().back(), "t");  // presence was updated before the registry was tried
}

TEST(AppState, AbortingSignalsTheWholeProcessGroup) {
  // Child and parent both set the process group, so it exists before the signal is sent, whichever
  // of them runs first. The child then just pauses until the signal ends it.
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::setpgid(child, child);
  AppState s;
  auto killer = std::make_shared<platform::ChildProcess>(child);
  s.pty_manager.lock()->sessions["p"] =
      state::PtySession{.id = "p", .task_id = "t", .stage = "scope", .pid = static_cast<std::uint32_t>(child),
                      .killer = killer};
  ASSERT_TRUE(s.kill_sessions_for_task("t"));
  siginfo_t info{};
  // WNOWAIT reads how the child died but leaves it as a zombie, so the handle can still reap it
  // below.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_KILLED);
  EXPECT_EQ(info.si_status, SIGTERM);
  EXPECT_EQ(killer->wait(), 1u);  // reaped through the handle, so the delayed kill is skipped
}

TEST(PendingReplies, ResolveDeliversOnceAndReportsUnknownIds) {
  AppState s;
  auto rx = s.register_approval("r");
  ASSERT_TRUE(rx);
  ASSERT_TRUE(s.resolve_approval("r", ApprovalResponse{true, "ok"}));
  auto got = rx->wait();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->approved);
  EXPECT_EQ(got->reason, "ok");
  // The first answer removed the entry, so a second one meets an unknown id.
  EXPECT_EQ(s.resolve_approval("r", {}).error(), "No pending approval for request_id: r");
  EXPECT_EQ(s.resolve_proposal("never", {}).error(), "No pending proposal for request_id: never");
  EXPECT_EQ(s.resolve_mermaid_validation("never", {}).error(), "No pending mermaid validation for request_id: never");
}

TEST(PendingReplies, ASecondRegistrationClosesTheFirstWaiter) {
  AppState s;
  auto first = s.register_proposal("p");
  auto second = s.register_proposal("p");
  ASSERT_TRUE(first && second);
  // The first waiter is told that its channel closed instead of waiting for an answer that now
  // goes to the second.
  EXPECT_EQ(first->wait().error(), platform::RecvError::Closed);
  ASSERT_TRUE(s.resolve_proposal("p", ProposalResponse{{{"item", std::string("bli-x-1")}}}));
  auto got = second->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->outcomes.size(), 1u);
}

TEST(PendingReplies, DroppedWaitersAndCancellation) {
  AppState s;
  { auto gone = s.register_approval("a"); }
  // The receiver was destroyed at the end of the block above. The entry is still there for this
  // first attempt, which removes it, and the next attempt finds nothing.
  EXPECT_EQ(s.resolve_approval("a", {}).error(), "Approval receiver was dropped");
  EXPECT_EQ(s.resolve_approval("a", {}).error(), "No pending approval for request_id: a");  // the entry went

  auto waiting = s.register_mermaid_validation("m");
  ASSERT_TRUE(waiting);
  s.cancel_mermaid_validation("m");
  // Cancelling an id that was never registered does nothing.
  s.cancel_mermaid_validation("not-there");
  EXPECT_EQ(waiting->wait_for(std::chrono::seconds(1)).error(), platform::RecvError::Closed);
  EXPECT_EQ(s.resolve_mermaid_validation("m", {}).error(), "No pending mermaid validation for request_id: m");
}

TEST(PendingReplies, AWaiterOnAnotherThreadReceivesTheAnswer) {
  AppState s;
  auto rx = s.register_mermaid_validation("v");
  // Registered before the thread starts, so the id is known when the answer comes, even if the
  // thread is not waiting yet.
  ASSERT_TRUE(rx);
  std::optional<MermaidValidationResponse> got;
  std::thread waiter([&] {
    auto r = rx->wait_for(std::chrono::seconds(5));
    if (r) got = *r;
  });
  ASSERT_TRUE(s.resolve_mermaid_validation("v", MermaidValidationResponse{false, "parse error"}));
  // The join must come before the result is read: it makes the other thread's write visible
  // without a lock, and the 5 second limit on the wait keeps it from hanging.
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error, "parse error");
}

}  // namespace
}  // namespace quorvel::state
