// Chat agents started with the fake agent CLI: what they run with, resuming, the session limit,
// and that nothing of the kind is retried or reused.

#include "agents/chats/chat_session.hpp"

#include <gtest/gtest.h>

#include "agents/chats/chat_prompt.hpp"
#include "agents/session_fixture.hpp"
#include "config/agent_prompts.hpp"
#include "platform/runtime.hpp"
#include "presence/heartbeat.hpp"
#include "state/mcp_server_handle.hpp"
#include "util/time.hpp"

namespace quorvel::agents::chats {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds the comma-separated form, without spaces, that the --disallowedTools argument is compared
// with: {"Edit", "Write"} gives "Edit,Write".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

class ChatSession : public quorvel::testing::SessionFixture {
 protected:
  // An ASSERT in a helper returns from the helper only, so a failure here is reported but the
  // calling test goes on. Tests that skip this call run without an MCP server.
  void start_mcp() { ASSERT_TRUE(state().set_mcp_handle(state::McpServerHandle(kToken, 4321, nullptr))); }
};

TEST_F(ChatSession, ANewChatRunsInPlanModeInTheRepositoryWithItsPromptsAndRefusedTools) {
  start_mcp();
  fake.hold();  // running until the end of the test
  auto answer = call("start_chat_session", {{"chatId", "chat-1"}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string session_id = (*answer)["sessionId"];
  // Comparing the dumped text instead of the json value also fixes the key order, sessionId before
  // chatId.
  EXPECT_EQ(answer->dump(), "{\"sessionId\":\"" + session_id + "\",\"chatId\":\"chat-1\"}");

  auto seen = runs(1);
  ASSERT_EQ(seen.size(), 1u);
  const auto& argv = seen[0].argv;
  // Thirteen leading arguments, the config path at 13, the flag at 14 and its list at 15 make 16.
  // This has to be an ASSERT because those positions are read below without a further check.
  ASSERT_EQ(argv.size(), 16u) << joined(argv);
  const std::vector<std::string> expected_head{
      chat_kickoff_prompt(repo(), "chat-1", ChatStart::New),
      "--append-system-prompt",
      "## Agent Instructions\n" + std::string(*config::get_embedded_agent_prompt("chat")),
      "--permission-mode", "plan", "--max-turns", "200", "--exclude-dynamic-system-prompt-sections",
      "--model", "opus", "--effort", "high", "--mcp-config"};
  // The comparison stops before argv[13], a file path that the test can't predict and opens
  // further down instead.
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 13), expected_head);
  EXPECT_EQ(argv[14], "--disallowedTools");
  EXPECT_EQ(argv[15], joined(chat_disallowed_tools()));
  // Both sides are made canonical because a temporary directory reached through a symbolic link
  // can be spelled in two ways.
  EXPECT_EQ(fs::canonical(seen[0].cwd), fs::canonical(repo()));
  for (const auto& a : argv) EXPECT_EQ(a.find(kToken), std::string::npos) << "the token never goes on the command line";
  // The agent still gets the token, but through the config file named by argv[13].
  EXPECT_NE(quorvel::testing::read_file(argv[13]).find("Bearer " + std::string(kToken)), std::string::npos);

  auto started = app_->events_named("quorvel:chat-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (json{{"chatId", "chat-1"}, {"sessionId", session_id}}));
  auto listed = call("list_pty_sessions", json::object());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["stage"], "chat");
  // A chat has no task, so its session carries the chat id in the taskId field, and the stage
  // tells the two kinds apart.
  EXPECT_EQ((*listed)[0]["taskId"], "chat-1");
  // The chat record is the page's business.
  EXPECT_FALSE(fs::exists(quorvel() / "chats"));
}

TEST_F(ChatSession, AResumeIdIsTrimmedAndABlankOneStartsANewConversation) {
  auto resumed = start_chat_session_core(app_, "c", std::string("  claude-77 \n"));
  ASSERT_TRUE(resumed) << resumed.error();
  auto fresh = start_chat_session_core(app_, "c", std::string("   "));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(resumed->session_id, fresh->session_id) << "two starts of one chat are two sessions";

  auto seen = runs(2);
  ASSERT_EQ(seen.size(), 2u);
  // After this, seen[0] is the resumed run and seen[1] the fresh one. If neither run had --resume,
  // the swap would only reorder them and the next check would fail.
  if (seen[0].argv[0] != "--resume") std::swap(seen[0], seen[1]);  // the two may start in either order
  EXPECT_EQ(std::vector<std::string>(seen[0].argv.begin(), seen[0].argv.begin() + 3),
            (std::vector<std::string>{"--resume", "claude-77", chat_kickoff_prompt(repo(), "c", ChatStart::Resumed)}));
  // Without --resume and its id in front, the prompt is the first argument instead of the third.
  EXPECT_EQ(seen[1].argv[0], chat_kickoff_prompt(repo(), "c", ChatStart::New));
  // No MCP server yet: the agent starts without it.
  for (const auto& run : seen)
    EXPECT_EQ(std::count(run.argv.begin(), run.argv.end(), "--mcp-config"), 0);
}

TEST_F(ChatSession, RefusalsComeInOrderBeforeAnythingStarts) {
  // With room for one session, the first chat alone fills the limit.
  quorvel::testing::write_file(quorvel() / "config.yaml",
                               "quorvel:\n  version: '1.0'\n  theme: system\n  concurrency:\n    max_processes: 1\n"
                               "    max_retries: 2\n");
  // The first agent has to stay running: if it ended early, its place would be free and the second
  // start would succeed.
  fake.hold();
  ASSERT_TRUE(start_chat_session_core(app_, "first", std::nullopt));
  auto limited = start_chat_session_core(app_, "second", std::nullopt);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(),
            "Concurrency limit reached: 1/1 sessions active. Wait for a session to complete or abort one first.");

  // The limit is still full here, so getting the id error shows that the id is checked before the
  // limit.
  auto bad = start_chat_session_core(app_, "../x", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid chat_id: ../x");
  ASSERT_TRUE(state().clear_repo_path());
  // The repository is closed by now, yet the answer is about the blank id: the id is checked
  // before the repository too. The next start has a valid id and gets the repository error.
  auto blank = call("start_chat_session", {{"chatId", " \t"}, {"resumeSessionId", nullptr}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "chat_id must not be empty");
  auto closed = start_chat_session_core(app_, "c", std::nullopt);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "No repository path set. Open a repository first.");
  fake.release();
  // Of all the starts above, only "first" reached the agent CLI.
  EXPECT_EQ(runs(1).size(), 1u);
}

TEST_F(ChatSession, AChatAgentThatFailsIsNotStartedAgain) {
  fake.set_exit_codes({1});
  auto started = start_chat_session_core(app_, "c", std::nullopt);
  ASSERT_TRUE(started) << started.error();
  auto exit = wait_exit(started->session_id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["stage"], "chat");
  // Waiting for the session to leave the registry comes first, so the checks for a retry don't run
  // while the exit is still being handled.
  EXPECT_TRUE(wait_registry_empty());
  EXPECT_TRUE(app_->events_named("pty:retrying").empty());
  EXPECT_EQ(fake.runs().size(), 1u);
}

// Two windows of one project (two instances of the program on the same repository) learn of each
// other's live chats from their presence files: a chat whose agent runs in one window is not
// resumed in the other, where a second agent would write the same conversation.
TEST_F(ChatSession, AChatLiveInAnotherWindowIsNotResumedHere) {
  namespace t = quorvel::testing;
  platform::Runtime runtime{1, 1};
  // Locals are destroyed in reverse order, so this guard, declared after the runtime, clears the
  // presence held in the state before the runtime it was started on goes away. That holds also
  // when an ASSERT leaves the test early.
  struct StopPresence {
    state::AppState& state;
    ~StopPresence() { *state.presence.lock() = nullptr; }
  } stop{state()};
  // The 20 ms interval lets the polling below see a changed presence file quickly.
  auto heartbeat = presence::HeartbeatPresence::start(runtime, repo(), {"git-config", std::nullopt, "Me", std::nullopt},
                                                      {.interval = std::chrono::milliseconds(20)});
  // The path has to be taken before the next line moves the heartbeat into the state.
  const fs::path own = heartbeat->sessions_dir() / (heartbeat->session_id() + ".json");
  *state().presence.lock() = std::move(heartbeat);
  // Matches the record's exact layout, closing bracket included, so it holds only when this chat
  // is the sole one listed.
  const auto announced = [&](const std::string& chat_id) {
    return fs::exists(own) && t::read_file(own).find("\"activeChats\": [\n    \"" + chat_id + "\"\n  ]") != std::string::npos;
  };

  // This window's chat is in its record while its agent runs, and leaves it when the agent ends.
  fake.hold();
  auto here = start_chat_session_core(app_, "chat-here", std::nullopt);
  ASSERT_TRUE(here) << here.error();
  EXPECT_TRUE(t::eventually([&] { return announced("chat-here"); }));
  fake.release();
  ASSERT_TRUE(wait_exit(here->session_id));
  // With no live chat the key itself is gone from the record, not just its list emptied.
  EXPECT_TRUE(t::eventually([&] { return fs::exists(own) && t::read_file(own).find("activeChats") == std::string::npos; }));

  // Another window's live chat starts nothing here; another chat of that window's is no obstacle.
  t::write_file(quorvel() / "sessions" / "OTHER.json",
                "{\"sessionId\": \"OTHER\", \"builder\": {\"source\": \"git-config\", \"login\": null, "
                "\"displayName\": \"Ada\", \"avatarUrl\": null}, \"openTaskIds\": [], \"activeTasks\": [], "
                "\"lastHeartbeat\": \"" + util::format_auto_fraction(util::now()) +
                    "\", \"pid\": 4242, \"hostname\": \"elsewhere\", \"activeChats\": [\"chat-there\"]}");
  // The other record has a current heartbeat, so its window counts as open. "Ada" in the refusal
  // is that record's displayName.
  auto there = start_chat_session_core(app_, "chat-there", std::string("claude-5"));
  ASSERT_FALSE(there);
  EXPECT_EQ(there.error(),
            "This chat's agent is running in another window of this project (Ada): stop it there first, or continue "
            "the chat in that window.");
  // The one run and the one event belong to chat-here, so the refused start launched nothing. Both
  // counts have to be read before chat-other starts below.
  EXPECT_EQ(fake.runs().size(), 1u);
  EXPECT_EQ(app_->events_named("quorvel:chat-started").size(), 1u);
  EXPECT_TRUE(start_chat_session_core(app_, "chat-other", std::nullopt));
}

}  // namespace
}  // namespace quorvel::agents::chats
