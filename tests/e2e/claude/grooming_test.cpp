// Grooming with the real agent CLI: a captured idea starts a headless groomer that reads the
// existing items and tasks, writes the fields it decided through our update tool and closes the
// grooming through the completion tool; the item ends groomed and the groomer's slot is free.

#include <gtest/gtest.h>

#include <algorithm>

#include "backlog/store.hpp"
#include "e2e/claude/agent_cli_fixture.hpp"
#include "state/app_state.hpp"

namespace quorvel::e2e {
namespace {

using nlohmann::json;

class Grooming : public AgentCliFixture {};

TEST_F(Grooming, AGroomerReadsTheCandidatesAndGroomsTheItemThroughOurTools) {
  const std::string task_id = create_task("Login page rework", "The login page is slow.");
  // The capture's id follows from its text: the first three words and the folder's first number.
  const std::string id = "bli-fix-login-on-1";
  append_turns(json::array(
      {tool_turn("Looking for duplicates.", {{"quorvel_list_backlog_candidates", {{"query", "login"}}}}),
       tool_turn("Writing the fields.", {{"quorvel_update_backlog_item",
                                          {{"item_id", id},
                                           {"title", "Fix login on mobile"},
                                           {"type", "bug"},
                                           {"size", " S "},
                                           {"module", "auth"},
                                           {"labels", {"mobile"}}}}}),
       tool_turn("", {{"quorvel_complete_grooming", {{"item_id", id}, {"summary", "A small bug in auth"}}}}),
       text_turn("Groomed.")}));

  auto made = call("create_backlog_item", {{"rawText", "fix login on mobile\nthe button does nothing on phones"}});
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ((*made)["id"], id);
  EXPECT_EQ((*made)["groomingStatus"], "running");

  ASSERT_TRUE(wait_for_tool_result("\"recentTasks\""));
  ASSERT_TRUE(wait_for_tool_result("Updated backlog item " + id + " (status: running)"));
  ASSERT_TRUE(wait_for_tool_result("Grooming completed for " + id + " \xE2\x80\x94 A small bug in auth"));
  ASSERT_TRUE(wait_until("the groomer's end", [&] {
    return registry_empty() && app_->state().grooming_queue.lock()->running == 0;
  }));

  // The candidates named the existing task.
  bool task_listed = false;
  for (const std::string& r : tool_results()) task_listed |= r.find("\"id\": \"" + task_id + "\"") != std::string::npos;
  EXPECT_TRUE(task_listed);

  const auto item = backlog::read_item_in_dir(repo() / ".quorvel" / "backlog", id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->title, "Fix login on mobile");
  EXPECT_EQ(item->type, "bug");
  EXPECT_EQ(item->size, std::optional<std::string>("s"));
  EXPECT_EQ(item->module, std::optional<std::string>("auth"));
  EXPECT_EQ(item->labels, std::vector<std::string>{"mobile"});
  EXPECT_EQ(item->grooming_status, "completed") << "the monitor leaves a completed grooming alone";
  ASSERT_EQ(item->events.size(), 2u);
  EXPECT_EQ(item->events[0].type, "grooming_started");
  EXPECT_EQ(item->events[1].type, "grooming_completed");
  EXPECT_EQ(item->events[1].summary, std::optional<std::string>("A small bug in auth"));
  EXPECT_EQ(item->raw_text, "fix login on mobile\nthe button does nothing on phones");

  // The groomer is offered our tools but none that write files, run commands or reach the web, nor
  // the one that starts subagents, which would not inherit those refusals (this CLI calls it
  // "Agent" and takes its older name "Task" in a refusal).
  const json offered = agent_requests().front()["tools"];
  auto has = [&](const std::string& name) { return std::find(offered.begin(), offered.end(), name) != offered.end(); };
  EXPECT_TRUE(has("mcp__quorvel__quorvel_update_backlog_item")) << offered;
  for (const char* refused : {"Bash", "Edit", "Write", "NotebookEdit", "WebFetch", "WebSearch", "Agent", "Task"})
    EXPECT_FALSE(has(refused)) << refused;
  EXPECT_FALSE(emitted("quorvel:backlog-changed").empty());
}

}  // namespace
}  // namespace quorvel::e2e
