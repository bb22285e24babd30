// The task records as stored (state.json, the review payload inside it, actions.json, the front
// matter of task.md): each fixture file read and written again, or rejected with the reader's
// exact message.

#include <gtest/gtest.h>

#include "support/record_fixtures.hpp"
#include "tasks/discussions.hpp"
#include "tasks/front_matter.hpp"
#include "tasks/review_payload.hpp"
#include "tasks/state_json.hpp"
#include "util/json_strict.hpp"

namespace quorvel::tasks {
namespace {

namespace fs = std::filesystem;
namespace js = util::json_strict;
using quorvel::testing::check_record_fixtures;

// Starts from the source directory macro, so the fixtures are found whatever directory the test
// runs in.
const fs::path kRecords = fs::path(QUORVEL_SOURCE_DIR) / "tests/tasks/fixtures/records";

// An empty second column means the file is written back as it was, "=name" means the output equals
// that other file, and anything else is the error text. So with-unknown.json loses its extra key
// on writing, and an empty annotations list is omitted, giving full.json in both cases, while a
// null list is refused. Numbers are not converted: the text "12" and the fraction 1.5 both fail
// for an i64. A missing JSON field is reported where its object ends, since its absence is not
// known before that. The payload is parsed by itself here, so positions count from its own first
// line.
TEST(StoredTaskRecords, ReviewPayloadsReadAndWriteAsStored) {
  check_record_fixtures(
      kRecords / "review",
      {
          {"full.json", ""},
          {"annotated.json", ""},
          {"with-unknown.json", "=full.json"},
          {"empty-annotations.json", "=full.json"},
          {"missing-revision.json", "missing field `revision` at line 59 column 1"},
          {"count-as-text.json", "invalid type: string \"12\", expected i64 at line 4 column 25"},
          {"check-missing-result.json", "missing field `result` at line 9 column 5"},
          {"null-annotations.json", "invalid type: null, expected a sequence at line 60 column 24"},
          {"line-fraction.json", "invalid type: floating point `1.5`, expected i64 at line 50 column 15"},
          {"sequence.json", "invalid type: sequence, expected struct ReviewPayload at line 1 column 1"},
          {"duplicate-verdict.json", "duplicate field `verdict` at line 1 column 24"},
      },
      [](std::string_view text) { return js::parse_record<ReviewPayload>(text); },
      [](const ReviewPayload& p) { return to_json(p).dump(2); });
}

// The unsorted file reads without error but is written differently, so its expected output is a
// file of its own. A version of -1 is an integer outside the range of u32 and gives "invalid
// value", while 7 as a parent has the wrong kind and gives "invalid type". Both texts are compared
// in full, position included, so editing a fixture's layout can mean editing its row here.
TEST(StoredTaskRecords, ActionsFilesReadAndWriteAsStored) {
  check_record_fixtures(kRecords / "actions",
                        {
                            {"full.json", ""},
                            {"empty.json", ""},
                            {"unsorted-improvements.json", "=unsorted-improvements.out.json"},
                            {"missing-discussions.json", "missing field `discussions` at line 4 column 1"},
                            {"discussion-missing-body.json", "missing field `body` at line 2 column 108"},
                            {"version-negative.json", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
                            {"parent-number.json", "invalid type: integer `7`, expected a string at line 2 column 32"},
                            {"not-object.json", "invalid type: sequence, expected struct ActionsJson at line 1 column 1"},
                        },
                        parse_actions_json, serialize_actions_json);
}

TEST(StoredTaskRecords, StateFilesReadAndWriteAsStored) {
  check_record_fixtures(kRecords / "state",
                        {
                            {"full.json", ""},
                            {"minimal.json", ""},
                            {"other-status.json", ""},
                            {"nulls.json", "=nulls.out.json"},
                            {"legacy-classified-by.json", "=legacy-classified-by.out.json"},
                            {"missing-events.json", "missing field `events` at line 9 column 1"},
                            {"phase-negative.json", "invalid value: integer `-1`, expected u32 at line 5 column 12"},
                            {"stage-status-unknown.json",
                             "unknown variant `done`, expected one of `not_started`, `in_progress`, "
                             "`awaiting_approval`, `approved`, `changes_requested`, `failed`, `skipped` at line 18 "
                             "column 17"},
                            {"phase-status-number.json", "expected value at line 19 column 22"},
                            {"actor-missing-session.json", "missing field `sessionId` at line 23 column 7"},
                            {"actor-unknown-kind.json",
                             "unknown variant `robot`, expected `user` or `agent` at line 21 column 17"},
                            {"duplicate-stage.json", "duplicate field `stage` at line 2 column 2"},
                            {"review-missing-verdict.json", "missing field `verdict` at line 80 column 3"},
                            {"workflow-both-spellings.json", "duplicate field `classifiedBy` at line 21 column 5"},
                        },
                        parse_state_json, serialize_state_json);
}

TEST(StoredTaskRecords, FrontMatterReadsAndWritesAsStored) {
  check_record_fixtures(
      kRecords / "frontmatter",
      {
          {"full.yaml", ""},
          {"minimal.yaml", ""},
          {"empty-linked.yaml", ""},
          {"absent-and-null.yaml", "=minimal.yaml"},
          {"missing-status.yaml", "missing field `status` at line 2 column 3"},
          {"duplicate-id.yaml", "duplicate field `id` at line 7 column 3"},
          {"phase-text.yaml", "invalid type: string \"3\", expected u32 at line 5 column 10"},
          {"issue-missing-system.yaml", "missing field `system` at line 8 column 5"},
          {"issue-not-mapping.yaml", "invalid type: integer `5`, expected struct LinkedIssue at line 8 column 5"},
          {"wrapper-sequence.yaml", "invalid type: sequence, expected struct FrontmatterWrapper at line 1 column 1"},
      },
      parse_frontmatter_yaml, serialize_frontmatter);
}

}  // namespace
}  // namespace quorvel::tasks
