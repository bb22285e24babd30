#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "agents/record_store.hpp"
#include "backlog/item_fixture.hpp"
#include "backlog/promotion.hpp"
#include "backlog/store.hpp"
#include "memory/meta.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::state {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// Whether another process could take the task's lock file right now (flock(1), non-blocking).
bool free_for_another_process(const fs::path& lock_file) {
  auto out = platform::run_process(platform::ProcessSpec{.program = "flock", .args = {"-n", lock_file.string(), "true"}});
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out && out->success();
}

// Two windows on one project are two processes, each with its own application state: the
// task's lock must exclude them from each other, not only threads of one process.
class TaskLockAcrossWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo() / ".quorvel/tasks/task-a");
    ASSERT_TRUE(first_.set_repo_path(repo()));
    ASSERT_TRUE(second_.set_repo_path(repo()));
  }
  fs::path repo() const { return root_.path() / "repo"; }
  fs::path lock_file() const { return task_lock_file(repo() / ".quorvel", "task-a"); }

  TempDir root_;
  AppState first_;
  AppState second_;
};

TEST_F(TaskLockAcrossWindows, AHeldLockKeepsTheOtherWindowAndOtherProcessesOut) {
  auto mine = first_.task_lock("task-a");
  auto theirs = second_.task_lock("task-a");
  {
    std::unique_lock held(*mine);
    EXPECT_FALSE(free_for_another_process(lock_file()));
    std::thread other([&] { EXPECT_FALSE(theirs->try_lock()); });
    other.join();
    // Reentrant on this thread; the file lock lasts until the outermost hold ends.
    {
      std::unique_lock again(*mine);
    }
    EXPECT_FALSE(free_for_another_process(lock_file()));
  }
  EXPECT_TRUE(free_for_another_process(lock_file()));
  std::thread other([&] {
    ASSERT_TRUE(theirs->try_lock());
    theirs->unlock();
  });
  other.join();
  // Another task's lock is independent.
  std::unique_lock held(*mine);
  EXPECT_TRUE(free_for_another_process(task_lock_file(repo() / ".quorvel", "task-b")));
}

TEST_F(TaskLockAcrossWindows, TwoWindowsUpdatingOneTaskLoseNoEvents) {
  const fs::path dir = repo() / ".quorvel/tasks/task-a";
  ASSERT_TRUE(tasks::write_state_json(dir, tasks::task_template_state("task-a", "2025-01-01T00:00:00Z")));
  constexpr int kPerWriter = 40;
  auto append_events = [&](AppState& state, const char* who) {
    for (int i = 0; i < kPerWriter; ++i) {
      std::unique_lock lk(*state.task_lock("task-a"));
      auto record = tasks::read_state_json(dir);
      ASSERT_TRUE(record) << record.error();
      record->events.push_back({{"type", "note"}, {"who", who}, {"n", i}});
      ASSERT_TRUE(tasks::write_state_json(dir, *record));
    }
  };
  std::thread a([&] { append_events(first_, "first"); });
  std::thread b([&] { append_events(second_, "second"); });
  a.join();
  b.join();
  auto record = tasks::read_state_json(dir);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->events.size(), 2u * kPerWriter);
}

// The lock is taken before a tool's handler checks the id, so the id is whatever an agent sent.
// None of these may create a folder or file outside the project's `.quorvel/`, and each is still
// a lock within this process.
TEST_F(TaskLockAcrossWindows, AnIdThatIsNoTaskIdGetsNoLockFileAndCreatesNothingOutside) {
  using namespace std::string_literals;
  const fs::path outside = root_.path() / "escaped";
  const fs::path absolute = root_.path() / "absolute" / "x";
  struct Case {
    const char* label;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"climbs out", "../../../escaped/x"},
      {"absolute", absolute.string()},
      {"cut by a NUL", "task-a\0/../../../escaped/y"s},
      {"upper case", "Task-A"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto lock = first_.task_lock(c.id);
    {
      std::unique_lock held(*lock);
      std::thread other([&] { EXPECT_FALSE(lock->try_lock()); });
      other.join();
    }
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(absolute.parent_path()));
    EXPECT_FALSE(fs::exists(repo() / "escaped"));
  }
  // Nothing but nothing: not even the lock folder, since no id was well formed.
  EXPECT_FALSE(fs::exists(repo() / ".quorvel/.locks"));
}

// A cloned repository can commit `.quorvel/.locks` (or one lock file) as a link to anywhere.
TEST_F(TaskLockAcrossWindows, ALinkedLockFolderOrFileIsNotFollowedOutOfTheProject) {
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere / "locks", repo() / ".quorvel/.locks");
  {
    std::unique_lock held(*first_.task_lock("task-a"));
  }
  EXPECT_FALSE(fs::exists(elsewhere / "locks"));
  fs::remove(repo() / ".quorvel/.locks");
  fs::create_directories(repo() / ".quorvel/.locks");
  fs::create_symlink(elsewhere / "task-b.lock", task_lock_file(repo() / ".quorvel", "task-b"));
  {
    std::unique_lock held(*first_.task_lock("task-b"));
  }
  EXPECT_FALSE(fs::exists(elsewhere / "task-b.lock"));
  // A well-formed id in a plain folder still gets its file.
  {
    std::unique_lock held(*first_.task_lock("task-a"));
    EXPECT_FALSE(free_for_another_process(lock_file()));
  }
}

// A task's id is any of a-z, 0-9 and "-", and a collaborator's commit may bring a task under any
// such name. Held, its lock must keep out only that task's writers: not the project's memory, its
// backlog or a chat's or build's record, whose writers (a tool call holding the task's lock among
// them) would otherwise wait for a task they have nothing to do with, or for themselves.
TEST_F(TaskLockAcrossWindows, ATaskNamedLikeAnotherRecordsLockSharesNoLockWithIt) {
  const fs::path backlog_dir = repo() / ".quorvel/backlog";
  quorvel::testing::write_item(backlog_dir, "bli-fix-1", "2025-01-01T00:00:00Z", "pending");
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"memory", [&] { (void)memory::meta::update_project_json(repo(), [](memory::meta::ProjectMemoryMeta&) { return false; }); }},
      {"backlog",
       [&] {
         (void)backlog::rewrite_item_in_dir(backlog_dir, "bli-fix-1", "write",
                                            [](backlog::BacklogItem&) { return Result<bool>(false); });
       }},
      {"promotion",
       [&] {
         (void)backlog::promote_item_in_dir(backlog_dir, "bli-none-1",
                                            [](const backlog::PromotionTask&) { return Result<std::string>("task-x"); });
       }},
      {"chats-c1", [&] { auto held = agents::lock_record(second_, agents::kChatRecords, repo(), "c1"); }},
      {"builds-b1", [&] { auto held = agents::lock_record(second_, agents::kBuildRecords, repo(), "b1"); }},
  };
  for (const auto& [task_id, write] : cases) {
    SCOPED_TRACE(task_id);
    std::unique_lock task(*first_.task_lock(task_id));
    auto written = std::async(std::launch::async, write);
    const bool waited = written.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
    task.unlock();
    written.get();
    EXPECT_FALSE(waited) << "the writer waited for the task's lock";
  }
}

TEST(TaskLock, WithoutAProjectItIsAnInProcessReentrantLock) {
  AppState state;
  auto lock = state.task_lock("task-x");
  EXPECT_EQ(lock, state.task_lock("task-x"));
  std::unique_lock outer(*lock);
  std::unique_lock inner(*lock);
  std::thread other([&] { EXPECT_FALSE(lock->try_lock()); });
  other.join();
}

}  // namespace
}  // namespace quorvel::state
