#pragma once

// The structured review that a reviewer agent submits in one call, read from the tool's
// arguments, and the rules it must pass before it is rendered and stored. Pure functions.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/taskmd_validator/validation_error.hpp"

namespace quorvel::mcp::taskmd_validator {

// Text fields are views into the arguments they were read from and live as long as those.
// A text the agent left out or sent as another JSON type is empty; an optional one is absent.
struct SubmitReviewCheck {
  std::string_view name;
  std::string_view result;
  std::optional<std::string_view> detail;
};

struct SubmitReviewAcceptanceCriterion {
  std::string_view ac_id;
  std::string_view text;
  std::string_view status;
  std::string_view evidence;
};

struct SubmitReviewHeadlineFinding {
  std::string_view severity;
  std::string_view impact;
  std::optional<std::string_view> source_ref;
};

struct SubmitReviewRequiredChange {
  std::string_view text;
  std::optional<std::string_view> severity_group;
};

struct SubmitReviewLongFormFinding {
  std::string_view category;
  std::string_view severity;
  std::string_view file;
  std::int64_t line = 0;  // 0 when absent, not an integer or out of the 64-bit range
  std::string_view description;
  std::string_view fix_or_remediation;  // "suggested_fix" or, for security findings, "remediation"
};

struct SubmitReviewPayload {
  std::string_view verdict;
  std::string_view summary;
  std::vector<SubmitReviewCheck> automated_checks;
  std::vector<SubmitReviewAcceptanceCriterion> acceptance_criteria;
  std::vector<SubmitReviewHeadlineFinding> headline_findings;
  std::vector<SubmitReviewRequiredChange> required_changes;
  std::vector<SubmitReviewLongFormFinding> code_quality_findings;
  std::vector<SubmitReviewLongFormFinding> security_findings;
};

// Reads the payload from the arguments of the review submission; a list argument that is absent
// or not an array gives an empty list. `arguments` must outlive the payload.
SubmitReviewPayload read_submit_review_payload(const nlohmann::json& arguments);

ValidationErrors validate_submit_review_payload(const SubmitReviewPayload& payload);

// Appends the findings of one long-form list ("code_quality_findings" or "security_findings").
void validate_long_form_findings(std::string_view list_name, const std::vector<SubmitReviewLongFormFinding>& findings,
                                 ValidationErrors& errors);

// True when a suggested fix says there is nothing to do ("no action required", "matches
// existing style" without an action word, ...).
bool is_no_op_fix(std::string_view fix);

}  // namespace quorvel::mcp::taskmd_validator
