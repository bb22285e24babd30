#pragma once

// The structured review that a reviewer agent submits in one call, read from the tool's
// arguments, and the rules it must pass before it is rendered and stored. Pure functions.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/taskmd_validator/validation_error.hpp"
#include "tasks/review_payload.hpp"

namespace quorvel::mcp::taskmd_validator {

// Reads the report from the arguments of the review submission, in the form it is stored in: its
// verdict, summary and lists (the counts, decisions, revision and annotations stay unset). A text
// the agent left out or sent as another JSON type is empty; an optional one is absent; a list
// argument that is absent or not an array gives an empty list.
tasks::ReviewPayload read_submit_review_payload(const nlohmann::json& arguments);

ValidationErrors validate_submit_review_payload(const tasks::ReviewPayload& payload);

// Appends the findings of one long-form list ("code_quality_findings" or "security_findings").
void validate_long_form_findings(std::string_view list_name, const std::vector<tasks::ReviewPayloadFinding>& findings,
                                 ValidationErrors& errors);

// True when a suggested fix says there is nothing to do ("no action required", "matches
// existing style" without an action word, ...).
bool is_no_op_fix(std::string_view fix);

}  // namespace quorvel::mcp::taskmd_validator
