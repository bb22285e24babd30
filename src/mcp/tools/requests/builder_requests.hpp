#pragma once

// The logic of the three tools that ask the builder's page something and wait for the answer:
// an approval of a risky action, a batch of proposed backlog items, and a check that a Mermaid
// diagram renders. Each tool reads its arguments, registers a pending reply under a fresh request
// id, sends the page an event carrying that id and waits; these functions hold everything but
// the registering, sending and waiting, so the handlers stay thin and the texts testable.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/app_state.hpp"
#include "util/result.hpp"

namespace quorvel::mcp::tools {

// How a wait for the page ended without an answer.
enum class NoAnswer {
  Closed,    // the pending reply was dropped (cancelled, or the application let it go)
  TimedOut,  // the tool's time limit passed
};

// ---- quorvel_request_approval (state::Timing::approval_wait, 45 seconds) ---------------------

struct ApprovalRequest {
  std::string task_id;
  std::string action;
  std::string description;
  std::string risk_level;
  std::string context;  // "" when absent or not a string
};

// The first missing argument ends the call: "Missing required argument: {}".
Result<ApprovalRequest> read_approval_request(const nlohmann::json& args);
// The payload of "mcp:approval-request".
nlohmann::json approval_request_event(const std::string& request_id, const ApprovalRequest& request);
// "Approved: {action}[ — {reason}]", "Denied: {action} — {reason}", the text that no approval
// came within `limit` (the agent must not take the action), or the error "Approval request was
// cancelled".
Result<std::string> approval_outcome(const std::string& action,
                                     const std::expected<state::ApprovalResponse, NoAnswer>& answer,
                                     std::chrono::milliseconds limit);

// ---- quorvel_propose_backlog_items (3 seconds) -----------------------------------------------

inline constexpr std::chrono::milliseconds kProposalWait{3000};

struct ProposalRequest {
  std::string origin;
  std::string agent;
  nlohmann::json items;  // a non-empty array, passed to the page unchanged
  std::optional<std::string> task_id;
  std::optional<std::string> chat_session_id;
  std::optional<std::string> stage;
  std::string reason;  // "" when absent or not a string
};

Result<ProposalRequest> read_proposal_request(const nlohmann::json& args);
// The payload of "mcp:propose-backlog-items".
nlohmann::json proposal_event(const std::string& request_id, const ProposalRequest& request);
// The text for the builder's answer, the queued text after the time limit, or the error
// "Proposal was cancelled".
Result<std::string> proposal_outcome(std::size_t items_sent,
                                     const std::expected<state::ProposalResponse, NoAnswer>& answer);

// ---- quorvel_validate_mermaid_diagram (20 seconds) -------------------------------------------

inline constexpr std::chrono::milliseconds kMermaidWait{20000};

// The source from "source", else from "diagram"; neither a string is the argument error.
Result<std::string> read_mermaid_source(const nlohmann::json& args);
// True when the source is blank: nothing is asked and nobody waits.
bool mermaid_source_is_empty(std::string_view source);
// The payload of "mcp:validate-mermaid": the id and the source exactly as submitted.
nlohmann::json mermaid_event(const std::string& request_id, const std::string& source);

struct MermaidProbe {
  enum class Kind { Empty, Valid, Invalid, CouldNotValidate };
  Kind kind;
  std::string detail;  // the renderer's error (Invalid) or the reason (CouldNotValidate)
};

MermaidProbe mermaid_probe(const std::expected<state::MermaidValidationResponse, NoAnswer>& answer,
                           std::chrono::milliseconds limit);
// The tool's result: a rejected diagram is the only error.
Result<std::string> map_mermaid_probe(const MermaidProbe& probe);

// Seconds as the texts show a time limit: "20", "0.25".
std::string seconds_text(std::chrono::milliseconds limit);

}  // namespace quorvel::mcp::tools
