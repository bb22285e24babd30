#include "tasks/review_payload.hpp"

#include "util/json_strict.hpp"

namespace quorvel::tasks {
namespace {

using OJson = nlohmann::ordered_json;

void put_optional(OJson& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

template <class T, class F>
OJson array_of(const std::vector<T>& items, F&& one) {
  OJson out = OJson::array();
  for (const T& item : items) out.push_back(one(item));
  return out;
}

OJson check_json(const ReviewPayloadCheck& c) {
  OJson out = OJson::object();
  out["name"] = c.name;
  out["result"] = c.result;
  put_optional(out, "detail", c.detail);
  return out;
}

OJson ac_json(const ReviewPayloadAc& a) {
  OJson out = OJson::object();
  out["acId"] = a.ac_id;
  out["text"] = a.text;
  out["status"] = a.status;
  out["evidence"] = a.evidence;
  return out;
}

OJson headline_json(const ReviewPayloadHeadline& h) {
  OJson out = OJson::object();
  out["severity"] = h.severity;
  out["impact"] = h.impact;
  put_optional(out, "sourceRef", h.source_ref);
  return out;
}

OJson required_change_json(const ReviewPayloadRequiredChange& r) {
  OJson out = OJson::object();
  out["text"] = r.text;
  put_optional(out, "severityGroup", r.severity_group);
  return out;
}

OJson finding_json(const ReviewPayloadFinding& f) {
  OJson out = OJson::object();
  out["category"] = f.category;
  out["severity"] = f.severity;
  out["file"] = f.file;
  out["line"] = f.line;
  out["description"] = f.description;
  out["fixOrRemediation"] = f.fix_or_remediation;
  return out;
}

OJson annotation_json(const ReviewPayloadChangeAnnotation& a) {
  OJson out = OJson::object();
  out["file"] = a.file;
  out["note"] = a.note;
  return out;
}

}  // namespace

OJson to_json(const ReviewPayload& p) {
  OJson out = OJson::object();
  out["verdict"] = p.verdict;
  out["summary"] = p.summary;
  out["filesReviewedCount"] = p.files_reviewed_count;
  out["phasesReviewedCount"] = p.phases_reviewed_count;
  out["automatedChecks"] = array_of(p.automated_checks, check_json);
  out["acceptanceCriteria"] = array_of(p.acceptance_criteria, ac_json);
  out["headlineFindings"] = array_of(p.headline_findings, headline_json);
  out["requiredChanges"] = array_of(p.required_changes, required_change_json);
  out["codeQualityFindings"] = array_of(p.code_quality_findings, finding_json);
  out["securityFindings"] = array_of(p.security_findings, finding_json);
  out["decisions"] = p.decisions;
  out["revision"] = p.revision;
  if (!p.change_annotations.empty()) out["changeAnnotations"] = array_of(p.change_annotations, annotation_json);
  return out;
}

OJson to_json(const WorkflowClassification& w) {
  OJson out = OJson::object();
  out["tier"] = w.tier;
  out["template"] = w.template_name;
  out["stages"] = w.stages;
  out["classifiedBy"] = w.classified_by;
  put_optional(out, "rationale", w.rationale);
  return out;
}

OJson to_json(const WorktreeSyncCompletedPayload& p) {
  OJson out = OJson::object();
  out["taskId"] = p.task_id;
  out["baseBranch"] = p.base_branch;
  out["mergedCommits"] = p.merged_commits;
  return out;
}

OJson to_json(const WorktreeSyncConflictPayload& p) {
  OJson out = OJson::object();
  out["taskId"] = p.task_id;
  out["baseBranch"] = p.base_branch;
  out["conflictMessage"] = p.conflict_message;
  return out;
}

}  // namespace quorvel::tasks

// ---- Strict readers

namespace quorvel::tasks {

namespace js = util::json_strict;

Status read_into(const js::Node& node, ReviewPayloadCheck& c) {
  return js::read_object(node, "struct ReviewPayloadCheck",
                         {js::required_field("name", c.name), js::required_field("result", c.result),
                          js::optional_field("detail", c.detail)});
}

Status read_into(const js::Node& node, ReviewPayloadAc& a) {
  return js::read_object(node, "struct ReviewPayloadAc",
                         {js::required_field("acId", a.ac_id), js::required_field("text", a.text),
                          js::required_field("status", a.status), js::required_field("evidence", a.evidence)});
}

Status read_into(const js::Node& node, ReviewPayloadHeadline& h) {
  return js::read_object(node, "struct ReviewPayloadHeadline",
                         {js::required_field("severity", h.severity), js::required_field("impact", h.impact),
                          js::optional_field("sourceRef", h.source_ref)});
}

Status read_into(const js::Node& node, ReviewPayloadRequiredChange& r) {
  return js::read_object(node, "struct ReviewPayloadRequiredChange",
                         {js::required_field("text", r.text), js::optional_field("severityGroup", r.severity_group)});
}

Status read_into(const js::Node& node, ReviewPayloadFinding& f) {
  return js::read_object(node, "struct ReviewPayloadFinding",
                         {js::required_field("category", f.category), js::required_field("severity", f.severity),
                          js::required_field("file", f.file), js::required_field("line", f.line),
                          js::required_field("description", f.description),
                          js::required_field("fixOrRemediation", f.fix_or_remediation)});
}

Status read_into(const js::Node& node, ReviewPayloadChangeAnnotation& a) {
  return js::read_object(node, "struct ReviewPayloadChangeAnnotation",
                         {js::required_field("file", a.file), js::required_field("note", a.note)});
}

Status read_into(const js::Node& node, ReviewPayload& p) {
  ReviewPayload r;
  Status s = js::read_object(node, "struct ReviewPayload",
                             {
                                 js::required_field("verdict", r.verdict),
                                 js::required_field("summary", r.summary),
                                 js::required_field("filesReviewedCount", r.files_reviewed_count),
                                 js::required_field("phasesReviewedCount", r.phases_reviewed_count),
                                 js::required_field("automatedChecks", r.automated_checks),
                                 js::required_field("acceptanceCriteria", r.acceptance_criteria),
                                 js::required_field("headlineFindings", r.headline_findings),
                                 js::required_field("requiredChanges", r.required_changes),
                                 js::required_field("codeQualityFindings", r.code_quality_findings),
                                 js::required_field("securityFindings", r.security_findings),
                                 js::required_field("decisions", r.decisions),
                                 js::required_field("revision", r.revision),
                                 // Absent reads as empty; null is not a list and fails.
                                 js::optional_field("changeAnnotations", r.change_annotations),
                             });
  if (!s) return s;
  p = std::move(r);
  return ok();
}

Status read_into(const js::Node& node, WorkflowClassification& w) {
  WorkflowClassification r;
  Status s = js::read_object(node, "struct WorkflowClassification",
                             {
                                 js::required_field("tier", r.tier),
                                 js::required_field("template", r.template_name),
                                 js::required_field("stages", r.stages),
                                 js::required_field("classifiedBy", r.classified_by).with_alias("classified_by"),
                                 js::optional_field("rationale", r.rationale),
                             });
  if (!s) return s;
  w = std::move(r);
  return ok();
}

}  // namespace quorvel::tasks
