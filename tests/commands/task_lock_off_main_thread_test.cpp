#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/registry.hpp"
#include "state/main_thread.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::commands {
namespace {

using nlohmann::json;
using quorvel::testing::FixtureTask;

// A tool call can hold a task's lock across a merge or a fetch. While it does, a page command on
// that task must not make the window's main thread wait: dispatch returns at once, and the answer
// comes once the lock is free.
class TaskLockOffTheMainThread : public quorvel::testing::WorkflowFixture {
 protected:
  void SetUp() override {
    WorkflowFixture::SetUp();
    add_task(FixtureTask{.id = "task-a", .stage = "implementation", .state_extra = {{"totalPhases", 3}}});
    add_task(FixtureTask{.id = "task-done", .status = "completed", .stage = "release"});
  }
};

TEST_F(TaskLockOffTheMainThread, CommandsThatTakeTheTaskLockNeverWaitOnTheCallingThread) {
  struct Case {
    const char* command;
    const char* task;
    json args;
  };
  const std::vector<Case> cases = {
      {"advance_phase", "task-a", {{"id", "task-a"}, {"notes", ""}}},
      {"link_issue", "task-a", {{"id", "task-a"}, {"system", "github"}, {"issueId", "7"}, {"url", "https://x/7"}}},
      {"unlink_issue", "task-a", {{"id", "task-a"}, {"system", "github"}, {"issueId", "7"}}},
      {"add_discussion", "task-a", {{"taskId", "task-a"}, {"artifactPath", "task.md"}, {"sectionId", "scope"}, {"body", "why?"}}},
      {"resolve_discussion", "task-a", {{"taskId", "task-a"}, {"discussionId", "d-1"}}},
      {"save_story_brief", "task-a", {{"id", "task-a"}, {"brief", "a brief"}}},
      {"reset_architecture_intel", "task-a", {{"taskId", "task-a"}}},
      {"record_architecture_decisions", "task-a", {{"taskId", "task-a"}, {"answers", json::array()}}},
      {"create_followup_task", "task-done", {{"parentTaskId", "task-done"}, {"title", "More"}}},
      {"cancel_task", "task-a", {{"id", "task-a"}}},
      {"delete_task", "task-a", {{"id", "task-a"}}},
  };
  const std::uint64_t takes_before = state::task_locks_taken_in_synchronous_commands();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
    bool dispatched = false;
    std::atomic<bool> released{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> answered_while_held{false};
    std::thread holder([&] {
      std::unique_lock task_lock(*state().task_lock(c.task));
      std::unique_lock lk(mu);
      held = true;
      cv.notify_all();
      // Bounded, so a command that waits on the calling thread fails the test instead of hanging it.
      cv.wait_for(lk, std::chrono::seconds(5), [&] { return dispatched; });
      lk.unlock();
      // Give a command that did not wait for the lock the time to answer while it is held.
      quorvel::testing::eventually([&] { return answered.load(); }, std::chrono::milliseconds(200));
      released = true;
    });
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return held; });
    }
    const json args = c.args;
    ASSERT_TRUE(dispatch(command_table(), c.command, &args, Context{app_, state()}, [&](Answer) {
      if (!released) answered_while_held = true;
      answered = true;
    }));
    const bool returned_while_held = !released;
    {
      std::lock_guard lk(mu);
      dispatched = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_TRUE(returned_while_held) << "the calling thread waited for the task lock";
    EXPECT_TRUE(quorvel::testing::eventually([&] { return answered.load(); }));
    EXPECT_FALSE(answered_while_held) << "the command did not take the task lock";
  }
  EXPECT_EQ(state::task_locks_taken_in_synchronous_commands(), takes_before);
}

// The check itself: a synchronous command that takes a task lock is counted.
TEST_F(TaskLockOffTheMainThread, ATaskLockTakenInASynchronousCommandIsCounted) {
  CommandTable table;
  table.add("locks_inline", Mode::Sync, [](Args&, Context& context) -> Answer {
    std::unique_lock lk(*context.state.task_lock("task-a"));
    return answer_null();
  });
  const std::uint64_t before = state::task_locks_taken_in_synchronous_commands();
  const json args = json::object();
  ASSERT_TRUE(dispatch(table, "locks_inline", &args, Context{app_, state()}, [](Answer) {}));
  EXPECT_EQ(state::task_locks_taken_in_synchronous_commands(), before + 1);
}

}  // namespace
}  // namespace quorvel::commands
