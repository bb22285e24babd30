// One backlog item promoted from two windows on the same project (two processes) at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "backlog/backlog_service.hpp"
#include "backlog/item.hpp"
#include "backlog/store.hpp"
#include "support/bounded_wait.hpp"
#include "support/lock_waiter.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "util/atomic_write.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

class PromotionFromTwoWindows : public quorvel::testing::ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    BacklogItem item;
    item.id = kItem;
    item.title = "Fix login";
    item.type = "bug";
    item.raw_text = "Login fails";
    item.grooming_status = "completed";
    item.created_at = "2026-03-01T00:00:00Z";
    write_file(quorvel() / "backlog" / (std::string(kItem) + ".md"), serialize_item(item).value());
  }

  void TearDown() override { util::set_atomic_write_flush_observer({}); }

  std::size_t task_folders() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tasks())) ++n;
    return n;
  }

  static constexpr const char* kItem = "bli-fix-login-1";
};

// The second window promotes the item while the first is part-way through promoting it (its first
// write done, the item not yet recording the task): one task is made, the item records it, and
// the second window hears that the item is promoted already.
TEST_F(PromotionFromTwoWindows, MakeOneTask) {
  const fs::path outcome_file = root_.path() / "second-window-outcome";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t second = ::fork();
  if (second == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    auto made = promote_backlog_item(app_, kItem);
    write_file(outcome_file, made ? "made " + made->id : made.error());
    ::_exit(0);
  }
  ::close(go[0]);

  std::atomic<int> flushes = 0;
  quorvel::testing::ChildStand second_stand = quorvel::testing::ChildStand::StillRunning;
  int status = 0;
  util::set_atomic_write_flush_observer([&](const fs::path&) {
    if (++flushes != 1) return;
    // Paused at its first write: the second window runs as far as it can meanwhile.
    const char byte = 1;
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    second_stand = quorvel::testing::wait_until_ended_or_waiting_on_lock(second, status);
  });
  auto first = promote_backlog_item(app_, kItem);
  util::set_atomic_write_flush_observer({});
  ::close(go[1]);
  if (second_stand != quorvel::testing::ChildStand::Ended) {
    ASSERT_TRUE(quorvel::testing::wait_for_child_bounded(second, status)) << "the second window never ended";
  }
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second window's exit status " << status;

  EXPECT_EQ(read_file(outcome_file), "Backlog item already promoted to task " + first->id);
  EXPECT_EQ(task_folders(), 1u);
  EXPECT_EQ(read_item_in_dir(quorvel() / "backlog", kItem).value().promoted_task_id,
            std::optional<std::string>(first->id));
}

}  // namespace
}  // namespace quorvel::backlog
