// A backlog item promoted to a task, the program killed between any two of its steps.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "backlog/backlog_service.hpp"
#include "backlog/item.hpp"
#include "support/killed_at_flush.hpp"
#include "tasks/create_task.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "tasks/task_files.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::write_file;

class BacklogPromotionKills : public quorvel::testing::ProjectFixture {
 protected:
  fs::path backlog() const { return quorvel() / "backlog"; }

  void start_over() {
    fs::remove_all(tasks());
    fs::create_directories(tasks());
    fs::remove_all(backlog());
    BacklogItem item;
    item.id = "bli-fix-login-1";
    item.title = "Fix login";
    item.type = "bug";
    item.raw_text = "Login fails";
    item.grooming_status = "completed";
    item.created_at = "2026-03-01T00:00:00Z";
    write_file(backlog() / "bli-fix-login-1.md", serialize_item(item).value());
  }

  void open_again() {
    tasks::finish_interrupted_task_changes(repo(), state());
    tasks::finish_interrupted_task_creations(repo(), std::chrono::system_clock::now() + std::chrono::minutes(1));
    finish_interrupted_promotions(repo());
  }

  json listed(const char* command) {
    auto answer = call(command, json::object());
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(answer->dump()) : json::array();
  }
};

// Killed anywhere, the next open shows the item promoted to the one task that exists, or not
// promoted with no task made: never a task whose item still offers to be promoted (and groomed).
TEST_F(BacklogPromotionKills, TheItemRecordsItsTaskWhereverThePromotionWasKilled) {
  bool finished_whole = false;
  int recorded_by_open = 0;
  for (int at = 1; !finished_whole; ++at) {
    SCOPED_TRACE("killed at flush " + std::to_string(at));
    start_over();
    finished_whole = !quorvel::testing::killed_at_flush(at, [&]() -> Status {
      auto made = promote_backlog_item(app_, "bli-fix-login-1");
      return made ? ok() : fail(made.error());
    });
    const bool recorded_before_open = read_item_in_dir(backlog(), "bli-fix-login-1").value().promoted_task_id.has_value();
    open_again();

    const json tasks_listed = listed("list_tasks");
    const json items = listed("list_backlog_items");
    ASSERT_EQ(items.size(), 1u);
    // A killed write's own temporary file is swept at an open once it is old enough.
    for (const auto& e : fs::directory_iterator(backlog())) {
      if (!util::is_atomic_write_temp_name(e.path().filename().string())) {
        EXPECT_EQ(e.path().extension(), ".md") << "left behind: " << e.path().filename();
      }
    }
    if (tasks_listed.empty()) {
      EXPECT_TRUE(items[0].value("promotedTaskId", json()).is_null()) << items[0].dump();
      continue;
    }
    ASSERT_EQ(tasks_listed.size(), 1u);
    EXPECT_EQ(items[0].value("promotedTaskId", json()), tasks_listed[0]["id"]) << "a task its item does not know of";
    if (!recorded_before_open) ++recorded_by_open;
  }
  EXPECT_GT(recorded_by_open, 0);
}

}  // namespace
}  // namespace quorvel::backlog
