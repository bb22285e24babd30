// One backlog item changed from two windows on the same project (two processes) at once.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "backlog/backlog_service.hpp"
#include "backlog/item.hpp"
#include "backlog/store.hpp"
#include "support/lock_waiter.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "util/atomic_write.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::write_file;

class TwoWindowsOnOneBacklog : public quorvel::testing::ProjectFixture {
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
    write_file(backlog() / (std::string(kItem) + ".md"), serialize_item(item).value());
  }

  void TearDown() override { util::set_atomic_write_flush_observer({}); }

  fs::path backlog() const { return quorvel() / "backlog"; }

  std::size_t task_folders() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tasks())) ++n;
    return n;
  }

  // `first` here, `second` in another window while `first` is paused at its first write.
  std::string with_second_window_at_first_write(const std::function<void()>& first,
                                                const std::function<std::string()>& second) {
    return quorvel::testing::with_second_window_at_first_write(root_.path() / "second-window-answer", first, second);
  }

  static constexpr const char* kItem = "bli-fix-login-1";
};

// The second window promotes the item while the first is part-way through promoting it (its first
// write done, the item not yet recording the task): one task is made, the item records it, and
// the second window hears that the item is promoted already.
TEST_F(TwoWindowsOnOneBacklog, PromotingOneItemMakeOneTask) {
  Result<tasks::TaskFull> first = fail("not run");
  const std::string second = with_second_window_at_first_write([&] { first = promote_backlog_item(app_, kItem); }, [&] {
    auto made = promote_backlog_item(app_, kItem);
    return made ? "made " + made->id : made.error();
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(second, "Backlog item already promoted to task " + first->id);
  EXPECT_EQ(task_folders(), 1u);
  EXPECT_EQ(read_item_in_dir(backlog(), kItem).value().promoted_task_id, std::optional<std::string>(first->id));
}

// The builder renames the item in one window while a change from the other (another field) is
// being written: the item keeps both changes.
TEST_F(TwoWindowsOnOneBacklog, ChangingOneItemKeepsBothChanges) {
  ItemChanges title;
  title.title = "Fix the login";
  ItemChanges labels;
  labels.labels = std::vector<std::string>{"mobile"};
  Result<BacklogItem> first = fail("not run");
  const std::string second = with_second_window_at_first_write(
      [&] { first = update_item_in_dir(backlog(), kItem, title); },
      [&] {
        auto changed = update_item_in_dir(backlog(), kItem, labels);
        return changed ? std::string("changed") : changed.error();
      });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(second, "changed");
  const BacklogItem stored = read_item_in_dir(backlog(), kItem).value();
  EXPECT_EQ(stored.title, "Fix the login");
  EXPECT_EQ(stored.labels, std::vector<std::string>{"mobile"});
}

}  // namespace
}  // namespace quorvel::backlog
