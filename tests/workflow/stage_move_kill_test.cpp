// The steps that move a task to another stage, killed between any two of their writes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/killed_at_flush.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"
#include "workflow/loop_back.hpp"
#include "workflow/stage_advance.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::FixtureTask;

// Keeps the moves under test as table rows, with a helper that reads back the stage task.md names,
// so one test body covers each move.
class StageMoveKills : public quorvel::testing::ProjectFixture {
 protected:
  struct Row {
    const char* name;
    FixtureTask task;
    // Called with the task's lock held, on the record just read from state.json.
    std::function<Status(const fs::path&, tasks::StateJson&)> move;
    std::string to;
  };

  static std::vector<Row> rows() {
    return {
        {"the scope approved and the task advanced to design",
         FixtureTask{.id = "task-m", .stage = "scope", .state_extra = {{"stages", {{"scope", {{"status", "approved"}}}}}}},
         [](const fs::path& dir, tasks::StateJson& state) -> Status {
           auto moved = advance_stage(dir, state, "design");
           return moved ? ok() : fail(moved.error());
         },
         "design"},
        {"the review looped back to implementation",
         FixtureTask{.id = "task-m", .stage = "review"},
         [](const fs::path& dir, tasks::StateJson& state) -> Status {
           auto looped = loop_back_core(dir, state, tasks::LoopBackActor::user(), "Needs work", std::nullopt);
           return looped ? ok() : fail(looped.error());
         },
         "implementation"},
    };
  }

  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A failed
  // read or parse is reported and the method still returns, giving an empty stage.
  std::string md_stage(const fs::path& dir) {
    auto text = tasks::read_task_md(dir);
    EXPECT_TRUE(text) << text.error();
    auto parsed = tasks::parse_task_file(text ? *text : "");
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? parsed->frontmatter.quorvel.stage : "";
  }
};

// Killed anywhere, the next open leaves task.md naming the stage state.json records: the one the
// task left, or the one it moved to, never one in each file.
TEST_F(StageMoveKills, TaskMdAndTheRecordNameOneStageWhereverTheMoveWasKilled) {
  for (const Row& row : rows()) {
    bool finished_whole = false;
    bool moved_once = false;
    // Kills the move one flush later each round, until it ends before reaching the kill point. A
    // move with three flushes takes four rounds: killed at 1, 2 and 3, then whole at 4.
    for (int at = 1; !finished_whole; ++at) {
      SCOPED_TRACE(std::string(row.name) + ", killed at flush " + std::to_string(at));
      // The round before may have left the task moved or half moved, so each round starts from a
      // fresh folder.
      fs::remove_all(tasks() / "task-m");
      const fs::path dir = quorvel::testing::write_fixture_task(tasks(), row.task);
      finished_whole = !quorvel::testing::killed_at_flush(at, [&]() -> Status {
        std::lock_guard lock(*state().task_lock("task-m"));
        auto record = tasks::read_state_json(dir);
        if (!record) return fail(record.error());
        return row.move(dir, *record);
      });
      tasks::finish_interrupted_task_changes(repo(), state());  // the next open

      const std::string recorded = read_json(dir / "state.json")["stage"];
      EXPECT_EQ(md_stage(dir), recorded) << "task.md and state.json disagree";
      // Agreement alone would also hold if both files named some third stage.
      EXPECT_TRUE(recorded == row.task.stage || recorded == row.to) << recorded;
      // Without this, a move that left the task in its old stage every time would pass the checks
      // above.
      moved_once = moved_once || recorded == row.to;
    }
    EXPECT_TRUE(moved_once) << row.name;
  }
}

}  // namespace
}  // namespace quorvel::workflow
