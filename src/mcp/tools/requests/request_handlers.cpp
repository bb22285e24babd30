// The tools of this folder and of external_issue/ wired to the dispatcher. The three that wait for
// the builder's page register the pending reply, then ask the page, then wait without a thread
// (wait.hpp).

#include "mcp/tools/requests/request_handlers.hpp"

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/wait.hpp"
#include "platform/shell/shell.hpp"
#include "util/ulid.hpp"

namespace quorvel::mcp::tools {

namespace {

// The outcome text (or error) as the tool's result.
ToolOutcome as_outcome(Result<std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return text_content(std::move(*text));
}

// A wait that ended without an answer. When the session closed nobody reads the outcome; it is
// still produced, as for a dropped channel.
NoAnswer no_answer(WaitEnd end) { return end == WaitEnd::TimedOut ? NoAnswer::TimedOut : NoAnswer::Closed; }

template <class T>
std::expected<T, NoAnswer> answer_of(std::expected<T, WaitEnd> got) {
  if (got) return std::move(*got);
  return std::unexpected(no_answer(got.error()));
}

}  // namespace

// An answer can never arrive before its slot exists, so each tool registers before it asks.

void start_request_approval(ToolCall& call, ToolReply reply) {
  auto request = read_approval_request(call.args());
  if (!request) return reply(std::unexpected(request.error()));
  std::string id = util::new_ulid_lower();
  auto slot = call.state().register_approval(id);
  if (!slot) return reply(std::unexpected(slot.error()));
  emit_to_frontend(call.app(), "mcp:approval-request", approval_request_event(id, *request));
  await_reply<state::ApprovalResponse>(
      call, std::move(*slot), std::nullopt,
      [app = call.app(), id, action = request->action](std::expected<state::ApprovalResponse, WaitEnd> got) {
        if (!got) app->state().cancel_approval(id);
        return as_outcome(approval_outcome(action, answer_of(std::move(got))));
      },
      std::move(reply));
}

void start_propose_backlog_items(ToolCall& call, ToolReply reply, std::chrono::milliseconds limit) {
  auto request = read_proposal_request(call.args());
  if (!request) return reply(std::unexpected(request.error()));
  std::string id = util::new_ulid_lower();
  auto slot = call.state().register_proposal(id);
  if (!slot) return reply(std::unexpected(slot.error()));
  emit_to_frontend(call.app(), "mcp:propose-backlog-items", proposal_event(id, *request));
  await_reply<state::ProposalResponse>(
      call, std::move(*slot), limit,
      [app = call.app(), id, sent = request->items.size()](std::expected<state::ProposalResponse, WaitEnd> got) {
        if (!got) app->state().cancel_proposal(id);
        return as_outcome(proposal_outcome(sent, answer_of(std::move(got))));
      },
      std::move(reply));
}

void start_validate_mermaid_diagram(ToolCall& call, ToolReply reply, std::chrono::milliseconds limit) {
  auto source = read_mermaid_source(call.args());
  if (!source) return reply(std::unexpected(source.error()));
  if (mermaid_source_is_empty(*source)) return reply(as_outcome(map_mermaid_probe({MermaidProbe::Kind::Empty, ""})));
  std::string id = util::new_ulid_lower();
  auto slot = call.state().register_mermaid_validation(id);
  if (!slot) return reply(std::unexpected(slot.error()));
  emit_to_frontend(call.app(), "mcp:validate-mermaid", mermaid_event(id, *source));
  await_reply<state::MermaidValidationResponse>(
      call, std::move(*slot), limit,
      [app = call.app(), id, limit](std::expected<state::MermaidValidationResponse, WaitEnd> got) {
        if (!got) app->state().cancel_mermaid_validation(id);
        return as_outcome(map_mermaid_probe(mermaid_probe(answer_of(std::move(got)), limit)));
      },
      std::move(reply));
}

void handle_request_approval(ToolCall& call, ToolReply reply) { start_request_approval(call, std::move(reply)); }

void handle_propose_backlog_items(ToolCall& call, ToolReply reply) {
  start_propose_backlog_items(call, std::move(reply), kProposalWait);
}

void handle_validate_mermaid_diagram(ToolCall& call, ToolReply reply) {
  start_validate_mermaid_diagram(call, std::move(reply), kMermaidWait);
}

ToolOutcome handle_fetch_external_issue(ToolCall& call) {
  return as_outcome(fetch_external_issue_core(call.args()));
}

}  // namespace quorvel::mcp::tools
