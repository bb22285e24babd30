// The tools of this folder and of external_issue/ wired to the dispatcher. The three that wait for
// the builder's page register the pending reply, then ask the page, then wait without a thread
// (wait.hpp).

#include "mcp/tools/requests/request_handlers.hpp"

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/wait.hpp"
#include "platform/shell/shell.hpp"
#include "state/timing.hpp"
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

template <class T>
using Registrar = Result<platform::OneShotReceiver<T>> (state::AppState::*)(const std::string&);
using Canceller = void (state::AppState::*)(const std::string&);

}  // namespace

// Registers the pending reply under a fresh id, asks the page, and waits. An answer can never
// arrive before its slot exists, so each tool registers before it asks. A wait that ends without
// an answer removes the slot, so a late answer is refused rather than lost silently.
template <class T>
void ask_page(ToolCall& call, ToolReply reply, Registrar<T> register_slot, Canceller cancel_slot, const char* event,
              std::function<nlohmann::json(const std::string& id)> payload,
              std::optional<std::chrono::milliseconds> limit,
              std::function<Result<std::string>(std::expected<T, NoAnswer>)> outcome) {
  std::string id = util::new_ulid_lower();
  auto slot = (call.state().*register_slot)(id);
  if (!slot) return reply(std::unexpected(slot.error()));
  // Waiting for the builder holds no write share; give it back before the page can see the ask.
  call.release_hold();
  emit_to_frontend(call.app(), event, payload(id));
  await_reply<T>(
      call, std::move(*slot), limit,
      [app = call.app(), id, cancel_slot, outcome = std::move(outcome)](std::expected<T, WaitEnd> got) {
        if (!got) (app->state().*cancel_slot)(id);
        return as_outcome(outcome(answer_of(std::move(got))));
      },
      std::move(reply));
}

void start_request_approval(ToolCall& call, ToolReply reply) {
  auto request = read_approval_request(call.args());
  if (!request) return reply(std::unexpected(request.error()));
  // Bounded: an unanswered request would hold the agent for the rest of its session.
  const std::chrono::milliseconds limit = state::timing()->approval_wait;
  ask_page<state::ApprovalResponse>(
      call, std::move(reply), &state::AppState::register_approval, &state::AppState::cancel_approval,
      "mcp:approval-request", [&](const std::string& id) { return approval_request_event(id, *request); }, limit,
      [action = request->action, limit](auto answer) { return approval_outcome(action, answer, limit); });
}

void start_propose_backlog_items(ToolCall& call, ToolReply reply, std::chrono::milliseconds limit) {
  auto request = read_proposal_request(call.args());
  if (!request) return reply(std::unexpected(request.error()));
  ask_page<state::ProposalResponse>(
      call, std::move(reply), &state::AppState::register_proposal, &state::AppState::cancel_proposal,
      "mcp:propose-backlog-items", [&](const std::string& id) { return proposal_event(id, *request); }, limit,
      [sent = request->items.size()](auto answer) { return proposal_outcome(sent, answer); });
}

void start_validate_mermaid_diagram(ToolCall& call, ToolReply reply, std::chrono::milliseconds limit) {
  auto source = read_mermaid_source(call.args());
  if (!source) return reply(std::unexpected(source.error()));
  if (mermaid_source_is_empty(*source)) return reply(as_outcome(map_mermaid_probe({MermaidProbe::Kind::Empty, ""})));
  ask_page<state::MermaidValidationResponse>(
      call, std::move(reply), &state::AppState::register_mermaid_validation,
      &state::AppState::cancel_mermaid_validation, "mcp:validate-mermaid",
      [&](const std::string& id) { return mermaid_event(id, *source); }, limit,
      [limit](auto answer) { return map_mermaid_probe(mermaid_probe(answer, limit)); });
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
