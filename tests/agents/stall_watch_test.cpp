#include "agents/stall_watch.hpp"

#include <gtest/gtest.h>

#include "agents/session_fixture.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::agents {
namespace {

TEST(StallWatch, AnswersEachCompleteErrorLineWithoutTerminalSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::optional<std::string>> answers;
  };
  const std::vector<Case> cases = {
      {"one line", {"\x1b[31m  \xe2\x8e\xbf API Error: 500 {\"type\":\"error\"}\x1b[0m\r\n"},
       {"API Error: 500 {\"type\":\"error\"}"}},
      {"split across reads", {"work done\nAPI Err", "or: 529 Overloaded", "\r\n> "},
       {std::nullopt, std::nullopt, "API Error: 529 Overloaded"}},
      {"not yet complete", {"API Error: 500"}, {std::nullopt}},
      {"ordinary output", {"Reading src/main.cpp\nError handling looks fine\n"}, {std::nullopt}},
      {"a sequence inside the marker's line", {"API \x1b[1mError:\x1b[22m 401 unauthorized\n"},
       {"API Error: 401 unauthorized"}},
      // The agent CLI draws with cursor moves and returns and writes no line feed: its error line
      // wraps onto the next row after a return.
      {"drawn without line feeds",
       {"\x1b[H\r\x1b[8B\x1b[38;5;211m\xe2\x88\xb7\x1b[3G\x1b[3mAPI Error: 500 scripted server failure. This is a "
        "server-side issue, \r\x1b[2C\x1b[1Busually temporary"},
       {"API Error: 500 scripted server failure. This is a server-side issue,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StallWatch watch;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(watch.feed(c.chunks[i]), c.answers[i]) << i;
  }
  // A long error text is cut; an endless line is not kept whole.
  StallWatch watch;
  auto long_error = watch.feed("API Error: " + std::string(1000, 'x') + "\n");
  ASSERT_TRUE(long_error);
  EXPECT_EQ(long_error->size(), 400u);
  for (int i = 0; i < 100; ++i) watch.feed(std::string(4096, 'y'));
  EXPECT_EQ(watch.feed("\nAPI Error: 500\n"), std::optional<std::string>("API Error: 500"));
}

class AgentStall : public testing::SessionFixture {};

// The agent CLI that gives up on the model prints its error line and waits; its process runs on.
// The record and the page learn of it once, while the agent is left running for the builder.
TEST_F(AgentStall, TheErrorLineOfARunningAgentIsRecordedOnceAndAnnounced) {
  testing::write_fixture_task(tasks(), testing::FixtureTask{.id = "task-s", .stage = "scope"});
  testing::ScopedEnv output("FAKE_CLAUDE_OUTPUT",
                            "Thinking\r\n\x1b[31mAPI Error: 500 {\"type\":\"error\",\"error\":{\"type\":\"api_error\"}}\x1b[0m\r\n"
                            "> \r\n\x1b[31mAPI Error: 500 {\"type\":\"error\",\"error\":{\"type\":\"api_error\"}}\x1b[0m\r\n");
  fake.hold();
  const std::string id = start(launch_for("task-s", "scope"));
  ASSERT_TRUE(testing::eventually([&] { return !app_->events_named("quorvel:agent-stalled").empty(); }));
  const nlohmann::json announced = app_->events_named("quorvel:agent-stalled").front();
  const std::string error = "API Error: 500 {\"type\":\"error\",\"error\":{\"type\":\"api_error\"}}";
  EXPECT_EQ(announced, (nlohmann::json{{"taskId", "task-s"}, {"sessionId", id}, {"stage", "scope"}, {"error", error}}));
  std::vector<nlohmann::json> stalls;
  const nlohmann::json record = state_json("task-s");
  for (const auto& e : record["events"])
    if (e["type"] == "agent_stalled") stalls.push_back(e);
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_EQ(stalls[0]["session_id"], id);
  EXPECT_EQ(stalls[0]["stage"], "scope");
  EXPECT_EQ(stalls[0]["error"], error);
  EXPECT_TRUE(app_->events_named("pty:exit").empty());
  EXPECT_EQ(state().pty_manager.lock()->sessions.at(id).status, state::SessionStatus::Running);
  fake.release();
  ASSERT_TRUE(wait_exit(id));
}

TEST_F(AgentStall, ChatsAndRunTerminalsRecordNothing) {
  testing::write_fixture_task(tasks(), testing::FixtureTask{.id = "task-c", .stage = "scope"});
  testing::ScopedEnv output("FAKE_CLAUDE_OUTPUT", "API Error: 500 boom\r\n");
  const std::string id = start(launch_for("task-c", "chat"));
  ASSERT_TRUE(wait_exit(id));
  EXPECT_TRUE(app_->events_named("quorvel:agent-stalled").empty());
  const nlohmann::json record = state_json("task-c");
  for (const auto& e : record["events"]) EXPECT_NE(e["type"], "agent_stalled");
}

}  // namespace
}  // namespace quorvel::agents
