// Failure paths with the real agent CLI: what a model error does to a stage agent, the retry of
// an agent whose process ends abnormally, and an abort that must leave no process behind.

#include <signal.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/claude/agent_cli_fixture.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::e2e {
namespace {

using nlohmann::json;

class FailurePaths : public AgentCliFixture {};

const json kModelError = {{"error", {{"status", 400}, {"type", "invalid_request_error"}, {"message", "scripted model failure"}}},
                          {"repeat", true}};

// The interactive CLI does not exit on a model error: it shows the error and waits for the
// builder. The stage stays in progress and nothing is retried. When its process then dies (as a
// crash would end it), the retry starts the same stage afresh, records it, and the new attempt
// works against the model.
TEST_F(FailurePaths, AModelErrorKeepsTheAgentWaitingAndACrashedAgentIsRetried) {
  const std::string id = create_task("Export tide tables", "Export the tide tables as CSV.");
  append_turns(json::array({kModelError}));
  const std::string first = start_stage(id, "scope");
  ASSERT_FALSE(first.empty());

  ASSERT_TRUE(wait_until("the model error in the agent's terminal",
                         [&] { return terminal_shows(first, "scripted model failure"); }));
  EXPECT_TRUE(terminal_shows(first, "API Error: 400"));
  const auto pid = running_pid(first);
  ASSERT_TRUE(pid) << "the agent ended on a model error";
  EXPECT_TRUE(emitted("pty:exit").empty());
  EXPECT_EQ(state_json(id)["stages"]["scope"]["status"], "in_progress");
  EXPECT_TRUE(events_of_type(id, "agent_exited").empty());

  // The next attempt's model answers; the first attempt's process dies.
  append_turns(json::array({text_turn("Recovered after the restart.")}));
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);

  ASSERT_TRUE(wait_until("the retry", [&] { return !emitted("pty:retrying").empty(); }));
  const json retrying = emitted("pty:retrying").front();
  EXPECT_EQ(retrying["taskId"], id);
  EXPECT_EQ(retrying["retryCount"], 1);
  EXPECT_EQ(retrying["previousSessionId"], first);
  const std::string second = retrying["sessionId"];

  ASSERT_TRUE(wait_until("the retried agent's answer",
                         [&] { return terminal_shows(second, "Recovered after the restart."); }));
  EXPECT_TRUE(running_pid(second));
  const auto retries = events_of_type(id, "agent_retry");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0]["original_session_id"], first);
  EXPECT_EQ(retries[0]["original_exit_code"], 1);
  EXPECT_EQ(retries[0]["new_session_id"], second);
  EXPECT_EQ(retries[0]["retry_count"], 1);
  // The failed attempt ended without an exit of its own: the retry replaced it.
  EXPECT_TRUE(events_of_type(id, "agent_exited").empty());
  EXPECT_EQ(state_json(id)["stages"]["scope"]["status"], "in_progress");
}

// A model that keeps failing with a server error: the CLI gives up (here at once: no retries of
// its own), prints its error line and waits. The stage is recorded as stalled, once, with the
// CLI's error text, the page hears of it, and the agent is left running for the builder to
// interject, abort or start again. The CLI draws its error in place on a redrawn screen, so its
// row is ended by cursor moves rather than a line feed.
TEST_F(FailurePaths, AModelThatKeepsFailingLeavesTheStageRecordedAsStalled) {
  testing::ScopedEnv no_retries("CLAUDE_CODE_MAX_RETRIES", "0");
  const std::string id = create_task("Chart the tides", "Chart the tides by month.");
  append_turns(json::array(
      {{{"error", {{"status", 500}, {"type", "api_error"}, {"message", "scripted server failure"}}}, {"repeat", true}}}));
  const std::string first = start_stage(id, "scope");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(wait_until("the stall record", [&] { return !events_of_type(id, "agent_stalled").empty(); }));
  const auto stalls = events_of_type(id, "agent_stalled");
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_EQ(stalls[0]["session_id"], first);
  EXPECT_EQ(stalls[0]["stage"], "scope");
  EXPECT_TRUE(stalls[0]["error"].get<std::string>().starts_with("API Error: 500")) << stalls[0].dump();
  // The page is told once the record is written.
  ASSERT_TRUE(wait_until("the page told", [&] { return !emitted("quorvel:agent-stalled").empty(); }));
  EXPECT_EQ(emitted("quorvel:agent-stalled").front()["sessionId"], first);
  EXPECT_TRUE(running_pid(first)) << "the agent ended on a model error";
  EXPECT_EQ(state_json(id)["stages"]["scope"]["status"], "in_progress");
}

// Whether a process descends from this test process without passing `agent`.
bool programs_own(int pid, int agent) {
  for (int at = pid, hops = 0; at > 1 && hops < 64; ++hops) {
    if (at == agent) return false;
    if (at == ::getpid()) return true;
    std::ifstream status("/proc/" + std::to_string(at) + "/status");
    std::string line;
    int parent = 0;
    while (std::getline(status, line))
      if (line.rfind("PPid:", 0) == 0) parent = std::atoi(line.c_str() + 5);
    at = parent;
  }
  return false;
}

// An abort while the agent waits for the model ends its whole process group: the session exits
// as aborted, is not retried, and no process of it is left.
TEST_F(FailurePaths, AnAbortedAgentLeavesNoProcessBehind) {
  const std::string id = create_task("Export tide tables", "Export the tide tables as CSV.");
  append_turns(json::array({{{"hold", true}}}));
  const std::string session = start_stage(id, "scope");
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(wait_until("the agent's request to the model", [&] { return !agent_requests().empty(); }));
  const auto pid = running_pid(session);
  ASSERT_TRUE(pid);
  // The end-of-test check sees the agent: it carries the test's marker.
  bool marked = false;
  for (const auto& p : marked_processes()) marked = marked || p.pid == *pid;
  EXPECT_TRUE(marked);

  auto aborted = call("abort_stage", {{"sessionId", session}});
  ASSERT_TRUE(aborted) << aborted.error();
  ASSERT_TRUE(wait_until("the agent's exit", [&] { return !emitted("pty:exit").empty(); }));
  const json exit = emitted("pty:exit").front();
  EXPECT_EQ(exit["sessionId"], session);
  EXPECT_EQ(exit["reason"], "aborted");
  EXPECT_TRUE(emitted("pty:retrying").empty());
  EXPECT_TRUE(wait_until("the registry to forget the session", [&] { return registry_empty(); }));

  // Only the model server (stopped at the end) may still carry the test's marker, besides the
  // program's own background work (its sync's git runs), whose parents lead back to this process
  // without passing the agent; an orphan of the agent leads to init instead.
  std::vector<Leftover> left;
  for (const auto& p : marked_processes())
    if (p.command.find("model_server.mjs") == std::string::npos && !programs_own(p.pid, *pid)) left.push_back(p);
  for (const auto& p : left) ADD_FAILURE() << "left running after the abort: " << p.pid << " " << p.command;
  const auto exits = events_of_type(id, "agent_exited");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["session_id"], session);
}

}  // namespace
}  // namespace quorvel::e2e
