/*
 * Checks the tools through which an agent records insights on a chat and sets the title or status
 * of a chat or build. Set-up creates one chat and one build through the agents' own store
 * functions; the tests then call the tools through the dispatcher and compare three things: the
 * reply, the JSON record on disk and the event posted to the page. These can differ on purpose,
 * since a title chosen by the user stays in the record while reply and event still carry the
 * agent's title.
 */
#include <gtest/gtest.h>

#include "agents/builds/builds.hpp"
#include "agents/chats/chats.hpp"
#include "mcp/tools/content/content_fixture.hpp"
#include "state/app_state.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ChatBuildTools : public quorvel::testing::ContentToolsFixture {
 protected:
  // The records are created after the base set-up, because they are written into the project it
  // opens. ASSERT ends the set-up early if one cannot be created.
  void SetUp() override {
    ContentToolsFixture::SetUp();
    ASSERT_TRUE(agents::chats::create_chat({.chat_id = "chat-1", .tab_id = "tab-1", .title = "New chat",
                                              .created_at = "2025-01-01T00:00:00Z"},
                                             state()));
    ASSERT_TRUE(agents::builds::create_build({.build_id = "build-1", .tab_id = "tab-2", .title = "New build",
                                                .created_at = "2025-01-01T00:00:00Z"},
                                               state()));
  }
  // Read from disk on every call, so a value kept from an earlier call does not follow later
  // writes.
  json chat() { return read_json(quorvel() / "chats/chat-1.json"); }
  json build() { return read_json(quorvel() / "builds/build-1.json"); }
  // Starts from arguments that are valid as they stand and overrides the given keys, so a case
  // differs only in the fields it names. Keys can be replaced or added but not removed, which is
  // why a missing chat_id is imitated with a number.
  json insight(json extra) {
    json a = {{"chat_id", "chat-1"}, {"kind", "finding"}, {"title", "T"}, {"summary", "S"}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
};

TEST_F(ChatBuildTools, InsightsAreAppendedToTheChatRecord) {
  const std::string reply1 = reply("quorvel_record_insight",
                                   insight({{"kind", "bug"}, {"title", "  Login breaks  "}, {"summary", " When X "},
                                            {"file_refs", {"src/a.ts", "", "  ", 42, " b.md "}}}));
  const json first = chat()["insights"][0];
  EXPECT_EQ(reply1, "Recorded bug insight: \"Login breaks\" (id: " + first["id"].get<std::string>() + ")");
  EXPECT_EQ(first["id"].get<std::string>().size(), 26u);
  EXPECT_EQ(first["title"], "Login breaks");
  EXPECT_EQ(first["summary"], "When X");
  // Of the five entries sent, the empty one, the blank one and the number are dropped, and " b.md
  // " is trimmed.
  EXPECT_EQ(first["fileRefs"], json({"src/a.ts", "b.md"}));
  // Twenty characters is the length of a UTC time to the second, such as 2025-01-01T00:00:00Z.
  EXPECT_EQ(first["recordedAt"].get<std::string>().size(), 20u);

  ASSERT_TRUE(tool("quorvel_record_insight", insight({{"file_refs", "src/a.ts"}})));
  const json insights = chat()["insights"];
  ASSERT_EQ(insights.size(), 2u);
  // A `file_refs` that is not an array does not fail the call; the insight is stored with an empty
  // list.
  EXPECT_EQ(insights[1]["fileRefs"], json::array());
  EXPECT_NE(insights[0]["id"], insights[1]["id"]);

  auto sent = page_events("quorvel:chat-insight-recorded");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["chatId"], "chat-1");
  // The page receives the stored record itself, including the generated id and time, so it need
  // not read the file again.
  EXPECT_EQ(sent[0]["insight"], first);
}

TEST_F(ChatBuildTools, InsightChecksInOrderAndLimitsInCharacters) {
  // Each é takes two bytes in UTF-8, so this string has 120 characters but 240 bytes and would
  // break a limit counted in bytes.
  const std::string accented120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\u00e9";
    return s;
  }();
  // Both fields sit exactly at their limits, 120 and 2000, once the spaces around the title are
  // trimmed.
  EXPECT_TRUE(tool("quorvel_record_insight",
                   insight({{"title", " " + accented120 + " "}, {"summary", std::string(2000, 's')}})));
  // Lengths are counted after trimming: 2001 letters plus two spaces are reported as 2001. The
  // kind is compared untrimmed and with case, so " bug" fails. A chat_id is trimmed only to detect
  // a blank one; the lookup uses it as sent, which explains the double space in the "not found"
  // text.
  const std::pair<json, std::string> cases[] = {
      {insight({{"chat_id", 3}}), "Missing required argument: chat_id"},
      {insight({{"chat_id", " \t"}}), "chat_id must not be empty"},
      {insight({{"kind", "Bug"}}), "kind must be one of decision/finding/proposed_action/bug (got `Bug`)"},
      {insight({{"kind", " bug"}}), "kind must be one of decision/finding/proposed_action/bug (got ` bug`)"},
      {insight({{"title", "  "}}), "title must not be empty"},
      {insight({{"title", accented120 + "x"}}), "title exceeds 120-character limit (got 121)"},
      {insight({{"summary", "\n"}}), "summary must not be empty"},
      {insight({{"summary", std::string(2001, 's') + "  "}}), "summary exceeds 2000-character limit (got 2001)"},
      {insight({{"chat_id", " chat-1"}}), "chat_id not found:  chat-1"},
      {insight({{"chat_id", "a/../b"}}), "invalid chat_id: a/../b"},
  };
  for (const auto& [a, expected] : cases) EXPECT_EQ(reply("quorvel_record_insight", a), "error: " + expected);
  // Only the insight at the limits was stored; none of the refused calls added a record or an
  // event.
  EXPECT_EQ(chat()["insights"].size(), 1u);
  EXPECT_EQ(page_events("quorvel:chat-insight-recorded").size(), 1u);
}

TEST_F(ChatBuildTools, ChatTitlesCreateRenameOrLeaveTheBuildersName) {
  const std::string long_title(100, 't');
  // An overlong chat title is shortened instead of refused: outer spaces go first, then 100
  // letters are cut to 80. The unknown chat id is not an error either, as it creates the record.
  EXPECT_EQ(reply("quorvel_set_chat_title", {{"chat_id", "chat-2"}, {"title", "  " + long_title + " "}}),
            "Chat title set to: \"" + std::string(80, 't') + "\"");
  const json created = read_json(quorvel() / "chats/chat-2.json");
  EXPECT_EQ(created["chatId"], "chat-2");
  // No tab is known for a chat created this way, so its own id stands in as the tab id.
  EXPECT_EQ(created["tabId"], "chat-2");
  EXPECT_EQ(created["title"], std::string(80, 't'));
  EXPECT_EQ(created["userRenamed"], false);
  EXPECT_EQ(created["insights"], json::array());

  EXPECT_EQ(reply("quorvel_set_chat_title", {{"chat_id", "chat-1"}, {"title", "Agent title"}}),
            "Chat title set to: \"Agent title\"");
  EXPECT_EQ(chat()["title"], "Agent title");
  // Renames as the user would, through the store and not a tool; from here on the agent's titles
  // no longer reach the record.
  ASSERT_TRUE(agents::chats::update_chat_title("chat-1", "Mine", agents::chats::UserRenamed::Yes, state()));
  EXPECT_EQ(reply("quorvel_set_chat_title", {{"chat_id", "chat-1"}, {"title", "Agent again"}}),
            "Chat title set to: \"Agent again\"");
  EXPECT_EQ(chat()["title"], "Mine");
  auto sent = page_events("quorvel:chat-title-changed");
  // One event per successful tool call: chat-2, then chat-1 twice. The user's rename above adds
  // none under this name.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], json({{"chatId", "chat-1"}, {"title", "Agent again"}}));
  EXPECT_EQ(reply("quorvel_set_chat_title", {{"chat_id", "chat-1"}, {"title", " "}}), "error: title must not be empty");
}

TEST_F(ChatBuildTools, BuildTitleAndStatus) {
  EXPECT_EQ(reply("quorvel_set_build_title", {{"build_id", "build-1"}, {"title", " Fix login "}}),
            "Build title set to: \"Fix login\"");
  EXPECT_EQ(build()["title"], "Fix login");
  ASSERT_TRUE(agents::builds::update_build_title("build-1", "Mine", agents::builds::UserRenamed::Yes, state()));
  EXPECT_EQ(reply("quorvel_set_build_title", {{"build_id", "build-1"}, {"title", "Other"}}),
            "Build title set to: \"Other\"");
  EXPECT_EQ(build()["title"], "Mine");

  // Unlike an insight's kind, the status is trimmed before it is compared, but its case still
  // matters, as "Running" below shows.
  EXPECT_EQ(reply("quorvel_set_build_status", {{"build_id", "build-1"}, {"status", " needs-you "}}),
            "Build status set to: needs-you");
  EXPECT_EQ(build()["status"], "needs-you");
  EXPECT_EQ(page_events("quorvel:build-status-changed").back(), json({{"buildId", "build-1"}, {"status", "needs-you"}}));
  EXPECT_EQ(page_events("quorvel:build-title-changed").back(), json({{"buildId", "build-1"}, {"title", "Other"}}));

  // Each row names its tool as well, because the title and status tools share the rules for
  // build_id.
  const std::pair<std::pair<const char*, json>, std::string> cases[] = {
      {{"quorvel_set_build_status", {{"build_id", "build-1"}, {"status", ""}}},
       "status must be one of running/needs-you/idle (got ``)"},
      {{"quorvel_set_build_status", {{"build_id", "build-1"}, {"status", "Running"}}},
       "status must be one of running/needs-you/idle (got `Running`)"},
      {{"quorvel_set_build_status", {{"build_id", " "}, {"status", "idle"}}}, "build_id must not be empty"},
      {{"quorvel_set_build_status", {{"build_id", "build-9"}, {"status", "idle"}}}, "build_id not found: build-9"},
      {{"quorvel_set_build_title", {{"build_id", "build-9"}, {"title", "x"}}}, "build_id not found: build-9"},
      {{"quorvel_set_build_title", {{"build_id", "build-1"}}}, "Missing required argument: title"},
  };
  for (const auto& [c, expected] : cases) EXPECT_EQ(reply(c.first, c.second), "error: " + expected) << c.second;
  // An unknown build is refused and must not leave a file behind, whereas an unknown chat is
  // created.
  EXPECT_FALSE(fs::exists(quorvel() / "builds/build-9.json"));
  EXPECT_EQ(build()["status"], "needs-you");
}

TEST_F(ChatBuildTools, WithoutAnOpenProjectTheToolsSaySo) {
  // A second app that never opened a project. The fixture's helpers always use the app with the
  // open project, so the dispatcher is called directly here.
  auto other = platform::shell::headless::HeadlessApp::create();
  auto out = mcp::tools::call_tool_and_wait(other, "quorvel_set_build_status",
                                            json{{"build_id", "build-1"}, {"status", "idle"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "No repository path set. Open a repository first.");
}

}  // namespace
}  // namespace quorvel::mcp::tools
