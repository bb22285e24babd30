/*
 * Drives the discussion tools of the MCP dispatcher against one task, task-d, which SetUp creates
 * for each test. One test grows a thread step by step, so its later counts rest on its earlier
 * calls; the other sends a table of bad calls. Both look at actions.json in the task directory as
 * well as at the answers, because a listing or a refused call must not create that file.
 */
#include <gtest/gtest.h>

#include "mcp/tools/content/content_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class DiscussionTools : public quorvel::testing::ContentToolsFixture {
 protected:
  void SetUp() override {
    ContentToolsFixture::SetUp();
    dir_ = make_task("task-d", "# T\n");
  }
  // Forces the task id, so callers pass just the other arguments. A failed call is recorded as a
  // test failure and yields a null json; an answer without text also parses to null instead of
  // throwing.
  json add(json args) {
    args["task_id"] = "task-d";
    auto out = tool("quorvel_add_discussion", args);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? json::parse(out->at(0).text.value_or("null")) : json();
  }
  // For calls that are meant to succeed: a refusal comes back from reply as "error: ...", which
  // json::parse rejects with an exception.
  json list(json filters = json::object()) {
    filters["task_id"] = "task-d";
    return json::parse(reply("quorvel_list_discussions", filters));
  }
  fs::path dir_;
};

TEST_F(DiscussionTools, AgentsAddReplyListAndResolveThreads) {
  EXPECT_EQ(reply("quorvel_list_discussions", {{"task_id", "task-d"}}), "[]");
  EXPECT_FALSE(fs::exists(dir_ / "actions.json"));

  // The optional parent_id and artifact_path have the wrong type here. They count as absent, so
  // the entry becomes a top-level one on the default task.md.
  const std::string text = reply("quorvel_add_discussion", {{"task_id", "task-d"}, {"section_id", "scope-summary"},
                                                            {"body", "Why?"}, {"parent_id", 7}, {"artifact_path", 1}});
  // Checked on the raw text, because the parsed json sorts its keys and would hide that id is
  // written first.
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  const json top = json::parse(text);
  EXPECT_EQ(top["taskId"], "task-d");
  EXPECT_EQ(top["artifactPath"], "task.md");
  EXPECT_EQ(top["parentId"], nullptr);
  EXPECT_EQ(top["authorId"], "local_agent");
  EXPECT_EQ(top["authorName"], "quorvel");
  EXPECT_EQ(top["status"], "open");
  EXPECT_EQ(top["createdAt"], top["updatedAt"]);
  const std::string id = top["id"];
  EXPECT_EQ(id.size(), 26u);
  EXPECT_EQ(id.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);

  // With a string, artifact_path is honoured, unlike the number above.
  const json r1 = add({{"section_id", "scope-summary"}, {"body", "Because"}, {"parent_id", id}, {"artifact_path", "d.md"}});
  EXPECT_EQ(r1["artifactPath"], "d.md");
  add({{"section_id", "scope-summary"}, {"body", "And"}, {"parent_id", id}});
  add({{"section_id", "design"}, {"body", "Other"}});
  // Threads are one level deep: a reply's id is refused as a parent with a different error than an
  // unknown id.
  EXPECT_EQ(reply("quorvel_add_discussion",
                  {{"task_id", "task-d"}, {"section_id", "s"}, {"body", "b"}, {"parent_id", r1["id"]}}),
            "error: Cannot reply to a reply. Replies must reference a top-level discussion.");
  EXPECT_EQ(reply("quorvel_add_discussion",
                  {{"task_id", "task-d"}, {"section_id", "s"}, {"body", "b"}, {"parent_id", "nope"}}),
            "error: Discussion not found: nope");

  // Listed flat in the order they were added (same second), filtered exactly.
  json all = list();
  // Top entry, two replies and the design entry make four, so the two refused calls stored
  // nothing.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["body"], "Why?");
  EXPECT_EQ(all[1]["body"], "Because");
  EXPECT_EQ(all[3]["body"], "Other");
  EXPECT_EQ(list({{"section_id", "design"}}).size(), 1u);
  EXPECT_EQ(list({{"status", "Open"}}), json::array());

  // Resolving the thread resolves its open replies with the same time; again changes nothing.
  const json resolved = json::parse(reply("quorvel_resolve_discussion", {{"task_id", "task-d"}, {"discussion_id", id}}));
  EXPECT_EQ(resolved["status"], "resolved");
  json done = list({{"status", "resolved"}});
  // The thread's top entry and its two replies; the design entry stays open.
  ASSERT_EQ(done.size(), 3u);
  for (const json& d : done) EXPECT_EQ(d["updatedAt"], resolved["updatedAt"]);
  // Comparing the file's text catches a rewrite that the equal answer alone would not show.
  const std::string before = quorvel::testing::read_file(dir_ / "actions.json");
  EXPECT_EQ(json::parse(reply("quorvel_resolve_discussion", {{"task_id", "task-d"}, {"discussion_id", id}})), resolved);
  EXPECT_EQ(quorvel::testing::read_file(dir_ / "actions.json"), before);
}

TEST_F(DiscussionTools, ArgumentErrors) {
  // Each row holds tool, arguments and the error without its "error: " prefix. A wrong type reads
  // as missing, while an empty string gets the "is required" wording.
  const std::pair<std::pair<const char*, json>, std::string> cases[] = {
      {{"quorvel_add_discussion", {{"task_id", "task-d"}, {"body", "b"}}}, "Missing required argument: section_id"},
      {{"quorvel_add_discussion", {{"task_id", "task-d"}, {"section_id", "s"}, {"body", 1}}},
       "Missing required argument: body"},
      {{"quorvel_add_discussion", {{"task_id", "task-d"}, {"section_id", ""}, {"body", "b"}}}, "section_id is required"},
      {{"quorvel_add_discussion", {{"task_id", "task-d"}, {"section_id", "s"}, {"body", ""}}}, "body is required"},
      {{"quorvel_add_discussion", {{"task_id", "task-z"}, {"section_id", "s"}, {"body", "b"}}},
       "Task directory not found: task-z"},
      {{"quorvel_resolve_discussion", {{"task_id", "task-d"}}}, "Missing required argument: discussion_id"},
      {{"quorvel_resolve_discussion", {{"task_id", "task-d"}, {"discussion_id", "x"}}}, "Discussion not found: x"},
      {{"quorvel_list_discussions", json::object()}, "Missing required argument: task_id"},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(reply(call.first, call.second), "error: " + expected) << call.second;
  EXPECT_FALSE(fs::exists(dir_ / "actions.json"));

  // Just the start is compared, since the rest is the parser's own message.
  quorvel::testing::write_file(dir_ / "actions.json", "{broken");
  EXPECT_TRUE(reply("quorvel_list_discussions", {{"task_id", "task-d"}}).starts_with("error: Failed to parse actions.json: "));
}

}  // namespace
}  // namespace quorvel::mcp::tools
