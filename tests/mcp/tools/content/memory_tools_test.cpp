// The agents' memory tools through the MCP dispatcher: remembering on each of its four paths,
// rating entries, and the consolidation agent's completion report.

#include <gtest/gtest.h>

#include "mcp/tools/content/content_fixture.hpp"
#include "memory/feedback.hpp"
#include "memory/meta.hpp"
#include "memory/store.hpp"
#include "state/app_state.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Helpers over the memory store on disk. Tests act through the tools and then read the store back,
// so they see what was saved and not merely what was answered.
class MemoryTools : public quorvel::testing::ContentToolsFixture {
 protected:
  // Reads the store anew on each call and includes archived entries. The result is dereferenced
  // unchecked, so call it when the store is expected to be readable.
  std::vector<memory::store::MemoryEntry> entries() { return *memory::store::read_all_raw(repo()); }
  // Overwrites task_id, so a case about a missing task_id has to call reply directly.
  std::string remember(json args) {
    args["task_id"] = "task-1";
    return reply("quorvel_remember", args);
  }
  // Returns the id of the last entry, which relies on new entries being appended at the end of the
  // store.
  std::string insert(const std::string& content, const std::string& category = "decision") {
    const std::string answer = remember({{"content", content}, {"category", category}});
    EXPECT_TRUE(answer.starts_with("Memory stored in ")) << answer;
    return entries().back().id;
  }
  // Pending work has to run first; events still queued would otherwise be missing from the result.
  std::vector<json> page_events(const std::string& name) {
    app_->run_pending();
    return app_->events_named(name);
  }
};

TEST_F(MemoryTools, RememberingInsertsUpdatesSupersedesAndArchives) {
  const std::string em = "\xE2\x80\x94";
  // The bold lead becomes the summary and the text after the dash becomes the content. Importance
  // 7 is echoed as 7.0 in the answer but stored clamped to 1.0.
  const std::string stored = remember({{"content", "**Use flock** " + em + " Locks survive a crash."},
                                      {"category", "decision"}, {"importance", 7}});
  const std::string id = entries()[0].id;
  EXPECT_EQ(stored, "Memory stored in decisions.md (" + id + "): \"Use flock\" [importance: 7.0]");
  EXPECT_EQ(entries()[0].importance, 1.0f);
  EXPECT_EQ(entries()[0].content, "Locks survive a crash.");

  // The id is accepted with spaces around it, and a blank supersedes counts as not given;
  // otherwise the two would be refused as mutually exclusive. The new summary is the first
  // sentence without its full stop.
  EXPECT_EQ(remember({{"update_id", " " + id + " "}, {"supersedes", "   "}, {"content", "Rewritten. More"},
                      {"category", "mistake"}}),
            "Memory entry updated (" + id + "); decisions.md regenerated.");
  EXPECT_EQ(entries()[0].summary, "Rewritten");
  EXPECT_EQ(entries()[0].category, "decision") << "the category is not changed by an update";
  EXPECT_EQ(entries()[0].importance, 0.5f) << "an update always sets the importance";

  // Superseding works without a category, and the answer still names decisions.md. The old entry
  // is archived, not deleted, so the store now holds two, and the new one points back through
  // supersedes.
  const std::string answer = remember({{"supersedes", id}, {"content", "Newer"}, {"importance", "0.8"}});
  auto all = entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(answer, "Memory entry " + all[1].id + " supersedes " + id + "; decisions.md regenerated.");
  EXPECT_EQ(all[1].importance, 0.8f);
  EXPECT_EQ(all[1].supersedes, id);
  EXPECT_TRUE(all[0].archived);

  EXPECT_EQ(remember({{"archive_id", all[1].id}}), "Memory entry archived (" + all[1].id + "); decisions.md regenerated.");
  EXPECT_TRUE(entries()[1].archived);
  // One event per change: insert, update, supersede, archive.
  EXPECT_EQ(page_events("memory:entries-changed").size(), 4u);
}

TEST_F(MemoryTools, RememberingRefusesBeforeItTouchesAnything) {
  const std::string id = insert("An entry.");
  struct Case {
    json args;
    std::string error;
  };
  // The rows also pin the order of the checks: giving two ids is reported before the missing
  // content. Categories must match exactly, in case and without spaces, although ids are trimmed.
  // The numeric update_id is not reported as a bad id; that call fails on its missing category.
  const std::vector<Case> cases = {
      {{{"content", "x"}, {"category", "decision"}}, "Missing required argument: task_id"},
      {{{"task_id", "t"}, {"update_id", id}, {"archive_id", id}},
       "update_id, supersedes, and archive_id are mutually exclusive \xE2\x80\x94 pass at most one."},
      {{{"task_id", "t"}, {"update_id", id}}, "Missing required argument: content"},
      {{{"task_id", "t"}, {"update_id", 12}, {"content", "x"}}, "Missing required argument: category"},
      {{{"task_id", "t"}, {"content", "x"}, {"category", "Decision"}}, "Unknown memory category: Decision"},
      {{{"task_id", "t"}, {"content", "x"}, {"category", " decision"}}, "Unknown memory category:  decision"},
      {{{"task_id", "t"}, {"archive_id", "01NOPE"}}, "Memory entry not found: 01NOPE"},
  };
  // Taken after the setup insert, so the comparison below covers the content of the entry as well
  // as the count.
  const auto before = entries();
  for (const Case& c : cases) EXPECT_EQ(reply("quorvel_remember", c.args), "error: " + c.error) << c.args.dump();
  EXPECT_EQ(entries(), before);

  // Poisoning stands for a task that failed while holding the lock. The archive_id is a real one,
  // so the lock is what makes this call fail.
  state().memory_store_mutex.poison();
  EXPECT_EQ(reply("quorvel_remember", {{"task_id", "t"}, {"archive_id", id}}),
            "error: memory_store_mutex poisoned: poisoned lock: another task failed inside");
}

TEST_F(MemoryTools, ImportanceReadsNumbersAndNumericTextElseHalf) {
  // Text is trimmed and parsed, then the value is clamped to 0..1, so -3 gives 0 and "inf" gives
  // 1. What yields no usable number, such as true, "abc" or "nan", falls back to 0.5.
  const std::vector<std::pair<json, float>> cases = {
      {json(0.25), 0.25f}, {json(" 0.8 "), 0.8f}, {json("1e-1"), 0.1f}, {json("abc"), 0.5f},
      {json(true), 0.5f},  {json(-3), 0.0f},      {json("nan"), 0.5f},  {json("inf"), 1.0f}};
  for (const auto& [given, stored] : cases) {
    // The content is the same in each round, so a store that dropped repeats would leave the
    // previous importance at the back and fail.
    remember({{"content", "Entry."}, {"category", "workflow"}, {"importance", given}});
    EXPECT_EQ(entries().back().importance, stored) << given.dump();
  }
}

TEST_F(MemoryTools, FeedbackIsLoggedForKnownEntriesAndCountsTheRest) {
  const std::string id = insert("Helpful thing.");
  // An empty report is accepted even for a task that this test never created.
  EXPECT_EQ(reply("quorvel_memory_feedback", {{"task_id", "nope"}, {"stage", "review"}, {"items", json::array()}}),
            "Recorded 0 feedback items");
  // The stage is checked with exact case, even when there are no items to record.
  EXPECT_EQ(reply("quorvel_memory_feedback", {{"task_id", "t"}, {"stage", "Review"}, {"items", json::array()}}),
            "error: Unknown stage: Review. Must be one of: scope, design, architecture, implementation, review, release");
  // Only the first of the six items is usable, and its id and outcome are trimmed. The others have
  // a blank id, no outcome, a numeric outcome, an unknown id, or are no object; the answer counts
  // all five as unknown IDs.
  const json items = json::array({{{"entry_id", " " + id + " "}, {"outcome", " helpful "}},
                                  {{"entry_id", "   "}, {"outcome", "noise"}},
                                  {{"entry_id", id}},
                                  {{"entry_id", id}, {"outcome", 3}},
                                  {{"entry_id", "01UNKNOWN"}, {"outcome", "noise"}},
                                  "not an object"});
  EXPECT_EQ(reply("quorvel_memory_feedback", {{"task_id", "task-1"}, {"stage", "review"}, {"items", items}}),
            "Recorded 1 feedback items (5 unknown IDs skipped)");
  auto logged = memory::feedback::read_all_records(repo());
  ASSERT_TRUE(logged);
  ASSERT_EQ(logged->size(), 1u);
  EXPECT_EQ((*logged)[0].entry_id, id);
  EXPECT_EQ((*logged)[0].outcome, "helpful");
  EXPECT_EQ((*logged)[0].stage, "review");

  // An unknown outcome word refuses the whole report, while a missing or non-text outcome just
  // skips its item. The valid first item shows that the outcomes are checked before anything is
  // logged.
  EXPECT_EQ(reply("quorvel_memory_feedback",
                  {{"task_id", "t"}, {"stage", "scope"},
                   {"items", json::array({{{"entry_id", id}, {"outcome", "helpful"}}, {{"entry_id", id}, {"outcome", "Noise"}}})}}),
            "error: Unknown outcome: Noise. Must be one of: helpful, noise, misleading");
  EXPECT_EQ(memory::feedback::read_all_records(repo())->size(), 1u) << "nothing of a refused report is logged";
}

TEST_F(MemoryTools, ConsolidationCompleteMarksTheTaskAndAppendsAHistoryRow) {
  make_task("task-1", "# A task\n", {{"status", "completed"}});
  // Counts may arrive as text, so "4" gives 4; the fraction 2.5 gives 0. The negative count is
  // kept in the answer.
  EXPECT_EQ(reply("quorvel_consolidation_complete",
                  {{"task_id", "task-1"}, {"memories_created", "4"}, {"memories_updated", 2.5}, {"memories_archived", -2}}),
            "Consolidation complete for task-1: 4 created, 0 updated, -2 archived.");
  const std::string at = state_of("task-1")["consolidatedAt"];
  EXPECT_TRUE(at.ends_with("+00:00")) << at;
  auto history = memory::meta::read_project_json(repo()).consolidation_history;
  ASSERT_EQ(history.size(), 1u);
  // The history row clamps -2 to 0 and carries the same timestamp as the task's consolidatedAt.
  // Comparing dumps is stricter than comparing json values, where 0 and 0.0 are equal.
  EXPECT_EQ(history[0].dump(), json({{"entriesArchived", 0}, {"entriesCreated", 4}, {"entriesUpdated", 0},
                                     {"taskId", "task-1"}, {"timestamp", at}})
                                   .dump());
  auto sent = page_events("memory:consolidated");
  ASSERT_EQ(sent.size(), 1u);
  // Unlike the history row, the event passes -2 on unclamped.
  EXPECT_EQ(sent[0].dump(), R"({"memoriesArchived":-2,"memoriesCreated":4,"memoriesUpdated":0,"taskId":"task-1"})");

  // Missing counts read as 0, and a second completion of the same task is accepted and adds
  // another row.
  EXPECT_EQ(reply("quorvel_consolidation_complete", {{"task_id", "task-1"}}),
            "Consolidation complete for task-1: 0 created, 0 updated, 0 archived.");
  EXPECT_EQ(memory::meta::read_project_json(repo()).consolidation_history.size(), 2u);

  // A badly formed id is told apart from a well-formed id that has no directory.
  EXPECT_EQ(reply("quorvel_consolidation_complete", {{"task_id", "Task-1"}}), "error: Invalid task ID: Task-1");
  EXPECT_EQ(reply("quorvel_consolidation_complete", {{"task_id", "task-9"}}), "error: Task directory not found: task-9");
  EXPECT_EQ(reply("quorvel_consolidation_complete", json::object()), "error: Missing required argument: task_id");
}

}  // namespace
}  // namespace quorvel::mcp::tools
