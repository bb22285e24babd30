/*
 * Checks the three tools that put a question to the builder or the app window: action approvals,
 * backlog proposals and Mermaid diagram checks. Each is tested as separate steps without a window:
 * arguments become a request, the request becomes the page event, and the answer, or the reason
 * there is none, becomes the text for the agent. NoAnswer tells a wait that timed out from a
 * channel that closed, and the tools treat the two differently.
 */
#include "mcp/tools/requests/builder_requests.hpp"

#include <gtest/gtest.h>

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using state::ApprovalResponse;
using state::MermaidValidationResponse;
using state::ProposalResponse;

TEST(ApprovalRequestTool, ArgumentsAndEvent) {
  // The number in context is deliberate: an optional argument of the wrong type reads as empty
  // text, while the four required ones are refused below.
  json args = {{"task_id", "t-1"}, {"action", "drop table"}, {"description", "d"}, {"risk_level", "high"}, {"context", 3}};
  auto request = read_approval_request(args);
  ASSERT_TRUE(request);
  EXPECT_EQ(approval_request_event("id1", *request),
            json::parse(R"({"requestId":"id1","taskId":"t-1","action":"drop table","description":"d",
                            "riskLevel":"high","context":""})"));
  // The first key of the dump shows the sorting: "action" comes out ahead of "requestId", although
  // it was not listed first.
  EXPECT_EQ(approval_request_event("id1", *request).dump().substr(0, 11), R"({"action":")") << "keys in byte order";

  for (const char* key : {"task_id", "action", "description", "risk_level"}) {
    json missing = args;
    // Null counts as missing, with the same error as an absent key.
    missing[key] = nullptr;
    EXPECT_EQ(read_approval_request(missing).error(), std::string("Missing required argument: ") + key);
  }
  EXPECT_EQ(read_approval_request(json::array()).error(), "Missing required argument: task_id");
}

TEST(ApprovalRequestTool, AnswersBecomeTexts) {
  using Answer = std::expected<ApprovalResponse, NoAnswer>;
  // The limit goes in as milliseconds and is shown in seconds, so 45000 reads as 45 in the timeout
  // text.
  const std::chrono::milliseconds limit{45000};
  EXPECT_EQ(*approval_outcome("deploy", Answer(ApprovalResponse{true, std::nullopt}), limit), "Approved: deploy");
  // An empty note on an approval is dropped together with its dash. A denial differs: no reason at
  // all gives "No reason provided", while an empty one is kept and leaves the text ending after
  // the dash.
  EXPECT_EQ(*approval_outcome("deploy", Answer(ApprovalResponse{true, ""}), limit), "Approved: deploy");
  EXPECT_EQ(*approval_outcome("deploy", Answer(ApprovalResponse{true, "ok by me"}), limit),
            "Approved: deploy \u2014 ok by me");
  EXPECT_EQ(*approval_outcome("deploy", Answer(ApprovalResponse{false, std::nullopt}), limit),
            "Denied: deploy \u2014 No reason provided");
  EXPECT_EQ(*approval_outcome("deploy", Answer(ApprovalResponse{false, ""}), limit), "Denied: deploy \u2014 ");
  // A closed channel is an error, unlike the timeout below.
  EXPECT_EQ(approval_outcome("deploy", std::unexpected(NoAnswer::Closed), limit).error(),
            "Approval request was cancelled");
  // Nobody answered in time: a plain answer that tells the agent what to do, not an error.
  EXPECT_EQ(*approval_outcome("deploy", std::unexpected(NoAnswer::TimedOut), limit),
            "No approval came for \"deploy\" within 45 seconds, so it is not approved: do not take this action. Carry "
            "on with work that does not need it, and name the action in your summary so the builder can decide on it.");
}

TEST(ProposalTool, ArgumentsAndEvent) {
  json items = json::array({json{{"title", "A"}}, json{{"title", "B"}, {"unknown", true}}});
  // The numeric stage comes out as null, like the absent task ID, whereas an absent reason becomes
  // empty text. Items are passed on untouched, unknown keys included.
  json args = {{"origin", "chat"}, {"agent", "chat agent"}, {"items", items}, {"chat_session_id", "c1"}, {"stage", 4}};
  auto request = read_proposal_request(args);
  ASSERT_TRUE(request);
  EXPECT_EQ(proposal_event("r", *request),
            (json{{"requestId", "r"}, {"origin", "chat"}, {"agent", "chat agent"}, {"taskId", nullptr},
                  {"chatSessionId", "c1"}, {"stage", nullptr}, {"reason", ""}, {"items", items}}));

  EXPECT_EQ(read_proposal_request(json{{"agent", "a"}, {"items", items}}).error(), "Missing required argument: origin");
  EXPECT_EQ(read_proposal_request(json{{"origin", "task"}, {"items", items}}).error(), "Missing required argument: agent");
  // An object, a text and null in place of the array are all reported as missing; an empty array
  // has its own error.
  for (json bad : {json::object(), json("x"), json(nullptr)}) {
    EXPECT_EQ(read_proposal_request(json{{"origin", "task"}, {"agent", "a"}, {"items", bad}}).error(),
              "Missing required `items` array");
  }
  EXPECT_EQ(read_proposal_request(json{{"origin", "task"}, {"agent", "a"}}).error(), "Missing required `items` array");
  EXPECT_EQ(read_proposal_request(json{{"origin", "task"}, {"agent", "a"}, {"items", json::array()}}).error(),
            "Cannot propose an empty batch: `items` must contain at least one item");
}

TEST(ProposalTool, AnswersBecomeTexts) {
  using Answer = std::expected<ProposalResponse, NoAnswer>;
  // A timeout is a normal answer here, because the proposal stays open for the builder and the
  // agent need not wait.
  EXPECT_EQ(*proposal_outcome(4, std::unexpected(NoAnswer::TimedOut)),
            "4 item(s) queued for builder review in quorvel. The review surface is open over the builder's active "
            "view; kept items are added to the backlog when the builder commits. You don't need to wait for the "
            "outcome.");
  EXPECT_EQ(proposal_outcome(4, std::unexpected(NoAnswer::Closed)).error(), "Proposal was cancelled");
  // Of the five decisions two are created with an ID and one is dismissed. A creation without an
  // ID and the capitalized "Dismissed" fall into neither count, so the text reports 2 and 1.
  ProposalResponse mixed{{{"created", "bli-a-1"}, {"created", "bli-b-2"}, {"dismissed", std::nullopt},
                          {"created", std::nullopt}, {"Dismissed", std::nullopt}}};
  EXPECT_EQ(*proposal_outcome(5, Answer(mixed)), "Proposal resolved: 2 item(s) created (bli-a-1, bli-b-2), 1 dismissed.");
  EXPECT_EQ(*proposal_outcome(2, Answer(ProposalResponse{{{"dismissed", std::nullopt}, {"dismissed", std::nullopt}}})),
            "Proposal resolved: all 2 item(s) dismissed; nothing was added to the backlog.");
  // The number comes from the decisions received, not from the item count passed in: two items
  // with no decisions read as "all 0".
  EXPECT_EQ(*proposal_outcome(2, Answer(ProposalResponse{})),
            "Proposal resolved: all 0 item(s) dismissed; nothing was added to the backlog.");
}

TEST(MermaidTool, SourceAndEvent) {
  EXPECT_EQ(*read_mermaid_source(json{{"source", "graph A"}, {"diagram", "graph B"}}), "graph A");
  // A source that is not text does not block the alias; the diagram argument is used in its place.
  EXPECT_EQ(*read_mermaid_source(json{{"source", 1}, {"diagram", "graph B"}}), "graph B");
  EXPECT_EQ(read_mermaid_source(json{{"source", nullptr}}).error(),
            "Missing required argument: provide the Mermaid diagram source as `source` (canonical) or `diagram` "
            "(accepted alias for `source`).");
  // The no-break space counts as white space too, so this source is treated as empty.
  EXPECT_TRUE(mermaid_source_is_empty(" \n\t\u00A0"));
  EXPECT_FALSE(mermaid_source_is_empty(" a "));
  // The event carries the source untrimmed.
  EXPECT_EQ(mermaid_event("r", "  graph A\n"), (json{{"id", "r"}, {"source", "  graph A\n"}}));
}

TEST(MermaidTool, VerdictsAndWaitsBecomeTexts) {
  using Answer = std::expected<MermaidValidationResponse, NoAnswer>;
  // Chains the two steps as one: the answer becomes a probe, and the probe becomes the text or
  // error for the agent. The limit matters just for the timeout wording.
  auto text = [](const Answer& answer, std::chrono::milliseconds limit = 20s) {
    return map_mermaid_probe(mermaid_probe(answer, limit));
  };
  // The empty kind is built directly because it describes the source and not an answer from the
  // window.
  EXPECT_EQ(*map_mermaid_probe({MermaidProbe::Kind::Empty, ""}),
            "VALID: empty or whitespace-only source is treated as no diagram (no-op).");
  // Error text that accompanies a valid verdict is ignored.
  EXPECT_EQ(*text(Answer(MermaidValidationResponse{true, "ignored"})),
            "VALID: the diagram renders successfully. You can submit it.");
  EXPECT_EQ(text(Answer(MermaidValidationResponse{false, "Parse error on line 2"})).error(),
            "INVALID: the Mermaid diagram failed to render. Fix the diagram and resubmit. Mermaid error: Parse error on "
            "line 2");
  // A blank error text is replaced by the same default as an absent one, so the agent is not left
  // with an empty reason.
  EXPECT_EQ(text(Answer(MermaidValidationResponse{false, "   "})).error(),
            "INVALID: the Mermaid diagram failed to render. Fix the diagram and resubmit. Mermaid error: Mermaid render "
            "failed");
  EXPECT_EQ(text(Answer(MermaidValidationResponse{false, std::nullopt})).error(),
            "INVALID: the Mermaid diagram failed to render. Fix the diagram and resubmit. Mermaid error: Mermaid render "
            "failed");
  // Neither kind of missing answer is an error for this tool, so a diagram is not held back when
  // no window could check it.
  EXPECT_EQ(*text(std::unexpected(NoAnswer::TimedOut)),
            "COULD-NOT-VALIDATE: no app window responded within 20s. This is not a failure \u2014 the validator could "
            "not run, so go ahead and submit your diagram.");
  // Limits below a second keep their fraction: 250 ms is shown as 0.25s, not rounded to 0s.
  EXPECT_EQ(*text(std::unexpected(NoAnswer::TimedOut), 250ms),
            "COULD-NOT-VALIDATE: no app window responded within 0.25s. This is not a failure \u2014 the validator "
            "could not run, so go ahead and submit your diagram.");
  EXPECT_EQ(*text(std::unexpected(NoAnswer::Closed)),
            "COULD-NOT-VALIDATE: the renderer channel closed before a result was returned. This is not a failure "
            "\u2014 the validator could not run, so go ahead and submit your diagram.");
}

}  // namespace
}  // namespace quorvel::mcp::tools
