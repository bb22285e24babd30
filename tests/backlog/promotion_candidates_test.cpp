/*
 * Checks how an item becomes a task, how ready-made starter items are created, and how candidate
 * lists are picked from items and task folders. Promotion reads the item from its file, hands a
 * PromotionTask to a callback that makes the task, then records the returned id in the item's
 * file. The candidate tests feed in more entries than the limit, so filter, order and cut can be
 * told apart. The fixture gives each test its own project folder, where the helpers write item
 * files and dated task folders.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "backlog/candidates.hpp"
#include "backlog/promotion.hpp"
#include "backlog/starter.hpp"
#include "backlog/store.hpp"
#include "support/fixtures.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A set-up project: its `.quorvel/` is there (the backlog never makes it).
class PromotionAndCandidates : public ::testing::Test {
 protected:
  PromotionAndCandidates() { fs::create_directories(tmp_.path() / ".quorvel"); }
  fs::path folder() const { return tmp_.path() / ".quorvel" / "backlog"; }
  fs::path tasks() const { return tmp_.path() / ".quorvel" / "tasks"; }

  // Takes a copy and fills in just the fields left empty, so a test names what matters to it. The
  // caller's own item stays as it was; the returned copy is what the file holds.
  BacklogItem write(BacklogItem item) {
    if (item.type.empty()) item.type = "task";
    if (item.grooming_status.empty()) item.grooming_status = "completed";
    if (item.created_at.empty()) item.created_at = "2026-03-01T00:00:00Z";
    write_file(folder() / (item.id + ".md"), serialize_item(item).value());
    return item;
  }

  // A task directory with the given task.md, modified at `seconds` after 1970.
  void task(const std::string& id, const std::string& task_md, std::int64_t seconds) {
    // The file has to come first: creating an entry in a directory changes the directory's
    // modification time and would undo the date set below.
    write_file(tasks() / id / "task.md", task_md);
    // The file clock may count from another epoch than the system clock, hence the conversion.
    fs::last_write_time(tasks() / id, fs::file_time_type::clock::from_sys(
                                          std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }

  testing::TempDir tmp_;
};

TEST_F(PromotionAndCandidates, DescriptionQuotesThePasteUnderItsMetadata) {
  BacklogItem item;
  item.id = "bli-fix-login-3";
  item.epic = "Auth";
  item.module = "web";
  item.labels = {"ui", "mobile"};
  // The carriage returns are dropped, the blank line is still quoted so that the quote stays in
  // one piece, and the last line ending adds no further `> ` line.
  item.raw_text = "First line\r\n\r\nThird line\r\n";
  EXPECT_EQ(promotion_description(item),
            "Promoted from backlog item `bli-fix-login-3`.\n\n- Epic: Auth\n- Module: web\n- Labels: ui, mobile\n\n"
            "Original paste from the builder:\n\n> First line\n> \n> Third line\n");
  // With no epic, module or labels the metadata list goes away together with its blank line.
  BacklogItem bare;
  bare.id = "bli-x-1";
  bare.raw_text = "Only";
  EXPECT_EQ(promotion_description(bare),
            "Promoted from backlog item `bli-x-1`.\n\nOriginal paste from the builder:\n\n> Only\n");
  // An empty paste gives no quoted line at all, not a lone `> `.
  bare.raw_text = "";
  EXPECT_EQ(promotion_description(bare), "Promoted from backlog item `bli-x-1`.\n\nOriginal paste from the builder:\n\n");
}

TEST_F(PromotionAndCandidates, PromotionRecordsTheTaskOnce) {
  BacklogItem item;
  item.id = "bli-fix-login-3";
  item.title = "Fix login";
  item.type = "bug";
  item.raw_text = "paste";
  write(item);
  std::vector<PromotionTask> made;
  // Stands in for the code that makes the task, and counts its calls through `made`.
  auto make = [&](const PromotionTask& t) -> Result<std::string> {
    made.push_back(t);
    // A groomer writes the item while the task is being made: its change is kept.
    BacklogItem changed = *read_item_in_dir(folder(), "bli-fix-login-3");
    changed.epic = "Auth";
    // This write falls between promotion's first read of the item and its recording of the task.
    // If promotion saved the copy it read at first, the epic would be lost, so it has to take the
    // file's newer content when recording.
    write_file(folder() / "bli-fix-login-3.md", serialize_item(changed).value());
    return std::string("task-fix-login-01hq3k2m9x4z");
  };
  auto task_id = promote_item_in_dir(folder(), "bli-fix-login-3", make);
  ASSERT_TRUE(task_id) << task_id.error();
  EXPECT_EQ(*task_id, "task-fix-login-01hq3k2m9x4z");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].item_id, "bli-fix-login-3");
  EXPECT_EQ(made[0].title, "Fix login");
  EXPECT_EQ(made[0].type, "bug");
  EXPECT_EQ(made[0].description, "Promoted from backlog item `bli-fix-login-3`.\n\nOriginal paste from the builder:\n\n> paste\n");
  const BacklogItem after = *read_item_in_dir(folder(), "bli-fix-login-3");
  EXPECT_EQ(after.promoted_task_id, std::optional<std::string>("task-fix-login-01hq3k2m9x4z"));
  EXPECT_EQ(after.epic, std::optional<std::string>("Auth"));
  EXPECT_EQ(after.grooming_status, "completed");

  // The recorded id is what blocks a second promotion, and it is looked at before the callback:
  // `made` still has one entry.
  EXPECT_EQ(promote_item_in_dir(folder(), "bli-fix-login-3", make).error(),
            "Backlog item already promoted to task task-fix-login-01hq3k2m9x4z");
  EXPECT_EQ(made.size(), 1u);
  // No file exists for this id, so the read error comes back and the callback's own error does not
  // show up.
  auto refused = promote_item_in_dir(folder(), "bli-other-4", [](const PromotionTask&) -> Result<std::string> {
    return fail("Failed to create task directory: boom");
  });
  EXPECT_EQ(refused.error(), "Failed to read backlog item bli-other-4: No such file or directory (os error 2)");
}

TEST_F(PromotionAndCandidates, StarterItemsAreBornGroomed) {
  // The trimmed title is 105 characters long and is cut to 80, while its part of the id is cut to
  // 40. The type is trimmed and lower-cased, and a blank module counts as none.
  auto item = create_starter_item_in_dir(folder(), "  " + std::string(100, 'x') + " tail  ", "  Brief.  ", " Bug ",
                                         std::string("  "));
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->id, "bli-" + std::string(40, 'x') + "-1");
  EXPECT_EQ(item->title, std::string(80, 'x'));
  EXPECT_EQ(item->raw_text, "Brief.");
  EXPECT_EQ(item->type, "bug");
  EXPECT_FALSE(item->module);
  EXPECT_EQ(item->labels, std::vector<std::string>{"starter"});
  EXPECT_EQ(item->grooming_status, "completed");
  EXPECT_EQ(item->groomed_at, std::optional<std::string>(item->created_at));
  EXPECT_EQ(*read_item_in_dir(folder(), item->id), *item);

  auto second = create_starter_item_in_dir(folder(), "Add CI", "Set up CI", "chore", std::string(" build "));
  ASSERT_TRUE(second);
  // The number follows on from the first item although the words differ, so numbering runs over
  // the folder and not per title. The type `chore` was turned into `task`.
  EXPECT_EQ(second->id, "bli-add-ci-2");
  EXPECT_EQ(second->type, "task");
  EXPECT_EQ(second->module, std::optional<std::string>("build"));
}

TEST_F(PromotionAndCandidates, BacklogCandidatesFilterExcludeAndStopAtFifty) {
  std::vector<BacklogItem> items;
  for (int i = 0; i < 60; ++i) {
    BacklogItem item;
    item.id = "bli-item-" + std::to_string(i);
    // The odd numbers, 30 of the 60, have LOGIN in their title.
    item.title = i % 2 ? "Fix LOGIN flow " + std::to_string(i) : "Other " + std::to_string(i);
    item.type = "task";
    items.push_back(item);
  }
  items[1].epic = "Auth";
  items[1].labels = {"ui"};
  EXPECT_EQ(collect_backlog_candidates(items, std::nullopt, std::nullopt).size(), 50u);
  // Of the 30 matches, item 3 is excluded, which leaves 29 in input order: 1, then 5. The query
  // ignores case.
  auto login = collect_backlog_candidates(items, std::string("bli-item-3"), std::string("login"));
  ASSERT_EQ(login.size(), 29u);
  EXPECT_EQ(login[0].id, "bli-item-1");
  EXPECT_EQ(login[1].id, "bli-item-5");
  EXPECT_EQ(to_json(login[0]).dump(),
            R"({"id":"bli-item-1","title":"Fix LOGIN flow 1","source":"backlog","itemType":"task","epic":"Auth","labels":["ui"]})");
  // The excluded id, unlike the query, is compared with case, so nothing is excluded and all 30
  // matches stay.
  EXPECT_EQ(collect_backlog_candidates(items, std::string("BLI-ITEM-1"), std::string("LOGIN")).size(), 30u);
}

TEST_F(PromotionAndCandidates, TaskCandidatesNewestFirstByTheirFirstHeading) {
  for (int i = 0; i < 60; ++i) task("task-t" + std::to_string(i), "---\nid: x\n---\n\n# Task " + std::to_string(i) + "\n", 1000 + i);
  // The first heading is empty, and the search does not move on to the later one: the task is left
  // out.
  task("task-bare", "# \n# Later heading\n", 5000);
  task("task-none", "no heading\n", 5001);
  task("task-crlf", "#  Windows title  \r\nbody\r\n", 5002);
  // A plain file among the task folders. Its time is the present, so it would head the list if it
  // were taken for a task.
  write_file(tasks() / "stray-file", "x");
  auto all = collect_recent_task_candidates(tasks(), std::nullopt);
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0].id, "task-crlf");
  EXPECT_EQ(all[0].title, "Windows title");
  // Had `task-bare` or `task-none` been listed, they would stand here, being newer than
  // `task-t59`.
  EXPECT_EQ(all[1].id, "task-t59");
  EXPECT_EQ(to_json(all[1]).dump(), R"({"id":"task-t59","title":"Task 59","source":"task"})");
  // The filter runs before the cut to fifty: `task-t5` is too old to be among the newest fifty,
  // yet it is found.
  auto query = collect_recent_task_candidates(tasks(), std::string("TASK 5"));
  ASSERT_EQ(query.size(), 11u);  // 5 and 50..59
  EXPECT_EQ(query.back().id, "task-t5");
  EXPECT_TRUE(collect_recent_task_candidates(tmp_.path() / "missing", std::nullopt).empty());

  BacklogCandidatesResponse empty;
  EXPECT_EQ(to_json(empty).dump(2), "{\n  \"backlogItems\": [],\n  \"recentTasks\": []\n}");
}

}  // namespace
}  // namespace quorvel::backlog
