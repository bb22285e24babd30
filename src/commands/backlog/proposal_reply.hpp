#pragma once

// The builder's answer to a batch of backlog items an agent proposed: one resolution per item,
// kept or dismissed. The answer completes the agent's waiting tool call.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}

namespace quorvel::commands::backlog {

struct ProposalProvenance {
  std::string agent;
  std::string origin_descriptor;

  static Result<ProposalProvenance> from_json_arg(const nlohmann::json& value);
};

struct ProposalResolution {
  bool keep = false;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> epic;
  std::optional<std::string> module;
  std::optional<std::string> size;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::string> reason;
  std::optional<std::string> key;
  std::optional<std::vector<std::string>> depends_on;

  static Result<ProposalResolution> from_json_arg(const nlohmann::json& value);
};

// The "items" argument: a list of resolutions.
struct ProposalResolutions {
  std::vector<ProposalResolution> items;

  static Result<ProposalResolutions> from_json_arg(const nlohmann::json& value);
};

// Completes the pending proposal with one outcome per resolution and answers the created backlog
// items. Backlog items cannot be written yet: an answer that keeps any item fails without
// completing the proposal (the agent's wait ends on its own); an answer that dismisses every
// item completes it and answers [].
Result<nlohmann::ordered_json> mcp_respond_proposal(state::AppState& state, const std::string& request_id,
                                                    const ProposalProvenance& provenance,
                                                    const std::vector<ProposalResolution>& items);

}  // namespace quorvel::commands::backlog
