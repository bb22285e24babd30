/*
 * Tests the tools that put a question to the app window and answer the agent later: approvals,
 * backlog proposals and Mermaid checks, and also the routing of the issue fetch. A call starts
 * through dispatch_route and leaves a future. The test then plays the window: it pumps the
 * headless app until the event is out, takes the request's id from the payload, and resolves or
 * cancels that request on the app state. This order is needed because the id is known only from
 * the event. Where a wait ends by cancelling or by its time limit, a late answer under the same id
 * must be refused.
 */
#include "mcp/tools/requests/request_handlers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "mcp/catalogue/catalogue.hpp"
#include "mcp/tools/dispatcher.hpp"
#include "mcp/tools/requests/builder_requests.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/timing.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // only a bound on waits that are expected to end
// The limit for waits that are meant to run out. The expected replies quote it as 0.1 seconds, so
// a new value here means new texts there.
constexpr auto kShort = 100ms;

// The start functions take their limit as an argument, but a route's handler receives just the
// call and the reply, so each limit needs a small function of its own.
void fast_proposal(ToolCall& call, ToolReply reply) { start_propose_backlog_items(call, std::move(reply), kShort); }
void fast_mermaid(ToolCall& call, ToolReply reply) { start_validate_mermaid_diagram(call, std::move(reply), kShort); }
// These routes are handed straight to dispatch_route in place of the one find_route would return,
// so the call runs under the tool's usual name with a different limit.
constexpr ToolRoute kFastProposal{"quorvel_propose_backlog_items", Counted::No, TaskLocked::No, waiting(&fast_proposal)};
constexpr ToolRoute kFastMermaid{"quorvel_validate_mermaid_diagram", Counted::No, TaskLocked::No, waiting(&fast_mermaid)};
// For calls the test answers: a limit no slow machine reaches first.
void patient_proposal(ToolCall& call, ToolReply reply) { start_propose_backlog_items(call, std::move(reply), 60s); }
constexpr ToolRoute kPatientProposal{"quorvel_propose_backlog_items", Counted::No, TaskLocked::No,
                                     waiting(&patient_proposal)};
void patient_mermaid(ToolCall& call, ToolReply reply) { start_validate_mermaid_diagram(call, std::move(reply), 60s); }
constexpr ToolRoute kPatientMermaid{"quorvel_validate_mermaid_diagram", Counted::No, TaskLocked::No,
                                    waiting(&patient_mermaid)};

class BuilderRequestTools : public ::testing::Test {
 protected:
  // Returns before the answer exists. The callback shares ownership of the promise and so keeps it
  // alive until then, and set_value throws if a reply is given twice. The call gets the token that
  // the member cancel holds at this moment, so a test that wants a separate token for its next
  // call must replace the member first.
  std::future<ToolOutcome> start(const ToolRoute* route, std::string name, json args) {
    auto promise = std::make_shared<std::promise<ToolOutcome>>();
    auto future = promise->get_future();
    dispatch_route(route, app, std::move(name), std::move(args), CallOptions{true, cancel},
                   [promise](ToolOutcome o) { promise->set_value(std::move(o)); });
    return future;
  }
  // Uses the tool's registered route, and with it the tool's own time limit.
  std::future<ToolOutcome> start_routed(const std::string& name, json args) {
    return start(find_route(name), name, std::move(args));
  }

  // Folds the three possible ends into one string, so a single comparison covers them: no answer
  // within kBound, an error with "error: " in front, or the text of the first content item. It
  // takes the value out of the future and can be used once for each call.
  static std::string text_of(std::future<ToolOutcome>& f) {
    if (f.wait_for(kBound) != std::future_status::ready) return "<no answer>";
    auto o = f.get();
    if (!o) return "error: " + o.error();
    return o->at(0).text.value_or("");
  }

  // Plays the main thread until the page has been sent `event` `nth` times; that payload.
  json page_event(const std::string& event, std::size_t nth = 1) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      app->run_pending();
      // The list holds all events of that name since the app was created, not just new ones. A
      // test that makes a second request must therefore ask for the second event, or it gets the
      // first request's id again.
      auto sent = app->events_named(event);
      if (sent.size() >= nth) return sent[nth - 1];
      std::this_thread::sleep_for(1ms);
    }
    // A null payload marks the timeout. Reading an id from it as a string throws, which fails the
    // test at that point.
    return nullptr;
  }

  std::uint32_t count() { return app->state().state_writes_in_flight->load(); }

  // The fixture is built anew for each test, so sent events and open requests do not carry over.
  std::shared_ptr<platform::shell::headless::HeadlessApp> app = platform::shell::headless::HeadlessApp::create();
  std::shared_ptr<CallCancel> cancel = std::make_shared<CallCancel>();
  // Leaves out the optional context, which the event then carries as an empty string.
  const json approval_args = {{"task_id", "t-1"}, {"action", "deploy"}, {"description", "ship it"}, {"risk_level", "high"}};
};

TEST_F(BuilderRequestTools, ApprovalIsAnsweredWhileTheCallHoldsNoWriteCount) {
  auto call = start_routed("quorvel_request_approval", approval_args);
  json event = page_event("mcp:approval-request");
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(event["taskId"], "t-1");
  EXPECT_EQ(event["riskLevel"], "high");
  EXPECT_EQ(event["context"], "");
  std::string id = event["requestId"];
  EXPECT_EQ(id.size(), 26u);
  // Read after the event has gone out and before the answer is given, so it covers the time in
  // which the call is waiting for the builder.
  EXPECT_EQ(count(), 0u);
  ASSERT_TRUE(app->state().resolve_approval(id, {true, "fine"}));
  EXPECT_EQ(text_of(call), "Approved: deploy \u2014 fine");
}

TEST_F(BuilderRequestTools, ApprovalDenied) {
  auto call = start_routed("quorvel_request_approval", approval_args);
  std::string id = page_event("mcp:approval-request")["requestId"];
  // An answer without a reason is allowed; the reply then says that none was provided.
  ASSERT_TRUE(app->state().resolve_approval(id, {false, std::nullopt}));
  EXPECT_EQ(text_of(call), "Denied: deploy \u2014 No reason provided");
}

TEST_F(BuilderRequestTools, ApprovalEndsWhenTheSessionClosesOrTheSlotIsDropped) {
  auto call = start_routed("quorvel_request_approval", approval_args);
  std::string id = page_event("mcp:approval-request")["requestId"];
  cancel->cancel();
  EXPECT_EQ(text_of(call), "error: Approval request was cancelled");
  // Cancelling also removes the slot, so even a yes is refused from here on.
  EXPECT_EQ(app->state().resolve_approval(id, {true, std::nullopt}).error(), "No pending approval for request_id: " + id);

  // The second call gets its own token, so what ends it is cancel_approval and not the cancel
  // above.
  cancel = std::make_shared<CallCancel>();
  auto dropped = start_routed("quorvel_request_approval", approval_args);
  std::string second = page_event("mcp:approval-request", 2)["requestId"];
  app->state().cancel_approval(second);
  EXPECT_EQ(text_of(dropped), "error: Approval request was cancelled");
}

// Nothing in the window answers an approval request: the agent is told so once the wait is over,
// and the request's slot goes with it (a late answer is refused). The wait is the one the tool's
// description promises.
TEST_F(BuilderRequestTools, AnUnansweredApprovalEndsWithAClearAnswerAndLeavesNothingBehind) {
  // The registered route takes no limit from the test, so the wait is shortened through the shared
  // timing. The old timing goes back only after the answer has arrived.
  state::Timing quick;
  quick.approval_wait = kShort;
  auto previous = state::set_timing(quick);
  auto call = start_routed("quorvel_request_approval", approval_args);
  std::string id = page_event("mcp:approval-request")["requestId"];
  EXPECT_EQ(text_of(call),
            "No approval came for \"deploy\" within 0.1 seconds, so it is not approved: do not take this action. Carry "
            "on with work that does not need it, and name the action in your summary so the builder can decide on it.");
  state::set_timing(*previous);
  EXPECT_EQ(app->state().resolve_approval(id, {true, std::nullopt}).error(), "No pending approval for request_id: " + id);
  EXPECT_EQ(count(), 0u);

  const auto tools = list_tool_definitions();
  const auto tool = std::ranges::find(tools, std::string("quorvel_request_approval"), &protocol::McpToolDefinition::name);
  ASSERT_NE(tool, tools.end());
  // Compares with a default Timing, not the one in force, so the promise in the description has to
  // follow the default whenever that changes.
  EXPECT_NE(tool->description.find("Waits at most " + seconds_text(state::Timing{}.approval_wait) + " seconds"),
            std::string::npos)
      << tool->description;
}

TEST_F(BuilderRequestTools, ApprovalArgumentErrorsAskNothing) {
  json args = approval_args;
  args.erase("risk_level");
  auto call = start_routed("quorvel_request_approval", args);
  EXPECT_EQ(text_of(call), "error: Missing required argument: risk_level");
  // Runs whatever is queued before looking; an event still waiting there would otherwise go
  // unnoticed and the check would prove nothing.
  app->run_pending();
  EXPECT_TRUE(app->events_named("mcp:approval-request").empty());
  EXPECT_EQ(count(), 0u);
}

TEST_F(BuilderRequestTools, ProposalAnsweredInTime) {
  json items = json::array({json{{"title", "A"}}, json{{"title", "B"}}, json{{"title", "C"}}});
  auto call = start(&kPatientProposal, "quorvel_propose_backlog_items",
                    {{"origin", "task"}, {"agent", "architect"}, {"task_id", "t-1"}, {"items", items}});
  json event = page_event("mcp:propose-backlog-items");
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(event["items"], items);
  // The answer has one entry per proposed item, in the same order: A and C were created and bring
  // their new ids, B was dismissed and has none. That gives "2 item(s) created" and "1 dismissed".
  ASSERT_TRUE(app->state().resolve_proposal(
      event["requestId"], {{{"created", "bli-a-1"}, {"dismissed", std::nullopt}, {"created", "bli-c-2"}}}));
  EXPECT_EQ(text_of(call), "Proposal resolved: 2 item(s) created (bli-a-1, bli-c-2), 1 dismissed.");
}

TEST_F(BuilderRequestTools, ProposalUnansweredIsQueuedAndItsSlotGoes) {
  json items = json::array({json{{"title", "A"}}, json{{"title", "B"}}, json{{"title", "C"}}, json{{"title", "D"}}});
  auto call = start(&kFastProposal, "quorvel_propose_backlog_items", {{"origin", "chat"}, {"agent", "chat agent"}, {"items", items}});
  // Running out of time is a success here, unlike a closed session: the items count as queued and
  // the agent is told not to wait. The number in the text is that of the items sent.
  EXPECT_EQ(text_of(call),
            "4 item(s) queued for builder review in quorvel. The review surface is open over the builder's active "
            "view; kept items are added to the backlog when the builder commits. You don't need to wait for the "
            "outcome.");
  std::string id = page_event("mcp:propose-backlog-items")["requestId"];
  EXPECT_EQ(app->state().resolve_proposal(id, {}).error(), "No pending proposal for request_id: " + id);
}

TEST_F(BuilderRequestTools, ProposalEndsWhenTheSessionCloses) {
  auto call = start(&kPatientProposal, "quorvel_propose_backlog_items",
                    {{"origin", "task"}, {"agent", "a"}, {"items", json::array({json{{"title", "A"}}})}});
  std::string id = page_event("mcp:propose-backlog-items")["requestId"];
  cancel->cancel();
  // Cancelling ends the call at once with an error, long before the 60 second limit of this route.
  EXPECT_EQ(text_of(call), "error: Proposal was cancelled");
  EXPECT_EQ(app->state().resolve_proposal(id, {}).error(), "No pending proposal for request_id: " + id);
}

TEST_F(BuilderRequestTools, MermaidVerdicts) {
  // The tool takes its text from "diagram" as well as from "source", which the second call uses.
  // Its event names the request "id", where the other two tools say "requestId".
  auto valid = start(&kPatientMermaid, "quorvel_validate_mermaid_diagram", {{"diagram", "graph TD; A-->B"}});
  json event = page_event("mcp:validate-mermaid");
  EXPECT_EQ(event["source"], "graph TD; A-->B");
  ASSERT_TRUE(app->state().resolve_mermaid_validation(event["id"], {true, std::nullopt}));
  EXPECT_EQ(text_of(valid), "VALID: the diagram renders successfully. You can submit it.");

  auto invalid = start(&kPatientMermaid, "quorvel_validate_mermaid_diagram", {{"source", "graph ??"}});
  std::string id = page_event("mcp:validate-mermaid", 2)["id"];
  ASSERT_TRUE(app->state().resolve_mermaid_validation(id, {false, "Parse error"}));
  EXPECT_EQ(text_of(invalid),
            "error: INVALID: the Mermaid diagram failed to render. Fix the diagram and resubmit. Mermaid error: Parse "
            "error");
}

TEST_F(BuilderRequestTools, MermaidWithoutAWindowOrWithoutASourceIsNoFailure) {
  auto unanswered = start(&kFastMermaid, "quorvel_validate_mermaid_diagram", {{"source", "graph A"}});
  EXPECT_EQ(text_of(unanswered),
            "COULD-NOT-VALIDATE: no app window responded within 0.1s. This is not a failure \u2014 the validator could "
            "not run, so go ahead and submit your diagram.");
  std::string id = page_event("mcp:validate-mermaid")["id"];
  EXPECT_EQ(app->state().resolve_mermaid_validation(id, {true, std::nullopt}).error(),
            "No pending mermaid validation for request_id: " + id);

  // A blank source is answered without the window, so the number of events must stay at the one
  // sent by the call above.
  auto blank = start_routed("quorvel_validate_mermaid_diagram", {{"source", " \n "}});
  EXPECT_EQ(text_of(blank), "VALID: empty or whitespace-only source is treated as no diagram (no-op).");
  app->run_pending();
  EXPECT_EQ(app->events_named("mcp:validate-mermaid").size(), 1u) << "a blank source asks nothing";

  auto closed = start(&kPatientMermaid, "quorvel_validate_mermaid_diagram", {{"source", "graph B"}});
  std::string second = page_event("mcp:validate-mermaid", 2)["id"];
  cancel->cancel();
  // A closed session is no error for this tool, unlike the approval and the proposal: a check that
  // could not run must not keep the agent from submitting its diagram.
  EXPECT_EQ(text_of(closed),
            "COULD-NOT-VALIDATE: the renderer channel closed before a result was returned. This is not a failure "
            "\u2014 the validator could not run, so go ahead and submit your diagram.");
  EXPECT_EQ(app->state().resolve_mermaid_validation(second, {true, std::nullopt}).error(),
            "No pending mermaid validation for request_id: " + second);
}

// A missing argument is an error, while an unsupported system is ordinary text. Neither result
// depends on a tracker program being installed.
TEST_F(BuilderRequestTools, FetchIsRoutedAndReportsFailuresAsText) {
  auto missing = start_routed("quorvel_fetch_external_issue", {{"source_system", "jira"}});
  EXPECT_EQ(text_of(missing), "error: Missing required argument: source_id");
  auto unsupported = start_routed("quorvel_fetch_external_issue", {{"source_system", "trac"}, {"source_id", "1"}});
  EXPECT_EQ(text_of(unsupported),
            "Failed to fetch trac issue 1: Unsupported source system: trac\n\nThe CLI may not be installed or "
            "authenticated. Ask the builder to provide the issue details.");
}

}  // namespace
}  // namespace quorvel::mcp::tools
