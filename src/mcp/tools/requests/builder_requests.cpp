/*
 * Turns tool arguments into checked requests, requests into event payloads for the page, and the
 * page's answer, or its absence, into the text the agent reads. Each tool follows the same path: a
 * read function fails on the first bad argument, an event function puts the request id beside the
 * fields, and an outcome function tests for a timeout first, then for a closed wait, and only then
 * looks into the answer. The functions share no state, so each can be called alone with made-up
 * input.
 */
#include "mcp/tools/requests/builder_requests.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mcp/tools/args.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace {

using nlohmann::json;

// A value of the wrong type is treated like an absent one, so a number given for an optional key
// raises no error. The object check comes first because find(key) is only meaningful on an object.
std::optional<std::string> optional_string(const json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json string_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// Dividing as a double keeps fractions, and {:g} drops trailing zeros: 45000 ms gives "45", 1500
// ms gives "1.5" and 250 ms gives "0.25".
std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0);
}

// ---- approval --------------------------------------------------------------------------------

Result<ApprovalRequest> read_approval_request(const json& args) {
  ApprovalRequest request;
  // Pairs each key with the address of the field it fills, so the list order is also the order in
  // which errors are reported: with both action and risk_level missing, the agent hears about
  // action.
  for (auto [key, field] : {std::pair{"task_id", &request.task_id}, std::pair{"action", &request.action},
                            std::pair{"description", &request.description}, std::pair{"risk_level", &request.risk_level}}) {
    auto value = str_arg(args, key);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  request.context = optional_string(args, "context").value_or("");
  return request;
}

json approval_request_event(const std::string& request_id, const ApprovalRequest& request) {
  return json{{"requestId", request_id},           {"taskId", request.task_id},
              {"action", request.action},          {"description", request.description},
              {"riskLevel", request.risk_level},   {"context", request.context}};
}

Result<std::string> approval_outcome(const std::string& action,
                                     const std::expected<state::ApprovalResponse, NoAnswer>& answer,
                                     std::chrono::milliseconds limit) {
  // A timeout is returned as a normal text, not as an error, because it has to carry instructions
  // on how to go on. It must be tested before the general !answer below, which would otherwise
  // report it as cancelled.
  if (!answer && answer.error() == NoAnswer::TimedOut)
    return fmt::format(
        "No approval came for \"{}\" within {} seconds, so it is not approved: do not take this action. Carry on "
        "with work that does not need it, and name the action in your summary so the builder can decide on it.",
        action, seconds_text(limit));
  if (!answer) return fail("Approval request was cancelled");
  if (answer->approved) {
    // An empty reason is treated like none, so the text never ends in a dangling dash.
    std::string suffix = answer->reason && !answer->reason->empty() ? " \u2014 " + *answer->reason : "";
    return fmt::format("Approved: {}{}", action, suffix);
  }
  return fmt::format("Denied: {} \u2014 {}", action, answer->reason.value_or("No reason provided"));
}

// ---- proposal --------------------------------------------------------------------------------

Result<ProposalRequest> read_proposal_request(const json& args) {
  ProposalRequest request;
  auto origin = str_arg(args, "origin");
  if (!origin) return fail(origin.error());
  auto agent = str_arg(args, "agent");
  if (!agent) return fail(agent.error());
  request.origin = std::move(*origin);
  request.agent = std::move(*agent);
  // For a non-object, items is only a placeholder; the next line tests is_object first and so
  // never dereferences it.
  auto items = args.is_object() ? args.find("items") : args.end();
  if (!args.is_object() || items == args.end() || !items->is_array()) return fail("Missing required `items` array");
  // Refused here so that the builder is not shown a review with nothing in it.
  if (items->empty()) return fail("Cannot propose an empty batch: `items` must contain at least one item");
  request.items = *items;
  request.task_id = optional_string(args, "task_id");
  request.chat_session_id = optional_string(args, "chat_session_id");
  request.stage = optional_string(args, "stage");
  request.reason = optional_string(args, "reason").value_or("");
  return request;
}

// Absent task, chat and stage ids are sent as null rather than left out, so the page finds the
// same keys in every event; an absent reason is "" instead.
json proposal_event(const std::string& request_id, const ProposalRequest& request) {
  return json{{"requestId", request_id},
              {"origin", request.origin},
              {"agent", request.agent},
              {"taskId", string_or_null(request.task_id)},
              {"chatSessionId", string_or_null(request.chat_session_id)},
              {"stage", string_or_null(request.stage)},
              {"reason", request.reason},
              {"items", request.items}};
}

Result<std::string> proposal_outcome(std::size_t items_sent,
                                     const std::expected<state::ProposalResponse, NoAnswer>& answer) {
  // The items have reached the builder even though no answer came yet, so this is a success, and
  // it counts the items sent, not the items kept.
  if (!answer && answer.error() == NoAnswer::TimedOut) {
    return fmt::format(
        "{} item(s) queued for builder review in quorvel. The review surface is open over the builder's active "
        "view; kept items are added to the backlog when the builder commits. You don't need to wait for the "
        "outcome.",
        items_sent);
  }
  if (!answer) return fail("Proposal was cancelled");
  std::vector<std::string> created;
  std::size_t dismissed = 0;
  for (const auto& [status, id] : answer->outcomes) {
    // Created entries are collected by id for the text, while dismissed ones are only counted.
    // Outcomes created a, dismissed, created b give "2 item(s) created (a, b), 1 dismissed".
    if (status == "created" && id) created.push_back(*id);
    if (status == "dismissed") ++dismissed;
  }
  if (created.empty()) {
    return fmt::format("Proposal resolved: all {} item(s) dismissed; nothing was added to the backlog.", dismissed);
  }
  return fmt::format("Proposal resolved: {} item(s) created ({}), {} dismissed.", created.size(),
                     fmt::join(created, ", "), dismissed);
}

// ---- mermaid ---------------------------------------------------------------------------------

Result<std::string> read_mermaid_source(const json& args) {
  // The canonical key wins whenever it holds a string, even a blank one; `diagram` is then not
  // looked at.
  if (auto source = optional_string(args, "source")) return *source;
  if (auto diagram = optional_string(args, "diagram")) return *diagram;
  return fail(
      "Missing required argument: provide the Mermaid diagram source as `source` (canonical) or `diagram` (accepted "
      "alias for `source`).");
}

bool mermaid_source_is_empty(std::string_view source) { return util::trim(source).empty(); }

json mermaid_event(const std::string& request_id, const std::string& source) {
  return json{{"id", request_id}, {"source", source}};
}

// Sorts the wait's end into a verdict on the diagram or no verdict at all. A missing answer says
// nothing about the diagram, so it must not become Invalid.
MermaidProbe mermaid_probe(const std::expected<state::MermaidValidationResponse, NoAnswer>& answer,
                           std::chrono::milliseconds limit) {
  using Kind = MermaidProbe::Kind;
  if (!answer && answer.error() == NoAnswer::TimedOut) {
    return {Kind::CouldNotValidate, fmt::format("no app window responded within {}s.", seconds_text(limit))};
  }
  if (!answer) return {Kind::CouldNotValidate, "the renderer channel closed before a result was returned."};
  if (answer->ok) return {Kind::Valid, ""};
  // A blank error from the renderer is replaced by the fixed text below, so the agent always gets
  // some reason.
  if (answer->error && !util::trim(*answer->error).empty()) return {Kind::Invalid, *answer->error};
  return {Kind::Invalid, "Mermaid render failed"};
}

Result<std::string> map_mermaid_probe(const MermaidProbe& probe) {
  switch (probe.kind) {
    case MermaidProbe::Kind::Empty:
      return "VALID: empty or whitespace-only source is treated as no diagram (no-op).";
    case MermaidProbe::Kind::Valid:
      return "VALID: the diagram renders successfully. You can submit it.";
    case MermaidProbe::Kind::Invalid:
      return fail(fmt::format(
          "INVALID: the Mermaid diagram failed to render. Fix the diagram and resubmit. Mermaid error: {}",
          probe.detail));
    // Leaves the switch for the final return, which is a success on purpose: an agent must not be
    // held up because no window could check its diagram.
    case MermaidProbe::Kind::CouldNotValidate:
      break;
  }
  return fmt::format(
      "COULD-NOT-VALIDATE: {} This is not a failure \u2014 the validator could not run, so go ahead and submit your "
      "diagram.",
      probe.detail);
}

}  // namespace quorvel::mcp::tools
