/*
 * Feeds a table of JSON payloads to validate_architecture_intel_payload and compares the findings
 * it returns with findings spelled out by hand. Small builders and constants hold a rule's
 * expected code, message and hint, while full and phase make payloads that differ from a valid one
 * in a chosen spot. cases pairs the two, and gtest runs one test per row. The expected wording is
 * repeated here, so a change of text in the validator needs the same change in this table.
 */
#include "mcp/taskmd_validator/architecture_intel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace quorvel::mcp::taskmd_validator {
namespace {

using nlohmann::json;

// Ends the hints of bad_category, no_tile_label, items_not_array and bad_item, so one edit here
// moves the expected text of those four together.
const std::string kExample =
    R"({ "category": "files", "label": "new files", "items": [{ "name": "src/foo.ts", "note": "new module" }] })";

// Expected findings, written out from the rules' texts.
ValidationError invalid_pass(const std::string& pass) {
  return {"arch_intel_invalid_pass", fmt::format("pass '{}' is not 'decisions' or 'full'", pass),
          "Set pass to 'decisions' (first pass: questions) or 'full' (second pass: summary + scorecard + phases)."};
}
const ValidationError kDecisionsNotArray{"arch_intel_decisions_not_array", "decisions must be an array",
                                         "Provide decisions as a JSON array (use [] when the architecture is "
                                         "unambiguous)."};
ValidationError no_what(int i) {
  return {"arch_decision_missing_what", fmt::format("decisions[{}].what is empty", i),
          "State what is being decided, in business language (the question on the card)."};
}
ValidationError no_why(int i) {
  return {"arch_decision_missing_why", fmt::format("decisions[{}].why is empty", i),
          "Explain why this decision matters so the builder can steer it."};
}
ValidationError bad_options(int i) {
  return {"arch_decision_invalid_options", fmt::format("decisions[{}].options must be an array of exactly two options", i),
          "Provide exactly two recommended options; the builder may also answer freeform."};
}
ValidationError no_label(int i, int j) {
  return {"arch_decision_option_missing_label", fmt::format("decisions[{}].options[{}].label is empty", i, j),
          "Give each option a short business-language label."};
}
const ValidationError kNoSummary{"arch_full_missing_summary", "summary is empty",
                                 "Lead with a plain-language business summary of the key architecture decisions."};
const ValidationError kBadDiagram{"arch_full_invalid_diagram", "diagram must be a string of Mermaid source or null",
                                  "Provide Mermaid source as a string, or omit / set null when there is no diagram."};
// An absent key gives this finding, while an explicit null counts as present and gives
// kScorecardNotArray instead.
const ValidationError kNoScorecard{"arch_full_missing_scorecard", "scorecard is missing",
                                   "Provide a scorecard array (use [] only when there is genuinely no work to count)."};
const ValidationError kScorecardNotArray{"arch_full_scorecard_not_array", "scorecard must be an array",
                                         "Provide the work scorecard as a JSON array of category tiles."};
ValidationError bad_category(int i, const std::string& category) {
  return {"arch_scorecard_invalid_category",
          fmt::format("scorecard[{}].category '{}' is not in the canonical set", i, category),
          "Use one of: 'files', 'modules', 'functions', 'reusable', 'changes' (lowercase, exact match). A complete "
          "valid tile looks like: " + kExample};
}
ValidationError no_tile_label(int i) {
  return {"arch_scorecard_missing_label", fmt::format("scorecard[{}].label is empty", i),
          "Give the category a display label, e.g. 'new files'. A complete valid tile looks like: " + kExample};
}
ValidationError items_not_array(int i) {
  return {"arch_scorecard_items_not_array", fmt::format("scorecard[{}].items must be an array", i),
          "List the drill-down items as objects (use [] when there are none). A complete valid tile looks like: " +
              kExample};
}
// The doubled braces are fmt escapes and print as { name, note? }. The hint does not go through
// fmt, so its braces are single. kind completes the phrase after "is", as in "a string" or "null".
ValidationError bad_item(int i, int j, const std::string& kind) {
  return {"arch_scorecard_item_invalid_shape",
          fmt::format("scorecard[{}].items[{}] is {} \u2014 each item must be an object {{ name, note? }} with a "
                      "non-empty string `name`, not a string",
                      i, j, kind),
          "Each item is an object like { \"name\": \"src/foo.ts\", \"note\": \"new module\" } \u2014 a bare string "
          "renders a blank row. The `note` is optional. A complete valid tile looks like: " + kExample};
}
// An absent key, an empty array and a string value share this finding, unlike the scorecard, where
// an empty array is valid.
const ValidationError kNoPhases{"arch_full_missing_phases", "phases must be a non-empty array",
                                "Emit the detailed implementation phases the implementer needs (one per scope phase)."};
ValidationError bad_number(int i) {
  return {"arch_phase_missing_number", fmt::format("phases[{}].number must be an integer", i),
          "Number each phase to match the scope's declared phases."};
}
ValidationError no_title(int i) {
  return {"arch_phase_missing_title", fmt::format("phases[{}].title is empty", i), "Give the phase a short title."};
}
ValidationError no_verification(int i) {
  return {"arch_phase_missing_verification", fmt::format("phases[{}].verification must be a non-empty array", i),
          "List at least one concrete verification check per phase (the implementer's contract)."};
}
ValidationError bad_effort(int i, const std::string& effort) {
  return {"arch_phase_invalid_effort", fmt::format("phases[{}].effort '{}' is not in the canonical set", i, effort),
          "Set effort to 'Small', 'Medium', or 'Large' (exact match)."};
}

// number is json rather than int so that a row can put 1.0 or "2" where an integer belongs. Title
// and verification are valid, so a finding on such a phase comes from the arguments.
json phase(json number, json effort = "Small") {
  return json{{"number", number}, {"title", "Core"}, {"verification", json::array({"runs"})}, {"effort", effort}};
}

// Starts from a payload without findings and applies the changes in list order: an ordinary value
// overwrites or adds its key, a discarded one erases it. full({{"diagram", kRemove}}) has no
// diagram key, whereas nullptr would keep the key with a null value. The base must stay valid, or
// rows that expect just their own findings would fail.
json full(std::initializer_list<std::pair<const char*, json>> changes) {
  json payload = json::parse(R"({"summary": "Plain summary.", "diagram": null,
    "scorecard": [{"category": "files", "label": "new files", "items": [{"name": "a.ts"}]}],
    "phases": [{"number": 1, "title": "Core", "verification": ["runs"], "effort": "Medium"}]})");
  for (const auto& [key, value] : changes) {
    if (value.is_discarded()) payload.erase(key);
    else payload[key] = value;
  }
  return payload;
}

// Discarded is a type of its own in nlohmann::json, distinct from null, so it can mean removal
// while null stays usable as a payload value.
const json kRemove = json(json::value_t::discarded);

// expected is in the order the validator must return its findings, and empty for a valid payload.
// name becomes part of the gtest name, so it must be unique in the table and contain no spaces or
// punctuation.
struct Case {
  const char* name;
  std::string pass;
  json payload;
  std::vector<ValidationError> expected;
};

// A wrong pass ends the check: the row with "decisions " also sets decisions to 3, yet expects
// invalid_pass alone. In the decisions pass an absent key is accepted but null is not. Findings
// for one decision come in the order what, why, options, and a bare string in place of the object
// gives all three.
std::vector<Case> cases() {
  // PhaseNumbers marks the edges of an accepted integer: -1, 0 and 9223372036854775807 pass, while
  // 1.0, "2" and 9223372036854775808, one past the signed 64-bit maximum, fail at indexes 2, 3 and
  // 4. TileShapes puts seven items in tile 0 and expects six item findings, since index 2,
  // {"name": "ok"}, is valid. A category of the wrong type, such as 7, is reported as ''.
  return {
      {"PassCapitalised", "Full", json::object(), {invalid_pass("Full")}},
      {"PassWithSpace", "decisions ", json{{"decisions", 3}}, {invalid_pass("decisions ")}},
      {"DecisionsAbsent", "decisions", json::object(), {}},
      {"DecisionsEmpty", "decisions", json{{"decisions", json::array()}}, {}},
      {"DecisionsNull", "decisions", json{{"decisions", nullptr}}, {kDecisionsNotArray}},
      {"DecisionShapes", "decisions",
       json::parse(R"({"decisions": [
          {"id": "d1", "what": "Store?", "why": "Cost", "options": [{"label": "A"}, {"label": " "}]},
          {"what": "x", "why": "y", "options": [{"label": "A"}, {"label": "B"}, {"label": "C"}]},
          "bare",
          {"what": "ok", "why": "ok", "options": [{"label": "A", "detail": "d", "recommended": true}, {"label": "B"}]}
       ]})"),
       {no_label(0, 1), bad_options(1), no_what(2), no_why(2), bad_options(2)}},
      {"FullValid", "full", full({}), {}},
      {"FullEmptyObject", "full", json::object(), {kNoSummary, kNoScorecard, kNoPhases}},
      {"FullDiagramKinds", "full", full({{"diagram", json::object()}}), {kBadDiagram}},
      {"FullDiagramNumber", "full", full({{"diagram", 3}}), {kBadDiagram}},
      {"FullDiagramEmptyString", "full", full({{"diagram", ""}}), {}},
      {"FullDiagramAbsent", "full", full({{"diagram", kRemove}}), {}},
      {"FullScorecardNull", "full", full({{"scorecard", nullptr}, {"summary", "  "}}), {kNoSummary, kScorecardNotArray}},
      {"FullScorecardEmpty", "full", full({{"scorecard", json::array()}}), {}},
      {"TileShapes", "full",
       full({{"scorecard", json::parse(R"([
          {"category": "Files", "label": "x", "items": ["src/a.ts", {"name": " "}, {"name": "ok"}, null, 1, true, []]},
          "bare",
          {"category": 7, "label": "y", "items": {}}
       ])")}}),
       {bad_category(0, "Files"), bad_item(0, 0, "a string"),
        bad_item(0, 1, "an object without a non-empty string `name`"), bad_item(0, 3, "null"), bad_item(0, 4, "a number"),
        bad_item(0, 5, "a boolean"), bad_item(0, 6, "an array"), bad_category(1, ""), no_tile_label(1),
        items_not_array(1), bad_category(2, ""), items_not_array(2)}},
      {"PhasesEmpty", "full", full({{"phases", json::array()}}), {kNoPhases}},
      {"PhasesNotArray", "full", full({{"phases", "1"}}), {kNoPhases}},
      {"PhaseNumbers", "full",
       full({{"phases", json::array({phase(-1), phase(0), phase(1.0), phase("2"),
                                     phase(json::parse("9223372036854775808")), phase(9223372036854775807LL)})}}),
       {bad_number(2), bad_number(3), bad_number(4)}},
      {"PhaseFields", "full",
       full({{"phases", json::array({json{{"number", 1}}, phase(2, "small"), phase(3, "S"), phase(4, "Large")})}}),
       {no_title(0), no_verification(0), bad_effort(0, ""), bad_effort(1, "small"), bad_effort(2, "S")}},
  };
}

class ArchitectureIntelRules : public ::testing::TestWithParam<Case> {};

// Vector equality covers count and order, so an extra, missing or swapped finding fails the row.
TEST_P(ArchitectureIntelRules, FindingsAreExactAndInOrder) {
  const Case& c = GetParam();
  EXPECT_EQ(validate_architecture_intel_payload(c.pass, c.payload), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Payloads, ArchitectureIntelRules, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Registers under plain ArchitectureIntelRules, while the table's tests run under
// Payloads/ArchitectureIntelRules, so a filter on one exact suite name misses the other.
TEST(ArchitectureIntelRules, ExampleTileIsTheDocumentedText) {
  // Pins the length because the rows compare hints with kExample itself, and the same edit made
  // here and in the validator would pass them.
  EXPECT_EQ(kExample.size(), 104u);
  // The tile has a label and an empty items array but no category, so the one finding is the
  // category one, whose hint must end with the example.
  auto errors = validate_architecture_intel_payload("full", full({{"scorecard", json::array({json{{"label", "x"}, {"items", json::array()}}})}}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].hint.ends_with(kExample));
}

}  // namespace
}  // namespace quorvel::mcp::taskmd_validator
