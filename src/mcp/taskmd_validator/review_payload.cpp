#include "mcp/taskmd_validator/review_payload.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "mcp/taskmd_validator/json_members.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::taskmd_validator {

namespace {

using nlohmann::json;

// Compared with util::char_count rather than the byte size: a count of 360 passes and 361 is
// reported.
constexpr std::size_t kSummaryLimit = 360;
constexpr std::size_t kHeadlineCap = 5;

// Copies the text out of the JSON, so the payload does not depend on the lifetime of the
// arguments. Absent, wrongly typed and empty values all end up as "" and cannot be told apart
// later.
std::string text_of(const json& element, std::string_view key) {
  return std::string(string_member(element, key).value_or(std::string_view{}));
}

// Unlike text_of, this keeps a missing value apart from an empty one. The difference matters for
// severity_group, where an absent value passes and "" is reported.
std::optional<std::string> optional_text_of(const json& element, std::string_view key) {
  const auto text = string_member(element, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Calls `read` on each element, even one that is not an object. An element such as 7 becomes an
// item with empty fields instead of being skipped, so the indexes in later findings still match
// the positions in the agent's array.
template <class Item, class Read>
std::vector<Item> read_list(const json& arguments, std::string_view key, Read read) {
  std::vector<Item> items;
  const json* list = member(arguments, key);
  if (!list || !list->is_array()) return items;
  for (const auto& element : *list) items.push_back(read(element));
  return items;
}

// "fix_or_remediation" is "suggested_fix" or, for security findings, "remediation"; a line that
// is absent, not an integer or out of the 64-bit range is 0.
std::vector<tasks::ReviewPayloadFinding> read_long_form(const json& arguments, std::string_view key,
                                                        std::string_view fix_key) {
  return read_list<tasks::ReviewPayloadFinding>(arguments, key, [&](const json& e) {
    // A line sent as the string "12" or as 1.5 becomes 0, which validate_long_form_findings then
    // reports as below 1.
    const json* line = member(e, "line");
    return tasks::ReviewPayloadFinding{text_of(e, "category"), text_of(e, "severity"), text_of(e, "file"),
                                       line ? integer_value(*line).value_or(0) : 0, text_of(e, "description"),
                                       text_of(e, fix_key)};
  });
}

// Membership after trimming white space and lower-casing ASCII letters.
bool in_set(std::string_view value, std::initializer_list<std::string_view> set) {
  // Only the value is normalised, so the entries of `set` must already be trimmed and lower case.
  // " PASS " matches "pass".
  std::string normal = util::lower_ascii(util::trim(value));
  for (auto member : set) {
    if (normal == member) return true;
  }
  return false;
}

bool blank(std::string_view text) { return util::trim(text).empty(); }

// A plain, case-sensitive substring search without word boundaries. Callers pass lower-cased text
// and add a trailing space to a needle where the word must end there.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

tasks::ReviewPayload read_submit_review_payload(const json& arguments) {
  tasks::ReviewPayload p;
  // The verdict is kept exactly as sent, and validation compares it without trimming or
  // lower-casing.
  p.verdict = text_of(arguments, "verdict");
  p.summary = text_of(arguments, "summary");
  p.automated_checks = read_list<tasks::ReviewPayloadCheck>(arguments, "automated_checks", [](const json& e) {
    return tasks::ReviewPayloadCheck{text_of(e, "name"), text_of(e, "result"), optional_text_of(e, "detail")};
  });
  p.acceptance_criteria = read_list<tasks::ReviewPayloadAc>(arguments, "acceptance_criteria", [](const json& e) {
    return tasks::ReviewPayloadAc{text_of(e, "ac_id"), text_of(e, "text"), text_of(e, "status"), text_of(e, "evidence")};
  });
  p.headline_findings = read_list<tasks::ReviewPayloadHeadline>(arguments, "headline_findings", [](const json& e) {
    return tasks::ReviewPayloadHeadline{text_of(e, "severity"), text_of(e, "impact"), optional_text_of(e, "source_ref")};
  });
  p.required_changes = read_list<tasks::ReviewPayloadRequiredChange>(arguments, "required_changes", [](const json& e) {
    return tasks::ReviewPayloadRequiredChange{text_of(e, "text"), optional_text_of(e, "severity_group")};
  });
  // Both long-form lists share one struct. Only the JSON key of the fix differs, and its text
  // lands in fix_or_remediation either way.
  p.code_quality_findings = read_long_form(arguments, "code_quality_findings", "suggested_fix");
  p.security_findings = read_long_form(arguments, "security_findings", "remediation");
  return p;
}

// Works in two steps on the trimmed, lower-cased text. A phrase of the first group decides at
// once, wherever it stands. A remark about matching existing code counts only at the end of the
// text, and only when no action word appears.
bool is_no_op_fix(std::string_view fix) {
  std::string t = util::lower_ascii(util::trim(fix));
  // These phrases win over action words: "Remove nothing, no fix needed" is a no-op although it
  // contains "remove ".
  if (contains_any(t, {"no action required", "no action needed", "no fix required", "no fix needed",
                       "no change required", "no change needed", "not a violation", "not actionable"})) {
    return true;
  }
  // `s` is a view into `t`, so `t` must stay unchanged until the function returns.
  std::string_view s = t;
  // White space and closing marks can alternate, so one pass is not enough. "style. ;" becomes
  // "style. " in the first pass and "style" in the second, and the third removes nothing and ends
  // the loop.
  for (;;) {
    std::string_view trimmed = util::trim_end(s);
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ';')) trimmed.remove_suffix(1);
    if (trimmed.size() == s.size()) break;
    s = trimmed;
  }
  bool observation = false;
  // Only the end of the text is compared, so "matches the existing pattern in the parser" is not
  // taken as a mere observation.
  for (std::string_view ending :
       {"consistent with the existing codebase", "consistent with the existing pattern", "consistent with existing style",
        "follows the existing style", "follows existing pattern", "matches the existing pattern",
        "matches the existing style", "matches existing style"}) {
    observation = observation || s.ends_with(ending);
  }
  // An action word turns an observation back into a real fix: "Rename foo; matches existing style"
  // returns false. The trailing spaces keep forms such as "extracted" from counting as an action.
  return observation && !contains_any(s, {"rename ", "extract ", "replace ", "remove ", "add ", "introduce ",
                                          "delete ", "split ", "merge ", "inline ", "wrap ", "hoist ", "factor "});
}

// The checks on one finding are independent, so an entirely empty finding gives six errors:
// category, severity, file, line, description and fix. Earlier contents of `errors` are kept.
void validate_long_form_findings(std::string_view list_name, const std::vector<tasks::ReviewPayloadFinding>& findings,
                                 ValidationErrors& errors) {
  // The list name only shapes the messages. It selects the field name the agent used, since the
  // struct no longer records it.
  const std::string_view fix_name = list_name == "security_findings" ? "remediation" : "suggested_fix";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const auto& f = findings[i];
    if (blank(f.category)) {
      append_error(errors, "long_form_finding_missing_category", fmt::format("{}[{}].category is empty", list_name, i),
          "Use a short heading like 'Naming Conventions' or 'Path Traversal' that names the issue class.");
    }
    // Case and outer white space are tolerated, so " Warning" passes. The finding itself is not
    // rewritten, so code that reads the severity later still sees the text as sent.
    if (!in_set(f.severity, {"critical", "warning", "info"})) {
      append_error(errors, "long_form_finding_invalid_severity",
          fmt::format("{}[{}].severity '{}' is not in the canonical set", list_name, i, f.severity),
          "Use one of: 'critical', 'warning', 'info' (lowercase, exact match).");
    }
    if (blank(f.file)) {
      append_error(errors, "long_form_finding_missing_file", fmt::format("{}[{}].file is empty", list_name, i),
          "Give a relative path so the intel pane and reader can find the evidence.");
    }
    if (f.line < 1) {
      append_error(errors, "long_form_finding_invalid_line", fmt::format("{}[{}].line {} is below 1", list_name, i, f.line),
          "Line numbers are 1-indexed; supply the actual line where the finding lives.");
    }
    if (blank(f.description)) {
      append_error(errors, "long_form_finding_missing_description", fmt::format("{}[{}].description is empty", list_name, i),
          "Describe what is wrong in one or two sentences.");
    }
    // Blank and no-op are exclusive branches, so a fix gives at most one error.
    if (blank(f.fix_or_remediation)) {
      append_error(errors, "long_form_finding_missing_fix", fmt::format("{}[{}].{} is empty", list_name, i, fix_name),
          fmt::format("Provide a concrete {} so the implementer knows what to change.", fix_name));
    } else if (is_no_op_fix(f.fix_or_remediation)) {
      append_error(errors, "long_form_finding_no_op_fix",
          fmt::format("{}[{}].{} reads as a no-op ('no action required' / 'matches existing pattern')", list_name, i,
                      fix_name),
          fmt::format("If there's nothing to do, OMIT the finding entirely. If the issue is real, write a concrete {} "
                      "starting with an imperative verb (Rename / Extract / Replace / Remove / Add). Observations "
                      "that the code 'matches existing style' belong in the implementation review notes, not the "
                      "findings list.",
                      fix_name));
    }
  }
}

// An empty result means that no rule was broken. The payload is only read, so accepted values keep
// the case and spacing the agent sent.
ValidationErrors validate_submit_review_payload(const tasks::ReviewPayload& p) {
  ValidationErrors errors;
  // An exact comparison, unlike the in_set checks below: "Approve" is reported. The
  // required_changes rule further down tests the same exact text, so a misspelt "Request_Changes"
  // gives only this finding and not the one about missing items.
  if (p.verdict != "approve" && p.verdict != "request_changes") {
    append_error(errors, "verdict_invalid", fmt::format("verdict '{}' is not in the canonical set", p.verdict),
        "Set verdict to 'approve' or 'request_changes' (lowercase, exact match).");
  }

  // The blank test comes first, so a summary of 400 spaces is reported as missing and not as too
  // long. The length is taken from the untrimmed text, so outer spaces count towards the limit.
  if (blank(p.summary)) {
    append_error(errors, "summary_missing", "summary is empty",
        "Provide a 1-3 sentence stakeholder-language rationale that renders under the verdict chip.");
  } else if (auto length = util::char_count(p.summary); length > kSummaryLimit) {
    append_error(errors, "summary_too_long", fmt::format("summary is {} characters; the maximum is {}", length, kSummaryLimit),
        "Tighten the rationale to 1-3 sentences. The panel renders the summary in full under the verdict, so longer "
        "reasoning belongs in the verbatim report sections, not the headline.");
  }

  // An absent argument, one that is not an array and an empty array all arrive here as an empty
  // list and give this one finding. The loop below then has nothing to check.
  if (p.automated_checks.empty()) {
    append_error(errors, "automated_checks_missing", "automated_checks must contain at least one entry",
        "Report at least one check (e.g. {name: 'Type check', result: 'pass'}). An empty list renders as 'no checks "
        "reported' in the intel pane.");
  }
  for (std::size_t i = 0; i < p.automated_checks.size(); ++i) {
    const auto& check = p.automated_checks[i];
    if (blank(check.name)) {
      append_error(errors, "automated_check_missing_name", fmt::format("automated_checks[{}].name is empty", i),
          "Use a short human label like 'Type check' or 'GET /date HTTP 200' \u2014 never a literal command.");
    }
    if (!in_set(check.result, {"pass", "fail"})) {
      append_error(errors, "automated_check_invalid_result",
          fmt::format("automated_checks[{}].result '{}' is not 'pass' or 'fail'", i, check.result),
          "Set result to 'pass' or 'fail' (lowercase). The renderer uppercases for the markdown table.");
    }
  }

  if (p.acceptance_criteria.empty()) {
    append_error(errors, "acceptance_criteria_missing", "acceptance_criteria must contain at least one entry",
        "Mirror the task's Acceptance Criteria list. Each entry needs ac_id, text, status, evidence.");
  }
  // Indexes in the messages are zero-based, like positions in the JSON array: the second criterion
  // is acceptance_criteria[1].
  for (std::size_t i = 0; i < p.acceptance_criteria.size(); ++i) {
    const auto& ac = p.acceptance_criteria[i];
    // Any non-blank text is accepted as ac_id. The 'AC-N' form appears only in the hint and is not
    // checked.
    if (blank(ac.ac_id)) {
      append_error(errors, "acceptance_criterion_missing_ac_id", fmt::format("acceptance_criteria[{}].ac_id is empty", i),
          "Use the canonical 'AC-N' identifier from the task body.");
    }
    if (blank(ac.text)) {
      append_error(errors, "acceptance_criterion_missing_text", fmt::format("acceptance_criteria[{}].text is empty", i),
          "Copy the criterion verbatim from the task body so the intel pane shows what was checked.");
    }
    if (!in_set(ac.status, {"pass", "fail"})) {
      append_error(errors, "acceptance_criterion_invalid_status",
          fmt::format("acceptance_criteria[{}].status '{}' is not 'pass' or 'fail'", i, ac.status),
          "Set status to 'pass' or 'fail' (lowercase).");
    }
    // Evidence is required whatever the status, for a pass as much as for a fail.
    if (blank(ac.evidence)) {
      append_error(errors, "acceptance_criterion_missing_evidence", fmt::format("acceptance_criteria[{}].evidence is empty", i),
          "Cite a file:line, command output, or failure description so the verification trail is auditable.");
    }
  }

  // Five items pass and six give one finding. Items beyond the cap are still checked below, and an
  // empty list is accepted.
  if (p.headline_findings.size() > kHeadlineCap) {
    append_error(errors, "headline_findings_over_cap",
        fmt::format("headline_findings has {} items; the maximum is {}", p.headline_findings.size(), kHeadlineCap),
        fmt::format("Curate the headline view: pick the {} highest-impact findings and leave the rest in "
                    "code_quality_findings / security_findings.",
                    kHeadlineCap));
  }
  for (std::size_t i = 0; i < p.headline_findings.size(); ++i) {
    const auto& finding = p.headline_findings[i];
    // These tiers differ from those of the long-form lists: "warning" is refused here and
    // "recommended" is refused there, while "critical" is valid in both.
    if (!in_set(finding.severity, {"critical", "recommended", "optional"})) {
      append_error(errors, "headline_finding_invalid_severity",
          fmt::format("headline_findings[{}].severity '{}' is not in the canonical 3-way set", i, finding.severity),
          "Use one of: 'critical', 'recommended', 'optional' (lowercase, exact match).");
    }
    if (blank(finding.impact)) {
      append_error(errors, "headline_finding_missing_impact", fmt::format("headline_findings[{}].impact is empty", i),
          "Provide a one-line stakeholder-language impact statement \u2014 what is wrong and why it matters.");
    }
  }

  // The rule runs one way only: "approve" together with required changes gives no finding,
  // although the text of each change is still checked below.
  if (p.verdict == "request_changes" && p.required_changes.empty()) {
    append_error(errors, "request_changes_missing_items", "verdict is 'request_changes' but required_changes is empty",
        "Add at least one entry to required_changes naming the specific actionable change with a file path. Or flip "
        "verdict to 'approve'.");
  }
  for (std::size_t i = 0; i < p.required_changes.size(); ++i) {
    const auto& change = p.required_changes[i];
    if (blank(change.text)) {
      append_error(errors, "required_change_missing_text", fmt::format("required_changes[{}].text is empty", i),
          "Write a one-line actionable change with a file path.");
    }
    // The optional must be tested before it is dereferenced. A group sent as a number was read as
    // absent and so passes, while an empty string is present and is reported.
    if (change.severity_group && !in_set(*change.severity_group, {"blocking", "recommended"})) {
      append_error(errors, "required_change_invalid_severity_group",
          fmt::format("required_changes[{}].severity_group '{}' is not 'blocking' or 'recommended'", i,
                      *change.severity_group),
          "Omit severity_group, or set it to 'blocking' or 'recommended' (lowercase).");
    }
  }

  // Empty long-form lists add nothing, so a review without such findings passes.
  validate_long_form_findings("code_quality_findings", p.code_quality_findings, errors);
  validate_long_form_findings("security_findings", p.security_findings, errors);
  return errors;
}

}  // namespace quorvel::mcp::taskmd_validator
