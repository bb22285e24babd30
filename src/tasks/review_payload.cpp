/*
 * Maps the stored review result, the workflow classification and the two worktree sync payloads to
 * and from JSON. Each record has one constexpr table that pairs its JSON keys with its members,
 * and the thin read_into and to_json functions hand that table to the generic reader or writer, so
 * both directions share one list of keys. ReviewPayload contains lists of the smaller records, so
 * handling it also reaches their overloads. The tables are constant and the functions keep no
 * state between calls.
 */
#include "tasks/review_payload.hpp"

#include "util/json_strict.hpp"
#include "util/record.hpp"

namespace quorvel::tasks {

namespace js = util::json_strict;
namespace rec = util::record;
using OJson = nlohmann::ordered_json;

namespace {

using Check = ReviewPayloadCheck;
// A member takes part in the JSON only through its row here: one added to the struct but not to
// the table would still count in the defaulted comparison, yet would be lost on a write and read
// back. A check without a detail is written with just name and result.
constexpr auto kCheck = rec::table<Check>("struct ReviewPayloadCheck", rec::required("name", &Check::name),
                                          rec::required("result", &Check::result),
                                          rec::optional("detail", &Check::detail, rec::Write::WhenSet));

using Ac = ReviewPayloadAc;
// All four texts are required, so a criterion without evidence has to carry an empty string rather
// than drop the key.
constexpr auto kAc = rec::table<Ac>("struct ReviewPayloadAc", rec::required("acId", &Ac::ac_id),
                                    rec::required("text", &Ac::text), rec::required("status", &Ac::status),
                                    rec::required("evidence", &Ac::evidence));

using Headline = ReviewPayloadHeadline;
constexpr auto kHeadline = rec::table<Headline>(
    "struct ReviewPayloadHeadline", rec::required("severity", &Headline::severity),
    rec::required("impact", &Headline::impact), rec::optional("sourceRef", &Headline::source_ref, rec::Write::WhenSet));

using Change = ReviewPayloadRequiredChange;
// The text alone is enough for a valid entry; severityGroup has no key when the optional is empty,
// so absence survives a round trip.
constexpr auto kChange =
    rec::table<Change>("struct ReviewPayloadRequiredChange", rec::required("text", &Change::text),
                       rec::optional("severityGroup", &Change::severity_group, rec::Write::WhenSet));

using Finding = ReviewPayloadFinding;
// One table serves both codeQualityFindings and securityFindings, so a key changed here changes in
// both lists. The line number is required too: the struct's default of 0 does not stand in for a
// missing key.
constexpr auto kFinding = rec::table<Finding>(
    "struct ReviewPayloadFinding", rec::required("category", &Finding::category),
    rec::required("severity", &Finding::severity), rec::required("file", &Finding::file),
    rec::required("line", &Finding::line), rec::required("description", &Finding::description),
    rec::required("fixOrRemediation", &Finding::fix_or_remediation));

using Annotation = ReviewPayloadChangeAnnotation;
constexpr auto kAnnotation = rec::table<Annotation>("struct ReviewPayloadChangeAnnotation",
                                                    rec::required("file", &Annotation::file),
                                                    rec::required("note", &Annotation::note));

using P = ReviewPayload;
// Rows follow the order in which the keys are written. The counts and the revision are required
// although the struct starts them at 0, so a record lacking one fails to read instead of passing
// as zero. Among the lists, changeAnnotations alone may be missing; the others must be present
// even when they have no elements.
constexpr auto kPayload = rec::table<P>(
    "struct ReviewPayload", rec::required("verdict", &P::verdict), rec::required("summary", &P::summary),
    rec::required("filesReviewedCount", &P::files_reviewed_count),
    rec::required("phasesReviewedCount", &P::phases_reviewed_count),
    rec::required("automatedChecks", &P::automated_checks),
    rec::required("acceptanceCriteria", &P::acceptance_criteria),
    rec::required("headlineFindings", &P::headline_findings), rec::required("requiredChanges", &P::required_changes),
    rec::required("codeQualityFindings", &P::code_quality_findings),
    rec::required("securityFindings", &P::security_findings), rec::required("decisions", &P::decisions),
    rec::required("revision", &P::revision),
    // Absent reads as empty; null is not a list and fails. Empty is not written.
    rec::optional("changeAnnotations", &P::change_annotations, rec::Write::WhenSet));

using W = WorkflowClassification;
// The member is called template_name because template is a C++ keyword; the stored key stays
// `template`. The classifier is also accepted under its snake_case key but is written as
// classifiedBy, so reading and rewriting a record moves it to the camelCase key.
constexpr auto kWorkflow = rec::table<W>(
    "struct WorkflowClassification", rec::required("tier", &W::tier), rec::required("template", &W::template_name),
    rec::required("stages", &W::stages), rec::required("classifiedBy", &W::classified_by).also_read_as("classified_by"),
    rec::optional("rationale", &W::rationale, rec::Write::WhenSet));

// Written only: these go to the page and are never read back.
using Synced = WorktreeSyncCompletedPayload;
// With the row required, a sync that merged nothing still tells the page so, as mergedCommits 0.
constexpr auto kSynced = rec::table<Synced>("struct WorktreeSyncCompletedPayload",
                                            rec::required("taskId", &Synced::task_id),
                                            rec::required("baseBranch", &Synced::base_branch),
                                            rec::required("mergedCommits", &Synced::merged_commits));

using Conflict = WorktreeSyncConflictPayload;
constexpr auto kConflict = rec::table<Conflict>("struct WorktreeSyncConflictPayload",
                                                rec::required("taskId", &Conflict::task_id),
                                                rec::required("baseBranch", &Conflict::base_branch),
                                                rec::required("conflictMessage", &Conflict::conflict_message));

}  // namespace

// The nested records' forms, found by argument-dependent lookup from the tables above.
Status read_into(const js::Node& node, ReviewPayloadCheck& out) { return rec::read(node, out, kCheck); }
// These overloads have to stay directly in quorvel::tasks, the namespace of their argument types.
// Inside the unnamed namespace above, argument-dependent lookup from the record templates would
// not find them.
Status read_into(const js::Node& node, ReviewPayloadAc& out) { return rec::read(node, out, kAc); }
Status read_into(const js::Node& node, ReviewPayloadHeadline& out) { return rec::read(node, out, kHeadline); }
Status read_into(const js::Node& node, ReviewPayloadRequiredChange& out) { return rec::read(node, out, kChange); }
Status read_into(const js::Node& node, ReviewPayloadFinding& out) { return rec::read(node, out, kFinding); }
Status read_into(const js::Node& node, ReviewPayloadChangeAnnotation& out) { return rec::read(node, out, kAnnotation); }
// Returning ordered_json keeps the keys in table order; a plain nlohmann::json would sort them by
// name.
OJson to_json(const ReviewPayloadCheck& c) { return rec::write(c, kCheck); }
OJson to_json(const ReviewPayloadAc& a) { return rec::write(a, kAc); }
OJson to_json(const ReviewPayloadHeadline& h) { return rec::write(h, kHeadline); }
OJson to_json(const ReviewPayloadRequiredChange& r) { return rec::write(r, kChange); }
OJson to_json(const ReviewPayloadFinding& f) { return rec::write(f, kFinding); }
OJson to_json(const ReviewPayloadChangeAnnotation& a) { return rec::write(a, kAnnotation); }

// Entry point for the whole stored result; the elements of its lists go through the nested
// overloads above, so their missing keys fail this read as well.
Status read_into(const js::Node& node, ReviewPayload& out) { return rec::read(node, out, kPayload); }
Status read_into(const js::Node& node, WorkflowClassification& out) { return rec::read(node, out, kWorkflow); }
OJson to_json(const ReviewPayload& p) { return rec::write(p, kPayload); }
OJson to_json(const WorkflowClassification& w) { return rec::write(w, kWorkflow); }
// The two notification payloads have a writer but no read_into, so their rows matter for output
// alone.
OJson to_json(const WorktreeSyncCompletedPayload& p) { return rec::write(p, kSynced); }
OJson to_json(const WorktreeSyncConflictPayload& p) { return rec::write(p, kConflict); }

}  // namespace quorvel::tasks
