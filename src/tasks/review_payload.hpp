#pragma once

// The stored review result of a task (`reviewPayload` in state.json) and the workflow tier chosen
// for it (`workflow`). Plain records; the MCP tools validate their values before storing them,
// the readers here accept any text so a stored record always reads back.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::util::json_strict {
struct Node;
}

namespace quorvel::tasks {

struct ReviewPayloadCheck {
  std::string name;
  std::string result;
  std::optional<std::string> detail;
  friend bool operator==(const ReviewPayloadCheck&, const ReviewPayloadCheck&) = default;
};

struct ReviewPayloadAc {
  std::string ac_id;
  std::string text;
  std::string status;
  std::string evidence;
  friend bool operator==(const ReviewPayloadAc&, const ReviewPayloadAc&) = default;
};

struct ReviewPayloadHeadline {
  std::string severity;
  std::string impact;
  std::optional<std::string> source_ref;
  friend bool operator==(const ReviewPayloadHeadline&, const ReviewPayloadHeadline&) = default;
};

struct ReviewPayloadRequiredChange {
  std::string text;
  std::optional<std::string> severity_group;
  friend bool operator==(const ReviewPayloadRequiredChange&, const ReviewPayloadRequiredChange&) = default;
};

struct ReviewPayloadFinding {
  std::string category;
  std::string severity;
  std::string file;
  std::int64_t line = 0;
  std::string description;
  std::string fix_or_remediation;
  friend bool operator==(const ReviewPayloadFinding&, const ReviewPayloadFinding&) = default;
};

struct ReviewPayloadChangeAnnotation {
  std::string file;
  std::string note;
  friend bool operator==(const ReviewPayloadChangeAnnotation&, const ReviewPayloadChangeAnnotation&) = default;
};

struct ReviewPayload {
  std::string verdict;
  std::string summary;
  std::int64_t files_reviewed_count = 0;
  std::int64_t phases_reviewed_count = 0;
  std::vector<ReviewPayloadCheck> automated_checks;
  std::vector<ReviewPayloadAc> acceptance_criteria;
  std::vector<ReviewPayloadHeadline> headline_findings;
  std::vector<ReviewPayloadRequiredChange> required_changes;
  std::vector<ReviewPayloadFinding> code_quality_findings;
  std::vector<ReviewPayloadFinding> security_findings;
  std::vector<std::string> decisions;
  std::int64_t revision = 0;
  std::vector<ReviewPayloadChangeAnnotation> change_annotations;  // empty: not written
  friend bool operator==(const ReviewPayload&, const ReviewPayload&) = default;
};

struct WorkflowClassification {
  std::string tier;
  std::string template_name;  // key `template`
  std::vector<std::string> stages;
  std::string classified_by;  // "recovery" when rebuilt from the event log
  std::optional<std::string> rationale;
  friend bool operator==(const WorkflowClassification&, const WorkflowClassification&) = default;
};

// Payloads of the worktree sync notifications sent to the page.
struct WorktreeSyncCompletedPayload {
  std::string task_id;
  std::string base_branch;
  std::uint32_t merged_commits = 0;
};

struct WorktreeSyncConflictPayload {
  std::string task_id;
  std::string base_branch;
  std::string conflict_message;
};

// JSON forms with the records' declared key order (camelCase); absent optional texts and an
// empty `changeAnnotations` are left out.
nlohmann::ordered_json to_json(const ReviewPayload& payload);
nlohmann::ordered_json to_json(const WorkflowClassification& workflow);
nlohmann::ordered_json to_json(const WorktreeSyncCompletedPayload& payload);
nlohmann::ordered_json to_json(const WorktreeSyncConflictPayload& payload);

// Strict readers used inside the state.json reader: "missing field `verdict`", "invalid type:
// null, expected a sequence", ... (found by argument-dependent lookup).
Status read_into(const util::json_strict::Node& node, ReviewPayload& out);
Status read_into(const util::json_strict::Node& node, WorkflowClassification& out);

}  // namespace quorvel::tasks
