/*
 * Checks the review report from its typed arguments to the rendered markdown, and then the tool
 * that stores it. The first tests call the renderer directly: JSON arguments are read into a
 * payload, rendered, and completed with counts and decisions. The fixture tests send arguments
 * through quorvel_submit_review and read back the task body, the task state and the events sent to
 * the page. One golden file serves both halves, so a change to the report's layout has to be made
 * there as well as in the renderer.
 */
#include <gtest/gtest.h>

#include "mcp/taskmd_validator/review_payload.hpp"
#include "mcp/tools/content/content_fixture.hpp"
#include "mcp/tools/content/review_markdown.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using content::complete_review_markdown;
using content::render_canonical_review_markdown;

const fs::path kGolden = fs::path(QUORVEL_SOURCE_DIR) / "tests/mcp/tools/content/golden";

// The arguments of the documented request-for-changes example.
json example_args() {
  // Some of these values come back as literals further down, such as the summary, the count 7 and
  // the detail with a pipe in it, so an edit here needs the golden file and those checks changed
  // with it. The second required change has no severity_group, which makes it an ungrouped entry.
  return {
      {"task_id", "task-r"},
      {"revision", 1},
      {"verdict", "request_changes"},
      {"summary", "Backoff is never capped, so a failing upstream is retried without limit."},
      {"files_reviewed_count", 7},
      {"phases_reviewed_count", 2},
      {"automated_checks",
       {{{"name", "Type check"}, {"result", "pass"}, {"detail", "0 errors"}},
        {{"name", "Unit tests"}, {"result", "fail"}, {"detail", "2 failing: retry|backoff"}}}},
      {"acceptance_criteria",
       {{{"ac_id", "AC-1"}, {"text", "Failed requests are retried"}, {"status", "pass"},
         {"evidence", "Makefile target test-retry passes"}},
        {{"ac_id", "AC-2"}, {"text", "Backoff is capped at 30 s"}, {"status", "fail"}, {"evidence", "cap never applied"}}}},
      {"code_quality_findings",
       {{{"category", "Dead Code"}, {"severity", "warning"}, {"file", "Makefile"}, {"line", 12},
         {"description", "Obsolete target left behind."}, {"suggested_fix", "Delete the target"}}}},
      {"decisions", {{{"text", "Retries use a fixed jitter"}}}},
      {"headline_findings",
       {{{"severity", "critical"}, {"impact", "Backoff is never capped."},
         {"source_ref", "### Code Quality (Refactor Review)"}}}},
      {"required_changes",
       {{{"text", "Apply the backoff cap in the retry loop"}, {"severity_group", "blocking"}},
        {{"text", "Add a test for the cap"}}}},
  };
}

// Runs the two rendering steps without the tool's validation, which is why a verdict such as
// "Maybe " can be rendered here although the tool refuses "maybe". The default completion adds
// neither counts nor decisions.
std::string render(const json& args, content::ReviewCompletion completion = {}) {
  return complete_review_markdown(render_canonical_review_markdown(taskmd_validator::read_submit_review_payload(args)),
                                  completion);
}

TEST(ReviewMarkdown, TheDocumentedExampleMatchesByteForByte) {
  const json args = example_args();
  // The counts and the decision are passed again in the completion, since the second rendering
  // step takes them from there. The submit test expects the same text from the arguments alone.
  const std::string doc = render(args, {7, 2, {"Retries use a fixed jitter"}});
  EXPECT_EQ(doc, quorvel::testing::read_file(kGolden / "review_request_changes.md"));
}

TEST(ReviewMarkdown, SmallestApprovalAndItsEdges) {
  const json args = {{"verdict", "approve"}, {"summary", "  All good.\nSecond line  "}};
  // The summary is trimmed at its ends only, so the newline between its two lines stays. Empty
  // lists keep their headings: no criteria gives 0/0, the checks table still gets its header rows,
  // and both findings sections say that nothing was found.
  EXPECT_EQ(render(args),
            "## Verdict\n\n**Verdict:** APPROVE\n\nAll good.\nSecond line\n\n### Automated Checks\n\n"
            "| Check | Result | Details |\n|-------|--------|---------|\n\n### Acceptance Criteria (0/0 passed)\n\n\n"
            "### Code Quality (Refactor Review)\n\nNo code quality issues found in changed files.\n\n"
            "### Security Assessment (Security Review)\n\nNo security issues found in changed files.\n\n"
            "## Required Changes\n\nNone.\n");

  // Only one count given; decisions all blank insert nothing; an unknown verdict is shown as it is.
  const std::string doc = render({{"verdict", "Maybe "}, {"summary", "s"}}, {12, -5, {"  ", ""}});
  // A negative count is printed as a question mark once the other one is known: 12 and -5 give "12
  // files changed across ? phases". The unknown verdict even keeps its trailing space.
  EXPECT_NE(doc.find("**Verdict:** Maybe \n**Files reviewed:** 12 files changed across ? phases\n\ns\n"),
            std::string::npos)
      << doc;
  EXPECT_EQ(doc.find("Decisions"), std::string::npos);
  // Without headline findings the decisions stand before the required changes.
  const std::string with_decision = render({{"verdict", "approve"}, {"summary", "s"}}, {-1, -1, {" Keep it "}});
  // Matching the end of the document checks the order of the sections and not just their presence.
  // The decision is trimmed, so " Keep it " becomes "- Keep it".
  EXPECT_TRUE(with_decision.ends_with(
      "### Decisions Made During Implementation\n\n- Keep it\n\n## Required Changes\n\nNone.\n"))
      << with_decision;
}

// Pipes are escaped in table cells but not in list items, so "a|b" changes in the checks table
// while "t|1" stays as it is among the criteria. A status is trimmed and compared without regard
// to case: " PASS " counts, "passed" is a different word and becomes FAIL, and the heading
// therefore says 1/2.
TEST(ReviewMarkdown, CellsCriteriaFindingsAndGroups) {
  const json args = {
      {"verdict", "request_changes"},
      {"summary", "s"},
      {"automated_checks", {{{"name", " a|b "}, {"result", "Pass"}}, {{"name", "c"}, {"result", ""}, {"detail", "x|y"}}}},
      {"acceptance_criteria",
       {{{"ac_id", "A"}, {"text", "t|1"}, {"status", " PASS "}, {"evidence", "e"}},
        {{"ac_id", "B"}, {"text", "t"}, {"status", "passed"}, {"evidence", "e"}}}},
      {"security_findings",
       {{{"category", "Naming"}, {"severity", "info"}, {"file", "a.c"}, {"line", -3}, {"description", "Bad..."},
         {"remediation", "Fix it ."}},
        {{"category", "naming"}, {"severity", "critical"}, {"file", "b.c"}, {"line", 1}, {"description", "d"},
         {"remediation", "r"}},
        {{"category", " Naming "}, {"severity", "warning"}, {"file", "c.c"}, {"line", 2}, {"description", "e"},
         {"remediation", "s"}}}},
      {"headline_findings", {{{"severity", "Critical"}, {"impact", "Hurts"}, {"source_ref", "  "}}}},
      {"required_changes",
       {{{"text", "u1"}, {"severity_group", "optional"}},
        {{"text", " r1 "}, {"severity_group", "Recommended"}},
        {{"text", "b1"}, {"severity_group", "Blocking "}},
        {{"text", "u2"}}}},
  };
  // Findings are grouped by trimmed category with case kept, so "Naming" and " Naming " share a
  // heading while "naming" gets its own. Trailing dots are dropped before the sentence's own dot
  // is added: "Bad..." becomes "Bad." and "Fix it ." becomes "Fix it ", with its space left over.
  const std::string doc = render(args);
  // Severity groups are matched after trimming and without regard to case, and Blocking comes
  // before Recommended whatever the input order. The unknown group "optional" is treated like a
  // missing one, so u1 joins u2 at the end without a heading. A blank source_ref adds nothing
  // after the headline.
  for (const char* part : {
           "| a\\|b | PASS |  |\n| c |  | x\\|y |\n",
           "### Acceptance Criteria (1/2 passed)\n\n- [x] A: t|1 \u2014 PASS: e\n- [ ] B: t \u2014 FAIL: e\n\n",
           "#### Naming\n\n- **INFO:** `a.c:-3` \u2014 Bad. Remediation: Fix it \n- **WARNING:** `c.c:2` \u2014 e. "
           "Remediation: s\n\n#### naming\n\n- **CRITICAL:** `b.c:1` \u2014 d. Remediation: r\n\n",
           "## Headline Findings\n\n- **critical** \u2014 Hurts.\n\n",
           "## Required Changes\n\n**Blocking**\n\n- b1\n\n**Recommended**\n\n- r1\n\n- u1\n- u2\n",
       }) {
    EXPECT_NE(doc.find(part), std::string::npos) << part << "\n---\n" << doc;
  }
  EXPECT_TRUE(doc.ends_with("- u2\n"));
  EXPECT_EQ(content::escape_md_pipe("a|b||"), "a\\|b\\|\\|");
}

// An empty subclass is enough here: TEST_F takes the suite's name from the fixture class.
class SubmitReview : public quorvel::testing::ContentToolsFixture {};

TEST_F(SubmitReview, AcceptedReportIsWrittenStoredAndAnnounced) {
  make_task("task-r", "# T\n\n## Review\n\nOld review\n", {{"stages", {{"review", {{"status", "changes_requested"}}}}}});
  json args = example_args();
  // A revision may arrive as text with spaces around it; the checks below expect the number 3.
  args["revision"] = " 3 ";
  // The three added decisions part ways later: the plain string and the numeric text are dropped,
  // while the blank text stays in the stored payload but is not rendered.
  args["decisions"].push_back("plain string");
  args["decisions"].push_back(json{{"text", 5}});
  args["decisions"].push_back(json{{"text", "   "}});
  args["change_annotations"] = {{{"file", " src/a.c "}, {"note", " why "}}};

  EXPECT_EQ(reply("quorvel_submit_review", args),
            "Review submitted (revision 3): REQUEST CHANGES: Backoff is never capped, so a failing upstream is retried "
            "without limit.");
  const std::string golden = quorvel::testing::read_file(kGolden / "review_request_changes.md");
  // The old section text is gone, and neither the annotations nor the added decisions have altered
  // the report.
  EXPECT_EQ(body_of("task-r"), "# T\n\n## Review\n\n" + golden + "\n");

  const json state = state_of("task-r");
  EXPECT_EQ(state["stages"]["review"]["status"], "awaiting_approval");
  EXPECT_EQ(state["stageContent"]["review"], golden);
  const json event = state["events"].back();
  EXPECT_EQ(event["type"], "stage_content_updated");
  EXPECT_EQ(event["stage"], "review");
  EXPECT_EQ(event["revision"], 3);
  const json stored = state["reviewPayload"];
  EXPECT_EQ(stored["verdict"], "request_changes");
  EXPECT_EQ(stored["filesReviewedCount"], 7);
  EXPECT_EQ(stored["revision"], 3);
  EXPECT_EQ(stored["decisions"], json({"Retries use a fixed jitter", "   "}));
  EXPECT_EQ(stored["changeAnnotations"], json({{{"file", "src/a.c"}, {"note", "why"}}}));
  EXPECT_EQ(stored["codeQualityFindings"][0]["fixOrRemediation"], "Delete the target");
  // The pipe is stored as it was sent; escaping belongs to the table rendering and must not leak
  // into the payload.
  EXPECT_EQ(stored["automatedChecks"][1]["detail"], "2 failing: retry|backoff");

  auto sent = page_events("mcp:stage-content-updated");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["content"], golden);
  EXPECT_EQ(sent[0]["revision"], 3);
  EXPECT_EQ(sent[0]["stage"], "review");
  EXPECT_EQ(sent[0]["changeSummary"],
            "REQUEST CHANGES: Backoff is never capped, so a failing upstream is retried without limit.");

  // A resubmission replaces the report whole.
  json again = {{"task_id", "task-r"},       {"revision", 4},       {"verdict", "approve"},
                {"summary", "\nFine now."},  {"files_reviewed_count", "9"},
                {"automated_checks", {{{"name", "Unit tests"}, {"result", "pass"}}}},
                {"acceptance_criteria", {{{"ac_id", "AC-1"}, {"text", "t"}, {"status", "pass"}, {"evidence", "e"}}}}};
  // The reply shows the first line of the summary, and this summary opens with a newline, so
  // nothing follows "APPROVE: ".
  EXPECT_EQ(reply("quorvel_submit_review", again), "Review submitted (revision 4): APPROVE: ");
  const json replaced = state_of("task-r")["reviewPayload"];
  // Unlike the revision, a count sent as text is not converted: "9" is stored as -1, the mark for
  // unknown. With the phase count missing too, the whole line about files reviewed is left out.
  EXPECT_EQ(replaced["filesReviewedCount"], -1);
  EXPECT_FALSE(replaced.contains("changeAnnotations"));
  EXPECT_EQ(replaced["decisions"], json::array());
  EXPECT_EQ(body_of("task-r").find("Files reviewed"), std::string::npos);
}

TEST_F(SubmitReview, RejectedReportsChangeNoFile) {
  make_task("task-r", "# T\n");
  const std::string md = task_md("task-r");
  const std::string state = state_text("task-r");

  json bad_revision = example_args();
  bad_revision["revision"] = 3.5;
  json no_summary = example_args();
  no_summary.erase("summary");
  json invalid = example_args();
  invalid["verdict"] = "maybe";
  json blank_note = invalid;  // the annotation check comes before the payload rules
  blank_note["change_annotations"] = json::array();
  // This input breaks three rules at once: 101 entries, a blank note in the last one, and an
  // invalid verdict. The expected error is the one for the blank note, so the entries are checked
  // right through before the limit is applied.
  for (int i = 0; i < 101; ++i) blank_note["change_annotations"].push_back({{"file", "f"}, {"note", i == 100 ? " " : "n"}});
  json over_cap = example_args();
  over_cap["change_annotations"] = json::array();
  for (int i = 0; i < 101; ++i) over_cap["change_annotations"].push_back({{"file", "f"}, {"note", "n"}});
  json missing_task = example_args();
  missing_task["task_id"] = "task-none";
  missing_task["revision"] = "x";  // the task directory is resolved first

  const std::pair<json, std::string> cases[] = {
      {missing_task, "Task directory not found: task-none"},
      {bad_revision, "Missing or invalid integer argument: revision"},
      {no_summary, "Missing required argument: summary"},
      {blank_note, "change_annotation_missing_field: every change_annotations entry needs a non-empty `file` and `note`"},
      {over_cap, "change_annotations_over_cap: at most 100 change annotations are accepted"},
      {invalid, "ERR_TASKMD_STRUCTURE: [{\"code\":\"verdict_invalid\""},
  };
  // The ASSERT stops the test before error() is called on a result that holds a value. Prefixes
  // are compared because the structure error goes on with further JSON.
  for (const auto& [a, expected] : cases) {
    auto out = tool("quorvel_submit_review", a);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with(expected)) << out.error();
  }
  // One comparison after the loop covers all the cases, since a write by an earlier one would
  // still show here.
  EXPECT_EQ(task_md("task-r"), md);
  EXPECT_EQ(state_text("task-r"), state);

  // Exactly 100 annotations are still accepted, so the limit is inclusive.
  json hundred = example_args();
  hundred["change_annotations"] = json::array();
  for (int i = 0; i < 100; ++i) hundred["change_annotations"].push_back({{"file", "f"}, {"note", "n"}});
  EXPECT_TRUE(tool("quorvel_submit_review", hundred));
  EXPECT_EQ(state_of("task-r")["reviewPayload"]["changeAnnotations"].size(), 100u);
}

}  // namespace
}  // namespace quorvel::mcp::tools
