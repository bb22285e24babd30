/*
 * Exercises the reset of a task's architecture stage and the storing of its decisions. The text
 * function that cuts the section is checked alone; the commands run on a task written to disk,
 * after which task.md, state.json and the events recorded by the app are read back. The section in
 * the text and the architecture entries in the record must change together, even when a reset is
 * killed between writes.
 */
#include <gtest/gtest.h>

#include "tasks/architecture_intel.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "tasks/task_files.hpp"
#include "support/killed_at_flush.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;

TEST(ArchitectureSection, RemovedUpToTheNextLevelTwoHeadingOrToTheEnd) {
  // The level-three heading belongs to the section, so the cut runs past it to "## Review". One
  // blank line stays between the neighbours that now meet.
  EXPECT_EQ(*without_architecture_section("# T\n\n## Story Brief\nS\n\n## Architecture\nA\n### Sub\nB\n\n## Review\nR\n"),
            "# T\n\n## Story Brief\nS\n\n## Review\nR\n");
  // A heading that merely begins with Architecture counts too. With nothing after the section, the
  // blanks before it shrink to one newline: "S  \n\n\n" becomes "S\n".
  EXPECT_EQ(*without_architecture_section("# T\n## Story Brief\nS  \n\n\n## Architecture Notes\nA\n"),
            "# T\n## Story Brief\nS\n");
  EXPECT_EQ(without_architecture_section("# T\n## Design\n"), std::nullopt);
}

// Each test writes task-a through make() and varies its events and extra record fields. Review
// follows Architecture in the body so that a cut running too far would show.
class ArchitectureIntel : public quorvel::testing::ProjectFixture {
 protected:
  json content_event(json revision) {
    return {{"type", "stage_content_updated"}, {"stage", "architecture"}, {"revision", revision}, {"timestamp", "t"}};
  }
  std::filesystem::path make(json events, json extra) {
    return write_fixture_task(tasks(), {.id = "task-a",
                                        .stage = "architecture",
                                        .events = std::move(events),
                                        .state_extra = std::move(extra),
                                        .body_after_title = "## Story Brief\nS\n## Architecture\nA\n## Review\nR\n"});
  }
};

TEST_F(ArchitectureIntel, ResetClearsTheStageAndAnnouncesTheNextRevision) {
  // The next revision is the highest whole number logged for this stage plus one: 1, 3 and 2 give
  // 4. The string "9" and the design stage's 50 must not count, and the order of the log must not
  // matter.
  const auto dir = make({content_event(1), content_event(3), content_event(2), content_event("9"),
                         {{"type", "stage_content_updated"}, {"stage", "design"}, {"revision", 50}}},
                        {{"architectureIntel", {{"pass", "full"}}},
                         {"stageContent", {{"architecture", "A"}}},
                         {"stageApprovals", {{"architecture", "t1"}, {"scope", "t0"}}},
                         {"stages",
                          {{"architecture",
                            {{"status", "approved"}, {"approvedAt", "t1"}, {"revision", 2}, {"phaseStatus", "running"}}},
                           {"scope", {{"status", "approved"}}}}}});
  auto answer = call("reset_architecture_intel", {{"taskId", "task-a"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "null");

  EXPECT_EQ(read_file(dir / "task.md").find("## Architecture"), std::string::npos);
  EXPECT_NE(read_file(dir / "task.md").find("S\n## Review\nR\n"), std::string::npos);
  const json state = read_json(dir / "state.json");
  EXPECT_FALSE(state.contains("architectureIntel"));
  // Architecture was its sole entry, so the emptied object goes as well; stageApprovals stays
  // because scope is still in it.
  EXPECT_FALSE(state.contains("stageContent"));
  EXPECT_EQ(state["stageApprovals"].dump(), R"({"scope":"t0"})");
  // Approval time and revision are dropped along with the approval, while phaseStatus passes
  // through untouched.
  EXPECT_EQ(state["stages"]["architecture"].dump(), R"({"phaseStatus":"running","status":"not_started"})");
  EXPECT_EQ(state["events"].size(), 5u);

  auto sent = app_->events_named("mcp:stage-content-updated");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(),
            R"({"changeSummary":"Architecture reset","content":"","revision":4,"stage":"architecture","taskId":"task-a"})");
  // Nothing was stored, so a second reset announces the same revision.
  ASSERT_TRUE(call("reset_architecture_intel", {{"taskId", "task-a"}}));
  EXPECT_EQ(app_->events_named("mcp:stage-content-updated")[1]["revision"], 4);
}

// A reset killed anywhere is finished by the next open, or never began: the section and the
// record's architecture go together.
TEST_F(ArchitectureIntel, AKilledResetLeavesTheSectionAndTheRecordAgreeing) {
  // The kill point moves one flush further each round until a run gets through unkilled, so the
  // loop covers the flushes without knowing how many there are.
  bool finished_whole = false;
  for (int at = 1; !finished_whole; ++at) {
    SCOPED_TRACE("killed at flush " + std::to_string(at));
    const auto dir = make({content_event(1)}, {{"architectureIntel", {{"pass", "full"}}},
                                               {"stageContent", {{"architecture", "A"}}},
                                               {"stages", {{"architecture", {{"status", "approved"}}}}}});
    // A note left by the previous round would otherwise be applied to the task just written
    // afresh.
    std::filesystem::remove(dir / kTaskChangeNote);
    finished_whole =
        !quorvel::testing::killed_at_flush(at, [&] { return reset_architecture_intel("task-a", *app_, state()); });
    (void)finish_interrupted_task_changes(repo(), state());  // the next open
    const bool section = read_file(dir / "task.md").find("## Architecture") != std::string::npos;
    const json record = read_json(dir / "state.json");
    EXPECT_EQ(section, record.contains("architectureIntel"));
    EXPECT_EQ(section, record["stages"]["architecture"]["status"] == "approved");
  }
}

TEST_F(ArchitectureIntel, ResetWithoutRecordsStartsAtRevisionOneAndCreatesNoStageEntry) {
  const auto dir = make(json::array(), {{"stageContent", json::object()}, {"stages", {{"scope", {{"status", "approved"}}}}}});
  // Cuts the body before the heading, so there is no section to remove and the file must stay byte
  // for byte the same.
  write_file(dir / "task.md", read_file(dir / "task.md").substr(0, read_file(dir / "task.md").find("## Architecture")));
  const std::string md = read_file(dir / "task.md");
  ASSERT_TRUE(call("reset_architecture_intel", {{"taskId", "task-a"}}));
  EXPECT_EQ(read_file(dir / "task.md"), md);
  const json state = read_json(dir / "state.json");
  EXPECT_FALSE(state.contains("stageContent"));
  EXPECT_FALSE(state["stages"].contains("architecture"));
  EXPECT_EQ(app_->events_named("mcp:stage-content-updated")[0]["revision"], 1);
}

TEST_F(ArchitectureIntel, ABadRecordChangesNothing) {
  const auto dir = make(json::array(), json::object());
  // Without a status the record cannot be read, and that has to surface before task.md is cut, or
  // the text would lose its section while the record kept the stage.
  write_file(dir / "state.json", R"({"id": "task-a"})");
  const std::string md = read_file(dir / "task.md");
  auto answer = call("reset_architecture_intel", {{"taskId", "task-a"}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to parse state.json: missing field `status`")) << answer.error();
  EXPECT_EQ(read_file(dir / "task.md"), md);
  EXPECT_TRUE(app_->events_named("mcp:stage-content-updated").empty());
}

TEST_F(ArchitectureIntel, DecisionsAreStoredOnlyInTheDecisionsPass) {
  const auto dir = make(json::array(), {{"architectureIntel", {{"pass", "full"}}}});
  const std::string before = read_file(dir / "state.json");
  // In another pass the command still succeeds but writes nothing.
  ASSERT_TRUE(call("record_architecture_decisions", {{"taskId", "task-a"}, {"answers", {{"q1", "a"}}}}));
  EXPECT_EQ(read_file(dir / "state.json"), before);

  make(json::array(), {{"architectureIntel", {{"pass", "decisions"}, {"answers", "old"}}}});
  ASSERT_TRUE(call("record_architecture_decisions", {{"taskId", "task-a"}, {"answers", {{"q1", "a"}}}}));
  // Null is an answer and replaces the earlier one; leaving the key out, as below, is an error.
  ASSERT_TRUE(call("record_architecture_decisions", {{"taskId", "task-a"}, {"answers", nullptr}}));
  EXPECT_EQ(read_json(dir / "state.json")["architectureIntel"].dump(), R"({"answers":null,"pass":"decisions"})");
  EXPECT_EQ(call("record_architecture_decisions", {{"taskId", "task-a"}}).error(),
            "invalid args `answers` for command `record_architecture_decisions`: command "
            "record_architecture_decisions missing required key answers");
}

}  // namespace
}  // namespace quorvel::tasks
