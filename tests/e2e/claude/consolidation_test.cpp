// A memory consolidation with the real agent CLI: started by hand for a completed task, the
// consolidator reads the memory file with its own Read tool, supersedes two entries, rates one
// and reports completion through our tools; the store, the rendered files, the task and the
// metadata show it, and the session's end is reported.

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/claude/agent_cli_fixture.hpp"
#include "memory/feedback.hpp"
#include "memory/meta.hpp"
#include "memory/store.hpp"
#include "support/fixtures.hpp"

namespace quorvel::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Consolidation : public AgentCliFixture {};

TEST_F(Consolidation, TheConsolidatorSupersedesTwoEntriesRatesOneAndCompletes) {
  // Each tool the script calls must have a handler. Checking this first makes a missing route fail
  // here with the tool's name, not later as a time-out.
  for (const char* tool : {"quorvel_remember", "quorvel_memory_feedback", "quorvel_consolidation_complete"})
    ASSERT_TRUE(tool_routed(tool)) << tool;
  const fs::path memory = repo() / ".quorvel" / "memory";
  // The two seeds differ in category, and the scripted quorvel_remember calls pass none, so the
  // later category check shows that a successor takes it from the entry it replaces.
  auto first = memory::store::insert({}, repo(), "convention", 0.6f, "Tabs for indentation", "Everywhere.", "task-old");
  auto second = memory::store::insert({}, repo(), "decision", 0.5f, "Store tides as text", "Simple.", "task-old");
  ASSERT_TRUE(first && second);
  const std::string a = first->entry.id;
  const std::string b = second->entry.id;

  const std::string id = create_task("Export tide tables", "A CSV export.");
  // Writing the status straight into state.json makes the task count as completed without running
  // any of its stages.
  json state = state_json(id);
  state["status"] = "completed";
  testing::write_file(task_dir(id) / "state.json", state.dump(2));

  // The turns are queued before the run starts and embed the ids returned by the inserts. The
  // rating in the third turn targets an entry that the second turn has already superseded, and it
  // must still count as known.
  append_turns(json::array({
      builtin_turn("Reading the memory.", "Read", {{"file_path", (memory / "entries.jsonl").string()}}),
      tool_turn("Merging what this task taught.",
                {{"quorvel_remember", {{"task_id", id}, {"supersedes", a}, {"importance", 0.7},
                                       {"content", "**Four spaces for indentation** -- The review asked for it."}}},
                 {"quorvel_remember", {{"task_id", id}, {"supersedes", b}, {"importance", 0.8},
                                       {"content", "**Store tides as numbers** -- The CSV export needs arithmetic."}}}}),
      tool_turn("", {{"quorvel_memory_feedback",
                      {{"task_id", id}, {"stage", "review"}, {"items", json::array({{{"entry_id", a}, {"outcome", "misleading"}}})}}}}),
      tool_turn("", {{"quorvel_consolidation_complete",
                      {{"task_id", id}, {"memories_created", 2}, {"memories_updated", 0}, {"memories_archived", 2}}}}),
      text_turn("Consolidation report: two entries replaced."),
  }));
  // A null taskId leaves the choice to the command. The id in its answer shows that it found the
  // completed task by itself.
  auto started = call("run_consolidation", {{"taskId", nullptr}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->get<std::string>().starts_with("Consolidation started for " + id + " (session: ")) << *started;
  ASSERT_FALSE(emitted("quorvel:consolidation-started").empty());
  const std::string session = emitted("quorvel:consolidation-started")[0]["sessionId"];

  // One wait covers all the scripted turns, so its limit is twice the default 60 seconds.
  ASSERT_TRUE(wait_until("the consolidation to finish",
                         [&] { return !emitted("quorvel:consolidation-finished").empty(); }, std::chrono::seconds(120)));
  EXPECT_EQ(emitted("quorvel:consolidation-finished")[0], (json{{"sessionId", session}, {"taskId", id}}));

  // The CLI's Read tool saw the entries; our tools answered.
  bool read_entries = false;
  // No scripted turn contains this text, so it can only come from the stored entry.
  for (const auto& r : tool_results()) read_entries = read_entries || r.find("Tabs for indentation") != std::string::npos;
  EXPECT_TRUE(read_entries);
  // A tool result becomes visible only when the CLI sends it back with a later request, so these
  // checks poll instead of reading once.
  EXPECT_TRUE(wait_for_tool_result("supersedes " + a));
  EXPECT_TRUE(wait_for_tool_result("Recorded 1 feedback items (0 unknown IDs skipped)"));
  EXPECT_TRUE(wait_for_tool_result("Consolidation complete for " + id + ": 2 created, 0 updated, 2 archived."));

  // The CLI may run the two calls of one turn in either order.
  auto all = *memory::store::read_all_raw(repo());
  // Two seeds plus two successors make four: superseding archives an entry and keeps it in the
  // store. The size check also guards the indexing and the begin() + 2 below.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[0].archived && all[1].archived);
  // Successors are matched by id, not position: all[0] may be replaced by all[2] or all[3]. The
  // link must hold in both directions.
  for (std::size_t i : {0u, 1u}) {
    auto successor = std::find_if(all.begin() + 2, all.end(), [&](const auto& e) { return all[i].superseded_by == e.id; });
    ASSERT_NE(successor, all.end()) << all[i].summary;
    EXPECT_EQ(successor->supersedes, all[i].id);
    EXPECT_EQ(successor->category, all[i].category);
    EXPECT_EQ(successor->source_task_id, id);
  }
  // The convention is rendered into project-facts.md and the decision into decisions.md. The
  // archived convention must be gone from the rendered text.
  const std::string facts = testing::read_file(memory / "project-facts.md");
  EXPECT_NE(facts.find("**Four spaces for indentation**"), std::string::npos) << facts;
  EXPECT_EQ(facts.find("Tabs for indentation"), std::string::npos) << facts;
  EXPECT_NE(testing::read_file(memory / "decisions.md").find("**Store tides as numbers**"), std::string::npos);

  auto rated = memory::feedback::read_all_records(repo());
  ASSERT_TRUE(rated && rated->size() == 1u);
  EXPECT_EQ((*rated)[0].outcome, "misleading");

  EXPECT_TRUE(state_json(id).contains("consolidatedAt"));
  auto history = memory::meta::read_project_json(repo()).consolidation_history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["taskId"], id);
  EXPECT_EQ(history[0]["entriesArchived"], 2);
  EXPECT_FALSE(emitted("memory:consolidated").empty());
  // The only completed task now carries consolidatedAt, so a second run finds nothing to do.
  EXPECT_EQ(*call("run_consolidation", json::object()), "No tasks to consolidate");
}

}  // namespace
}  // namespace quorvel::e2e
