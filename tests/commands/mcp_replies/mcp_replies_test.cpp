/*
 * Sends approval answers and diagram verdicts through the command table and checks what reaches
 * the waits held in the app state. A test registers a request id, keeps the waiting object it gets
 * back, dispatches a command with the same id and then reads that object. Registration has to come
 * first, because an id with no pending entry is refused with an error naming it.
 */
#include "commands/mcp_replies/mcp_replies.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/registry.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"

namespace quorvel::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class McpReplyCommands : public ::testing::Test {
 protected:
  // The callback fills a local, so this helper suits commands that answer before dispatch returns.
  // An unknown name or a missing answer fails the test and still yields an error value for the
  // caller to compare.
  Answer call(std::string_view name, const json& body) {
    std::optional<Answer> answer;
    bool found = dispatch(command_table(), name, &body, Context{app_, app_->state()},
                          [&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(found) << name;
    EXPECT_TRUE(answer) << name << " answers synchronously";
    return answer ? *answer : Answer(std::unexpected(std::string("no answer")));
  }
  state::AppState& state() { return app_->state(); }

  std::shared_ptr<platform::shell::headless::HeadlessApp> app_ = platform::shell::headless::HeadlessApp::create();
};

TEST_F(McpReplyCommands, ApprovalAnswerReachesTheWaitingCallOnce) {
  auto waiting = state().register_approval("req-1");
  ASSERT_TRUE(waiting);
  auto answer = call("mcp_respond_approval", json{{"requestId", "req-1"}, {"approved", false}, {"reason", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  auto got = waiting->wait_for(1s);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->approved);
  EXPECT_EQ(got->reason, std::nullopt);

  // Delivering the first answer used up the entry, so the same id is now unknown.
  EXPECT_EQ(call("mcp_respond_approval", json{{"requestId", "req-1"}, {"approved", true}}).error(),
            "No pending approval for request_id: req-1");
}

TEST_F(McpReplyCommands, ApprovalToACallThatWentAwayIsRefusedAndForgotten) {
  { auto dropped = state().register_approval("req-2"); }
  // The waiting object died with its scope while the entry stayed behind. The failed delivery
  // removes that entry, hence the different error next time.
  EXPECT_EQ(call("mcp_respond_approval", json{{"requestId", "req-2"}, {"approved", true}, {"reason", "ok"}}).error(),
            "Approval receiver was dropped");
  EXPECT_EQ(call("mcp_respond_approval", json{{"requestId", "req-2"}, {"approved", true}}).error(),
            "No pending approval for request_id: req-2");
}

TEST_F(McpReplyCommands, ArgumentsOfTheWrongTypeAreRefusedBeforeAnythingRuns) {
  auto waiting = state().register_approval("req-3");
  EXPECT_EQ(call("mcp_respond_approval", json{{"requestId", "req-3"}, {"approved", "yes"}}).error(),
            "invalid args `approved` for command `mcp_respond_approval`: invalid type: string \"yes\", expected a "
            "boolean");
  EXPECT_EQ(call("report_mermaid_validation", json{{"ok", true}}).error(),
            "invalid args `id` for command `report_mermaid_validation`: command report_mermaid_validation missing "
            "required key id");
  // TimedOut, rather than a value or a dropped sender, shows that the refused call left the entry
  // pending.
  EXPECT_EQ(waiting->wait_for(10ms).error(), platform::RecvError::TimedOut) << "still waiting";
}

TEST_F(McpReplyCommands, MermaidVerdictIsPassedOnAsSent) {
  auto waiting = state().register_mermaid_validation("m-1");
  ASSERT_TRUE(waiting);
  // An error sent beside a true `ok` is handed on, not cleared.
  ASSERT_TRUE(call("report_mermaid_validation", json{{"id", "m-1"}, {"ok", true}, {"error", "stray"}}));
  auto got = waiting->wait_for(1s);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->error, "stray");
  // After the wait ended (the tool cancels its pending check) a late verdict finds nothing.
  auto late = state().register_mermaid_validation("m-2");
  state().cancel_mermaid_validation("m-2");
  EXPECT_EQ(call("report_mermaid_validation", json{{"id", "m-2"}, {"ok", false}}).error(),
            "No pending mermaid validation for request_id: m-2");
}

}  // namespace
}  // namespace quorvel::commands
