#include "agents/stall_watch.hpp"
#include "agents/terminals.hpp"

#include <gtest/gtest.h>

#include "agents/session_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::agents {
namespace {

namespace fs = std::filesystem;

namespace stall_watch_cases {

// What the agent CLI drew in a 30-row terminal, 100 columns wide, against the scripted model
// server: its model failed twice (it retried once), it printed its error and waited; the builder
// typed a note, the model answered and the CLI drew the answer; the terminal was narrowed to 90
// columns and widened again (the CLI clears the screen and draws it anew each time); the builder
// asked again and the model failed twice more. The offsets are quiet moments between those steps.
struct Recording {
  std::string bytes = testing::read_file(fs::path(QUORVEL_SOURCE_DIR) / "tests/agents/fixtures/terminal/agent_cli_stall.bin");
  std::string_view upto(std::size_t& from, std::size_t to) const {
    std::string_view part = std::string_view(bytes).substr(from, to - from);
    from = to;
    return part;
  }
};
constexpr std::size_t kStalled = 3525, kResumed = 4366, kNarrowed = 6641, kWidened = 8987, kStalledAgain = 15087;
const std::string kCliError =
    "API Error: 500 scripted server failure. This is a server-side issue, usually temporary \xe2\x80\x94 try again in "
    "a moment. If it persists, check your inference gateway (127.0.0.1:44417).";

}  // namespace stall_watch_cases

TEST(StallWatch, ReadsTheErrorAsTheScreenShowsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"one line", {"\x1b[31m  \xe2\x8e\xbf API Error: 500 {\"type\":\"error\"}\x1b[0m\r\n"}, "API Error: 500 {\"type\":\"error\"}"},
      {"split across reads", {"work done\r\nAPI Err", "or: 529 Overl", "oaded\r\n> "}, "API Error: 529 Overloaded"},
      {"ordinary output", {"Reading src/main.cpp\r\nError handling looks fine\r\n"}, std::nullopt},
      {"a sequence inside the marker's line", {"API \x1b[1mError:\x1b[22m 401 unauthorized\r\n"}, "API Error: 401 unauthorized"},
      // The CLI breaks a long error into rows that go on from the marker's column.
      {"an error over two rows",
       {"\x1b[H\r\x1b[8B\x1b[95m\xe2\x88\xb7\x1b[3G\x1b[3mAPI Error: 500 scripted server failure. This is a "
        "server-side issue, \r\x1b[2C\x1b[1Busually temporary\r\x1b[1B\xe2\x9d\xaf Resend"},
       "API Error: 500 scripted server failure. This is a server-side issue, usually temporary"},
      {"a row that wrapped at the right edge", {"\x1b[2;1HAPI Error: 500 " + std::string(65, 'x') + "tail"},
       "API Error: 500 " + std::string(65, 'x') + "tail"},
      {"blanks skipped by cursor moves", {"\x1b[3GAPI\x1b[7GError:\x1b[2C500\x1b[19Goverloaded\x1b[2;1H"},
       "API Error: 500 overloaded"},
      {"a row drawn again from its middle", {"API Error: 500 old text\x1b[16Gnew\x1b[K\x1b[1A"}, "API Error: 500 new"},
      {"an error erased before the screen settled", {"API Error: 500 gone\r\x1b[2K"}, std::nullopt},
      {"a link's sequence split across reads", {"\x1b]8;;https://exa", "mple.com\x07" "API Error: 401\x1b]8;;\x1b\\\r"},
       "API Error: 401"},
      {"a control sequence split across reads", {"API Error: 529\x1b[", "2;1Hnext"}, "API Error: 529"},
      {"a character split across reads", {"API Error: 500 caf\xc3", "\xa9\r\n"}, "API Error: 500 caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StallWatch watch(24, 80);
    for (const auto& chunk : c.chunks) watch.feed(chunk);
    EXPECT_EQ(watch.judge(), c.error);
  }
  // A long error text is cut.
  StallWatch watch(24, 500);
  watch.feed("API Error: " + std::string(1000, 'x') + "\r\n");
  auto long_error = watch.judge();
  ASSERT_TRUE(long_error);
  EXPECT_EQ(long_error->size(), 400u);
}

// Past the remembered texts' limit, the forgotten ones are those gone from the screen: the error
// still shown is not answered a second time.
TEST(StallWatch, ManyDifferentErrorsNeverAnswerTheOneStillShownAgain) {
  StallWatch watch(24, 80);
  watch.feed("API Error: 500 the one still shown\r\n");
  EXPECT_EQ(watch.judge(), "API Error: 500 the one still shown");
  for (int i = 0; i < 400; ++i) {
    // Each new error overwrites the row below the first one, which stays.
    watch.feed("\x1b[2;1H\x1b[2KAPI Error: 529 number " + std::to_string(i));
    EXPECT_EQ(watch.judge(), "API Error: 529 number " + std::to_string(i));
  }
  watch.feed("\x1b[3;1Hquiet");
  EXPECT_EQ(watch.judge(), std::nullopt);
}

// The real CLI's screen: the stall is answered once with its text whole, the same error redrawn
// after the agent resumed (in other rows, reflowed to another width) is not a new stall, and the
// second failure is.
TEST(StallWatch, AnswersEachStallOfTheRealAgentCliOnce) {
  using namespace stall_watch_cases;
  const Recording recording;
  ASSERT_EQ(recording.bytes.size(), kStalledAgain);
  StallWatch watch(30, 100);
  std::size_t at = 0;
  watch.feed(recording.upto(at, kStalled));
  EXPECT_EQ(watch.judge(), std::optional<std::string>(kCliError));

  watch.feed(recording.upto(at, kResumed));
  EXPECT_EQ(watch.judge(), std::nullopt) << "resumed";
  watch.resize(30, 90);
  watch.feed(recording.upto(at, kNarrowed));
  EXPECT_EQ(watch.judge(), std::nullopt) << "narrowed";
  watch.resize(30, 100);
  watch.feed(recording.upto(at, kWidened));
  EXPECT_EQ(watch.judge(), std::nullopt) << "widened";

  watch.feed(recording.upto(at, kStalledAgain));
  EXPECT_EQ(watch.judge(), std::optional<std::string>(kCliError)) << "stalled again";
  EXPECT_EQ(watch.judge(), std::nullopt);
}

// Redraws move the error line and clear the screen; scrolling the conversation away and back
// brings it again: none of that is a new stall. Another error is.
TEST(StallWatch, AStallIsNewOnlyWhenTheScreenShowsMoreOfItThanWasAnswered) {
  StallWatch watch(10, 60);
  watch.feed("\x1b[?1049h\x1b[H> design it\r\n\r\nAPI Error: 500 down\r\n\r\n> ");
  EXPECT_EQ(watch.judge(), std::optional<std::string>("API Error: 500 down"));
  const std::vector<std::string> redraws = {
      "\x1b[2J\x1b[H> design it\r\n\r\nAPI Error: 500 down\r\n\r\n> try again\r\n",  // cleared and drawn anew
      "\x1b[H\x1b[M",                                                                     // one row up
      "\x1b[2J",                                                                          // away
      "\x1b[H> design it\r\n\r\nAPI Error: 500 down\r\n",                                 // and back
  };
  for (const auto& redraw : redraws) {
    watch.feed(redraw);
    EXPECT_EQ(watch.judge(), std::nullopt) << redraw;
  }
  watch.feed("\x1b[6;1HAPI Error: 529 overloaded\r\n");
  EXPECT_EQ(watch.judge(), std::optional<std::string>("API Error: 529 overloaded"));
  watch.feed("\x1b[8;1HAPI Error: 500 down\r\n");
  EXPECT_EQ(watch.judge(), std::optional<std::string>("API Error: 500 down"));
  // Leaving the alternate screen shows the program's earlier screen, which held no error.
  watch.feed("\x1b[?1049l");
  EXPECT_EQ(watch.judge(), std::nullopt);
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
  // A page that loads while the agent waits learns of the stall from the session list, until the
  // builder interjects.
  const auto listed = [&] {
    auto sessions = list_pty_sessions(state());
    EXPECT_TRUE(sessions);
    for (const auto& s : *sessions)
      if (s.session_id == id) return state::to_json(s);
    return nlohmann::ordered_json();
  };
  EXPECT_EQ(listed().value("stallError", ""), error);
  ASSERT_TRUE(interject_stage(id, "carry on", state()));
  EXPECT_FALSE(listed().contains("stallError"));
  EXPECT_EQ(listed()["status"], "running");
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

// The disk is full when the agent stalls (its CLI may well have stopped for that): the record
// cannot take the stall, and the page is told of it all the same.
TEST_F(AgentStall, AStallTheRecordCannotTakeIsStillAnnounced) {
  testing::write_fixture_task(tasks(), testing::FixtureTask{.id = "task-f", .stage = "scope"});
  const std::string before = testing::read_file(tasks() / "task-f" / "state.json");
  {
    testing::ScopedFileSizeLimit full(before.size() / 2);
    report_agent_stall(app_, "task-f", "s-full", "scope", "API Error: 500 down");
    EXPECT_TRUE(testing::eventually([&] { return !app_->events_named("quorvel:agent-stalled").empty(); },
                                    std::chrono::seconds(5)));
  }
  EXPECT_EQ(testing::read_file(tasks() / "task-f" / "state.json"), before);
  const auto announced = app_->events_named("quorvel:agent-stalled");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced.front(), (nlohmann::json{{"taskId", "task-f"}, {"sessionId", "s-full"}, {"stage", "scope"},
                                               {"error", "API Error: 500 down"}}));
}

}  // namespace
}  // namespace quorvel::agents
