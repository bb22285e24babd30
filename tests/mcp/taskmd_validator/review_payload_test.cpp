/*
 * Checks the two steps a submitted review goes through: read_submit_review_payload turns JSON
 * arguments into a payload, and validate_submit_review_payload turns that payload into an ordered
 * list of findings. A table of cases, built by changing a valid set of arguments, compares codes
 * and messages, and a separate test compares the hints by code. Further tests cover is_no_op_fix
 * on its own and how the reader treats fields that are absent or of the wrong type.
 */
#include "mcp/taskmd_validator/review_payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace quorvel::mcp::taskmd_validator {
namespace {

using nlohmann::json;

// A payload that passes every rule; each case changes one part of it.
json valid_arguments() {
  // Holds no headline, required-change or long-form lists, and the Valid row expects no findings,
  // so those lists are optional for an approving verdict. A rule that makes a further field
  // mandatory needs that field added here, or nearly the whole table fails.
  return json::parse(R"({
    "task_id": "t", "revision": 1, "verdict": "approve", "summary": "Looks good.",
    "automated_checks": [{"name": "Type check", "result": "pass"}],
    "acceptance_criteria": [{"ac_id": "AC-1", "text": "It works", "status": "pass", "evidence": "a.ts:3"}]
  })");
}

// Sets or adds top-level keys but cannot remove one, so the VerdictMissing row passes null, which
// is expected to read as an empty verdict. A list given here replaces the valid one whole.
json with(std::initializer_list<std::pair<const char*, json>> changes) {
  json args = valid_arguments();
  for (const auto& [key, value] : changes) args[key] = value;
  return args;
}

// line is json so that a row can supply a fraction, a string or null. fix_key exists because the
// two long-form lists name the fix differently: suggested_fix in code_quality_findings,
// remediation in security_findings. The other fields are valid, which leaves line and fix as the
// sources of a finding.
json finding(json line, const char* fix, const char* fix_key = "suggested_fix") {
  return json{{"category", "Naming"}, {"severity", "warning"}, {"file", "a.ts"}, {"line", line},
              {"description", "bad name"}, {fix_key, fix}};
}

// Leaves out the hint, which HintsAreExact compares once per code, so the rows need not repeat the
// long texts.
struct Expect {
  std::string code;
  std::string message;
};

struct Case {
  const char* name;
  json arguments;
  std::vector<Expect> expected;
};

// One character over the limit of 360, paired with the SummaryAt360 row, which must pass.
const std::string kLongSummary(361, 'x');
// 200 two-byte letters: 400 bytes, 200 characters.
std::string accented(int n) {
  // Appends the UTF-8 bytes of one accented letter n times. With n at 200 a byte count would
  // exceed 360 and report summary_too_long, so the row that expects no finding shows that
  // characters are counted.
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xC3\xA9";
  return s;
}

// Enumerated fields differ in strictness. The verdict must match exactly, so "Approve" and
// "approve " are rejected. A check result of " PASS ", a criterion status of "Fail" and a
// severity_group of " Blocking " are accepted, so case, and in the first and last also outer
// spaces, do not matter there. For severity_group null is the same as leaving it out, but an empty
// string is an error.
std::vector<Case> cases() {
  // Six entries are one over the cap of 5, and the sixth is also malformed. The row then expects
  // the cap finding followed by two findings at index 5, which shows that going over the cap does
  // not stop the entries past it from being checked.
  json six_headlines = json::array();
  for (int i = 0; i < 6; ++i) six_headlines.push_back({{"severity", "critical"}, {"impact", "x"}});
  // Replaces the whole entry, so impact is gone too and the entry breaks two rules, severity first
  // and then impact.
  six_headlines[5] = {{"severity", "blocker"}};
  // LongFormLines shows how line is read: 0 and -3 keep their value in the message, while 1.5,
  // "7", null and 18446744073709551615, the unsigned 64-bit maximum, are all reported as 0. Index
  // 5 holds 1, the lowest valid line, and gives nothing. The last row fixes the order of findings
  // within an entry as category, severity, file, line, description, fix, with
  // code_quality_findings finished before security_findings begins. An empty fix counts as missing
  // and not as a no-op.
  return {
      {"Valid", valid_arguments(), {}},
      {"VerdictCapitalised", with({{"verdict", "Approve"}}), {{"verdict_invalid", "verdict 'Approve' is not in the canonical set"}}},
      {"VerdictTrailingSpace", with({{"verdict", "approve "}}),
       {{"verdict_invalid", "verdict 'approve ' is not in the canonical set"}}},
      {"VerdictMissing", with({{"verdict", nullptr}}), {{"verdict_invalid", "verdict '' is not in the canonical set"}}},
      {"SummaryOfSpaces", with({{"summary", "   "}}), {{"summary_missing", "summary is empty"}}},
      {"SummaryAt360", with({{"summary", std::string(360, 'x')}}), {}},
      {"SummaryAt361", with({{"summary", kLongSummary}}),
       {{"summary_too_long", "summary is 361 characters; the maximum is 360"}}},
      {"SummaryCountsCharactersNotBytes", with({{"summary", accented(200)}}), {}},
      {"EmptyChecksAndCriteria", with({{"automated_checks", json::array()}, {"acceptance_criteria", "nope"}}),
       {{"automated_checks_missing", "automated_checks must contain at least one entry"},
        {"acceptance_criteria_missing", "acceptance_criteria must contain at least one entry"}}},
      {"CheckFields",
       with({{"automated_checks", json::array({json{{"name", " "}, {"result", " PASS "}}, json{{"name", "ok"}, {"result", "passed"}}, "bare"})}}),
       {{"automated_check_missing_name", "automated_checks[0].name is empty"},
        {"automated_check_invalid_result", "automated_checks[1].result 'passed' is not 'pass' or 'fail'"},
        {"automated_check_missing_name", "automated_checks[2].name is empty"},
        {"automated_check_invalid_result", "automated_checks[2].result '' is not 'pass' or 'fail'"}}},
      {"CriterionFields", with({{"acceptance_criteria", json::array({json{{"status", "Fail"}}, json{{"ac_id", "AC-2"}, {"text", "t"}, {"status", "ok"}, {"evidence", "e"}}})}}),
       {{"acceptance_criterion_missing_ac_id", "acceptance_criteria[0].ac_id is empty"},
        {"acceptance_criterion_missing_text", "acceptance_criteria[0].text is empty"},
        {"acceptance_criterion_missing_evidence", "acceptance_criteria[0].evidence is empty"},
        {"acceptance_criterion_invalid_status", "acceptance_criteria[1].status 'ok' is not 'pass' or 'fail'"}}},
      {"EmptyHeadlinesAccepted", with({{"headline_findings", json::array()}}), {}},
      {"SixHeadlinesEachStillChecked", with({{"headline_findings", six_headlines}}),
       {{"headline_findings_over_cap", "headline_findings has 6 items; the maximum is 5"},
        {"headline_finding_invalid_severity",
         "headline_findings[5].severity 'blocker' is not in the canonical 3-way set"},
        {"headline_finding_missing_impact", "headline_findings[5].impact is empty"}}},
      {"RequestChangesNeedsItems", with({{"verdict", "request_changes"}}),
       {{"request_changes_missing_items", "verdict is 'request_changes' but required_changes is empty"}}},
      {"RequiredChangeFields",
       with({{"required_changes", json::array({json{{"text", "fix a.ts"}, {"severity_group", nullptr}},
                                                json{{"text", "x"}, {"severity_group", " Blocking "}},
                                                json{{"text", ""}, {"severity_group", ""}}})}}),
       {{"required_change_missing_text", "required_changes[2].text is empty"},
        {"required_change_invalid_severity_group",
         "required_changes[2].severity_group '' is not 'blocking' or 'recommended'"}}},
      {"LongFormLines",
       with({{"code_quality_findings",
              json::array({finding(0, "Rename x"), finding(-3, "Rename x"), finding(1.5, "Rename x"),
                           finding("7", "Rename x"), finding(nullptr, "Rename x"), finding(1, "Rename x"),
                           finding(json::parse("18446744073709551615"), "Rename x")})}}),
       {{"long_form_finding_invalid_line", "code_quality_findings[0].line 0 is below 1"},
        {"long_form_finding_invalid_line", "code_quality_findings[1].line -3 is below 1"},
        {"long_form_finding_invalid_line", "code_quality_findings[2].line 0 is below 1"},
        {"long_form_finding_invalid_line", "code_quality_findings[3].line 0 is below 1"},
        {"long_form_finding_invalid_line", "code_quality_findings[4].line 0 is below 1"},
        {"long_form_finding_invalid_line", "code_quality_findings[6].line 0 is below 1"}}},
      {"LongFormEveryRuleInOrderThenSecurity",
       with({{"code_quality_findings", json::array({json::object(), finding(2, "Matches existing style.")})},
             {"security_findings", json::array({json{{"severity", "HIGH"}, {"line", 3}}, finding(4, "", "remediation")})}}),
       {{"long_form_finding_missing_category", "code_quality_findings[0].category is empty"},
        {"long_form_finding_invalid_severity", "code_quality_findings[0].severity '' is not in the canonical set"},
        {"long_form_finding_missing_file", "code_quality_findings[0].file is empty"},
        {"long_form_finding_invalid_line", "code_quality_findings[0].line 0 is below 1"},
        {"long_form_finding_missing_description", "code_quality_findings[0].description is empty"},
        {"long_form_finding_missing_fix", "code_quality_findings[0].suggested_fix is empty"},
        {"long_form_finding_no_op_fix",
         "code_quality_findings[1].suggested_fix reads as a no-op ('no action required' / 'matches existing pattern')"},
        {"long_form_finding_missing_category", "security_findings[0].category is empty"},
        {"long_form_finding_invalid_severity", "security_findings[0].severity 'HIGH' is not in the canonical set"},
        {"long_form_finding_missing_file", "security_findings[0].file is empty"},
        {"long_form_finding_missing_description", "security_findings[0].description is empty"},
        {"long_form_finding_missing_fix", "security_findings[0].remediation is empty"},
        {"long_form_finding_missing_fix", "security_findings[1].remediation is empty"}}},
  };
}

class ReviewPayloadRules : public ::testing::TestWithParam<Case> {};

TEST_P(ReviewPayloadRules, FindingsAreExactAndInOrder) {
  const Case& c = GetParam();
  json arguments = c.arguments;
  auto errors = validate_submit_review_payload(read_submit_review_payload(arguments));
  // Must stop the test on a mismatch, because the loop indexes both lists by the size of errors.
  // The formatted findings are printed to show which one is extra or absent.
  ASSERT_EQ(errors.size(), c.expected.size()) << format_errors(errors);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].code, c.expected[i].code) << i;
    EXPECT_EQ(errors[i].message, c.expected[i].message) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Payloads, ReviewPayloadRules, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One hint per code, as the agent reads it.
TEST(ReviewPayloadRules, HintsAreExact) {
  // Breaks as many rules as one payload can. The six empty headlines exceed the cap and also lack
  // severity and impact, and the empty required_changes list clashes with the request_changes
  // verdict. The code quality entry has a no-op fix while the security entry has none, so each fix
  // rule fires in a different list.
  json arguments = json::parse(R"({
    "verdict": "request_changes", "summary": "",
    "automated_checks": [{}], "acceptance_criteria": [{}],
    "headline_findings": [{}, {}, {}, {}, {}, {}], "required_changes": [],
    "code_quality_findings": [{"suggested_fix": "no action needed"}], "security_findings": [{}]
  })");
  auto errors = validate_submit_review_payload(read_submit_review_payload(arguments));
  std::map<std::string, std::string> hints;
  // Messages for security entries start with the list name, as in "security_findings[0].file is
  // empty", and the suffix keeps their hints apart from the code quality ones with the same code.
  // emplace keeps the first hint for a key, so the six headlines add one entry per code, and a
  // different hint on a later repeat would go unnoticed.
  for (const auto& e : errors) hints.emplace(e.code + (e.message.starts_with("security") ? "#sec" : ""), e.hint);
  const std::map<std::string, std::string> expected = {
      {"summary_missing", "Provide a 1-3 sentence stakeholder-language rationale that renders under the verdict chip."},
      {"automated_check_missing_name",
       "Use a short human label like 'Type check' or 'GET /date HTTP 200' \u2014 never a literal command."},
      {"automated_check_invalid_result",
       "Set result to 'pass' or 'fail' (lowercase). The renderer uppercases for the markdown table."},
      {"acceptance_criterion_missing_ac_id", "Use the canonical 'AC-N' identifier from the task body."},
      {"acceptance_criterion_missing_text",
       "Copy the criterion verbatim from the task body so the intel pane shows what was checked."},
      {"acceptance_criterion_invalid_status", "Set status to 'pass' or 'fail' (lowercase)."},
      {"acceptance_criterion_missing_evidence",
       "Cite a file:line, command output, or failure description so the verification trail is auditable."},
      {"headline_findings_over_cap",
       "Curate the headline view: pick the 5 highest-impact findings and leave the rest in code_quality_findings / "
       "security_findings."},
      {"headline_finding_invalid_severity", "Use one of: 'critical', 'recommended', 'optional' (lowercase, exact match)."},
      {"headline_finding_missing_impact",
       "Provide a one-line stakeholder-language impact statement \u2014 what is wrong and why it matters."},
      {"request_changes_missing_items",
       "Add at least one entry to required_changes naming the specific actionable change with a file path. Or flip "
       "verdict to 'approve'."},
      {"long_form_finding_missing_category",
       "Use a short heading like 'Naming Conventions' or 'Path Traversal' that names the issue class."},
      {"long_form_finding_invalid_severity", "Use one of: 'critical', 'warning', 'info' (lowercase, exact match)."},
      {"long_form_finding_missing_file", "Give a relative path so the intel pane and reader can find the evidence."},
      {"long_form_finding_invalid_line", "Line numbers are 1-indexed; supply the actual line where the finding lives."},
      {"long_form_finding_missing_description", "Describe what is wrong in one or two sentences."},
      {"long_form_finding_no_op_fix",
       "If there's nothing to do, OMIT the finding entirely. If the issue is real, write a concrete suggested_fix "
       "starting with an imperative verb (Rename / Extract / Replace / Remove / Add). Observations that the code "
       "'matches existing style' belong in the implementation review notes, not the findings list."},
      {"long_form_finding_missing_category#sec",
       "Use a short heading like 'Naming Conventions' or 'Path Traversal' that names the issue class."},
      {"long_form_finding_invalid_severity#sec", "Use one of: 'critical', 'warning', 'info' (lowercase, exact match)."},
      {"long_form_finding_missing_file#sec", "Give a relative path so the intel pane and reader can find the evidence."},
      {"long_form_finding_invalid_line#sec", "Line numbers are 1-indexed; supply the actual line where the finding lives."},
      {"long_form_finding_missing_description#sec", "Describe what is wrong in one or two sentences."},
      {"long_form_finding_missing_fix#sec", "Provide a concrete remediation so the implementer knows what to change."},
  };
  EXPECT_EQ(hints, expected);

  // A second payload is needed because some rules exclude each other: a summary cannot be both
  // empty and too long, nor a list both empty and filled with bad entries. The raw string is cut
  // in two to splice in kLongSummary, which is plain letters and needs no JSON escaping. The
  // temporary json lives until the end of the full expression, so it is still there while the
  // payload is validated.
  auto more = validate_submit_review_payload(read_submit_review_payload(json::parse(R"({
    "verdict": "x", "summary": ")" + kLongSummary + R"(", "automated_checks": [], "acceptance_criteria": [],
    "required_changes": [{"severity_group": "soon"}]})")));
  std::map<std::string, std::string> more_hints;
  for (const auto& e : more) more_hints.emplace(e.code, e.hint);
  // The extra parentheses keep the preprocessor from splitting the braced map into several macro
  // arguments at its commas.
  EXPECT_EQ(more_hints, (std::map<std::string, std::string>{
                            {"verdict_invalid", "Set verdict to 'approve' or 'request_changes' (lowercase, exact match)."},
                            {"summary_too_long",
                             "Tighten the rationale to 1-3 sentences. The panel renders the summary in full under the "
                             "verdict, so longer reasoning belongs in the verbatim report sections, not the headline."},
                            {"automated_checks_missing",
                             "Report at least one check (e.g. {name: 'Type check', result: 'pass'}). An empty list "
                             "renders as 'no checks reported' in the intel pane."},
                            {"acceptance_criteria_missing",
                             "Mirror the task's Acceptance Criteria list. Each entry needs ac_id, text, status, "
                             "evidence."},
                            {"required_change_missing_text", "Write a one-line actionable change with a file path."},
                            {"required_change_invalid_severity_group",
                             "Omit severity_group, or set it to 'blocking' or 'recommended' (lowercase)."},
                        }));
  // Covers the code quality wording of the missing-fix hint, since the first payload reaches that
  // code through security_findings alone. A fix of three spaces counts as empty. at(0) throws if
  // there are no findings, and it also shows that nothing was reported ahead of this one, although
  // a failing check and a failing criterion accompany an approving verdict.
  EXPECT_EQ(validate_submit_review_payload(read_submit_review_payload(json::parse(
                R"({"verdict":"approve","summary":"s","automated_checks":[{"name":"n","result":"fail"}],
                    "acceptance_criteria":[{"ac_id":"a","text":"t","status":"fail","evidence":"e"}],
                    "code_quality_findings":[{"category":"c","severity":"info","file":"f","line":1,
                      "description":"d","suggested_fix":"   "}]})")))
                .at(0)
                .hint,
            "Provide a concrete suggested_fix so the implementer knows what to change.");
}

TEST(ReviewPayloadRules, NoOpFixes) {
  struct Fix {
    const char* text;
    bool no_op;
  };
  // Two kinds of phrase behave differently. "No change needed" makes a fix a no-op even after
  // "Rename x", but "matches existing style" and its variants do so only when no action word such
  // as rename, adjust or hoist appears, before or after the phrase. "Consider" is not such a word,
  // so that row is a no-op. Case, outer spaces and trailing punctuation do not hide a phrase, and
  // text without one, like "Use a constant instead", is a real fix.
  const Fix fixes[] = {
      {"Matches existing style.", true},
      {"  This is consistent with the existing codebase ;. ", true},
      {"Rename the helper; it then matches existing style.", false},
      {"Rename x. No change needed.", true},
      {"NOT ACTIONABLE", true},
      {"Follows existing pattern but please adjust", false},
      {"Consider it; follows the existing style", true},
      {"Hoist the loop; follows existing pattern", false},
      {"Readdress later, matches the existing pattern", true},  // "add " only counts as a word with its space
      {"Use a constant instead", false},
  };
  for (const auto& f : fixes) EXPECT_EQ(is_no_op_fix(f.text), f.no_op) << f.text;
}

// Exercises the reader without the validator: a value of the wrong type must come back as absent
// or empty rather than make the read fail.
TEST(ReviewPayloadReading, ViewsAndOptionalFields) {
  json arguments = json::parse(R"({
    "automated_checks": [{"name": "n", "result": "pass", "detail": 3}, {"detail": "d"}],
    "headline_findings": [{"source_ref": "### X"}],
    "security_findings": [{"line": 42, "remediation": "Escape it", "suggested_fix": "ignored"}],
    "code_quality_findings": {"not": "a list"}
  })");
  auto p = read_submit_review_payload(arguments);
  // Both entries must be present before they are indexed below, even though the second has neither
  // name nor result.
  ASSERT_EQ(p.automated_checks.size(), 2u);
  // The number 3 is not converted to text; a detail that is not a string reads as no detail.
  EXPECT_EQ(p.automated_checks[0].detail, std::nullopt);
  EXPECT_EQ(p.automated_checks[1].detail, "d");
  EXPECT_EQ(p.headline_findings[0].source_ref, "### X");
  EXPECT_EQ(p.security_findings[0].line, 42);
  // For a security entry remediation supplies the fix, and a suggested_fix beside it is ignored.
  EXPECT_EQ(p.security_findings[0].fix_or_remediation, "Escape it");
  // An object where a list is expected reads as an empty list.
  EXPECT_TRUE(p.code_quality_findings.empty());
  // Arguments that are not an object at all still give a payload, with its lists empty, so a
  // caller can pass it on and get findings for what is absent.
  EXPECT_TRUE(read_submit_review_payload(json("not an object")).automated_checks.empty());
}

}  // namespace
}  // namespace quorvel::mcp::taskmd_validator
