/*
 * Checks how the review payload and the workflow classification are read from inside state.json
 * and written back, with the JSON form of two worktree sync payloads at the end. Small helpers
 * build a state document around a given member, or change one member of a full payload fixture,
 * and the text then goes through parse_state_json. Error tables compare messages without their
 * position, because the position would shift with the generated text.
 */
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::tasks {
namespace {

using quorvel::testing::read_file;

const std::filesystem::path kFixtures = std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/tasks/fixtures";

// Wraps one member in the smallest state these tests need. The value is pasted in as JSON text,
// not escaped, so a string must bring its own quotes and repeated keys survive. With "workflow"
// and "null" the text ends in "events":[],"workflow":null}.
std::string state_with(const std::string& key, const std::string& value) {
  return R"({"id":"t","status":"active","stage":"review","phase":0,"totalPhases":1,"createdAt":"c","updatedAt":"u","events":[],")" +
         key + "\":" + value + "}";
}

// Returns the error without its position, or "(read)" when parsing succeeds, so input accepted by
// mistake shows up as a mismatch in the tables. Searching from the end cuts off just the trailing
// position; an error without one is returned whole.
std::string message_of(const std::string& text) {
  auto r = parse_state_json(text);
  if (r) return "(read)";
  const auto at = r.error().rfind(" at line ");
  return at == std::string::npos ? r.error() : r.error().substr(0, at);
}

// The full fixture payload with one member replaced (or removed when `value` is empty).
std::string payload_with(const std::string& key, const std::string& value) {
  // The ordered type keeps the members in the fixture's order, and a replaced member keeps its
  // place.
  nlohmann::ordered_json p = nlohmann::ordered_json::parse(read_file(kFixtures / "review_payload_full.json"));
  // Empty text is not valid JSON, so it is free to mean removal; a JSON null has to be passed as
  // "null".
  if (value.empty()) p.erase(key);
  else p[key] = nlohmann::ordered_json::parse(value);
  return p.dump();
}

// The same with the member's text inserted as written (repeated keys kept).
std::string raw_member(const std::string& key, const std::string& raw) {
  // Parsing would merge repeated keys into one, so the member is first set to [] and that
  // placeholder is then replaced in the dumped text. For acId given twice, "acceptanceCriteria":[]
  // becomes the raw array with both keys intact. The search relies on dump() writing no spaces and
  // on payload_with adding the key when the fixture lacks it.
  std::string text = payload_with(key, "[]");
  const std::string needle = "\"" + key + "\":[]";
  return text.replace(text.find(needle), needle.size(), "\"" + key + "\":" + raw);
}

TEST(ReviewPayloadReader, FullPayloadReadsAndRoundTrips) {
  auto r = parse_state_json(state_with("reviewPayload", read_file(kFixtures / "review_payload_full.json")));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->review_payload);
  const ReviewPayload& p = *r->review_payload;
  EXPECT_EQ(p.verdict, "request_changes");
  EXPECT_EQ(p.files_reviewed_count, 12);
  ASSERT_EQ(p.automated_checks.size(), 2u);
  // An optional text that is absent reads as no value, and the written form checked below leaves
  // the key out instead of writing null.
  EXPECT_FALSE(p.automated_checks[0].detail);
  EXPECT_EQ(p.automated_checks[1].detail, "3 warnings");
  EXPECT_EQ(p.headline_findings[0].source_ref, "auth.cpp:10");
  EXPECT_EQ(p.required_changes[1].severity_group, std::nullopt);
  // Line numbers are plain signed integers to the reader; a negative one is kept as stored.
  EXPECT_EQ(p.code_quality_findings[0].line, -3);
  EXPECT_TRUE(p.change_annotations.empty());

  const std::string json = to_json(p).dump();
  // An empty annotation list is not written, and a key the reader does not know is lost on the way
  // through.
  EXPECT_EQ(json.find("changeAnnotations"), std::string::npos);
  EXPECT_EQ(json.find("unknownKey"), std::string::npos);
  EXPECT_NE(json.find(R"({"name":"unit tests","result":"pass"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"text":"Rename helper"})"), std::string::npos) << json;
  EXPECT_TRUE(json.starts_with(R"({"verdict":"request_changes","summary":"Two blocking issues.","filesReviewedCount":12,)"
                               R"("phasesReviewedCount":3,"automatedChecks":)"))
      << json;
  EXPECT_TRUE(json.ends_with(R"("decisions":["Keep the cache"],"revision":2})")) << json;

  auto back = parse_state_json(state_with("reviewPayload", json));
  ASSERT_TRUE(back) << back.error();
  // Compares the parsed records rather than the texts, since the written text may lack unknown
  // keys that the fixture has.
  EXPECT_EQ(back->review_payload, r->review_payload);
}

TEST(ReviewPayloadReader, ErrorTexts) {
  // A few rows look alike but differ in kind. 2.0 is refused as a floating point although it is
  // whole, while 18446744073709551615 is an integer above the i64 maximum of 9223372036854775807
  // and so an invalid value. A null line and a missing line give different messages. The spelling
  // ac_id is not an alias, so acId counts as missing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {payload_with("verdict", ""), "missing field `verdict`"},
      {payload_with("headlineFindings", ""), "missing field `headlineFindings`"},
      {payload_with("revision", ""), "missing field `revision`"},
      {payload_with("changeAnnotations", "null"), "invalid type: null, expected a sequence"},
      {payload_with("revision", "2.0"), "invalid type: floating point `2.0`, expected i64"},
      {payload_with("revision", "18446744073709551615"), "invalid value: integer `18446744073709551615`, expected i64"},
      {payload_with("revision", "\"2\""), "invalid type: string \"2\", expected i64"},
      {payload_with("automatedChecks", R"(["lint"])"), "invalid type: string \"lint\", expected struct ReviewPayloadCheck"},
      {payload_with("automatedChecks", R"([null])"), "invalid type: null, expected struct ReviewPayloadCheck"},
      {payload_with("automatedChecks", R"([{"name":"n","result":"r","detail":5}])"),
       "invalid type: integer `5`, expected a string"},
      {raw_member("acceptanceCriteria", R"([{"acId":"1","acId":"2","text":"t","status":"s","evidence":"e"}])"),
       "duplicate field `acId`"},
      {payload_with("acceptanceCriteria", R"([{"ac_id":"1","text":"t","status":"s","evidence":"e"}])"),
       "missing field `acId`"},
      {payload_with("codeQualityFindings",
                    R"([{"category":"c","severity":"s","file":"f","line":null,"description":"d","fixOrRemediation":"x"}])"),
       "invalid type: null, expected i64"},
      {payload_with("codeQualityFindings",
                    R"([{"category":"c","severity":"s","file":"f","description":"d","fixOrRemediation":"x"}])"),
       "missing field `line`"},
      {payload_with("decisions", "[null]"), "invalid type: null, expected a string"},
      {payload_with("decisions", "{}"), "invalid type: map, expected a sequence"},
      {"5", "invalid type: integer `5`, expected struct ReviewPayload"},
  };
  for (const auto& [payload, message] : cases)
    EXPECT_EQ(message_of(state_with("reviewPayload", payload)), message) << payload;
}

TEST(ReviewPayloadReader, AbsentAndNullPayloadsAndOptionalTexts) {
  EXPECT_FALSE(parse_state_json(state_with("reviewPayload", "null"))->review_payload);
  // severity_group is an unknown key here and is ignored, so "blocking" does not reach the record;
  // the null severityGroup reads as no value. Were the first an alias, the pair would be a
  // duplicate, as it is for classifiedBy in the workflow.
  auto r = parse_state_json(state_with(
      "reviewPayload", payload_with("requiredChanges", R"([{"text":"t","severity_group":"blocking","severityGroup":null}])")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->review_payload->required_changes[0].severity_group, std::nullopt);
  // The counterpart of the omitted empty list: one annotation is enough for the key to be written
  // again.
  auto annotated =
      parse_state_json(state_with("reviewPayload", payload_with("changeAnnotations", R"([{"file":"a","note":"n"}])")));
  ASSERT_TRUE(annotated) << annotated.error();
  EXPECT_EQ(annotated->review_payload->change_annotations,
            (std::vector<ReviewPayloadChangeAnnotation>{{"a", "n"}}));
  EXPECT_NE(to_json(*annotated->review_payload).dump().find(R"("changeAnnotations":[{"file":"a","note":"n"}])"),
            std::string::npos);
}

TEST(WorkflowClassificationReader, FormsAndErrors) {
  // The older spelling classified_by is accepted on reading but written as classifiedBy, so a
  // state file changes to the current form once it is saved. The absent rationale is omitted from
  // the output.
  auto snake = parse_state_json(
      state_with("workflow", R"({"tier":"light","template":"quick","stages":["scope"],"classified_by":"agent"})"));
  ASSERT_TRUE(snake) << snake.error();
  EXPECT_EQ(snake->workflow, (WorkflowClassification{"light", "quick", {"scope"}, "agent", std::nullopt}));
  EXPECT_EQ(to_json(*snake->workflow).dump(),
            R"({"tier":"light","template":"quick","stages":["scope"],"classifiedBy":"agent"})");

  EXPECT_FALSE(parse_state_json(state_with("workflow", "null"))->workflow);
  // Seeing a key counts even when its value is null: rationale given as null and then as "r" is a
  // duplicate, not a late assignment. The two spellings of classifiedBy collide in the same way,
  // and the message names the current one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"tier":"a","template":"b","stages":[],"classifiedBy":"x","classified_by":"y"})", "duplicate field `classifiedBy`"},
      {R"({"tier":"a","template":"b","stages":[]})", "missing field `classifiedBy`"},
      {R"({"tier":"a","template":"b","stages":[null],"classifiedBy":"x"})", "invalid type: null, expected a string"},
      {R"({"tier":"a","template":"b","stages":[],"classifiedBy":"x","rationale":null,"rationale":"r"})",
       "duplicate field `rationale`"},
      {R"({"tier":"a","template":"b","stages":[],"classifiedBy":"x","rationale":1})",
       "invalid type: integer `1`, expected a string"},
      {R"("light")", "invalid type: string \"light\", expected struct WorkflowClassification"},
  };
  for (const auto& [value, message] : cases) EXPECT_EQ(message_of(state_with("workflow", value)), message) << value;
}

// The dumped text fixes key names, key order and the numeric form of mergedCommits, so renaming a
// struct member is harmless here but changing an output key is not.
TEST(WorktreeSyncPayloads, Json) {
  EXPECT_EQ(to_json(WorktreeSyncCompletedPayload{"t", "main", 3}).dump(),
            R"({"taskId":"t","baseBranch":"main","mergedCommits":3})");
  EXPECT_EQ(to_json(WorktreeSyncConflictPayload{"t", "main", "conflict in a.txt"}).dump(),
            R"({"taskId":"t","baseBranch":"main","conflictMessage":"conflict in a.txt"})");
}

}  // namespace
}  // namespace quorvel::tasks
