/*
 * Checks the reader that turns a task's YAML front matter into typed fields, and the JSON form of
 * linked issues. One table pairs faulty YAML with the exact message expected, with the position
 * cut off. The other tests read valid input and look at how null, quoted text, numbers, unknown
 * keys and aliases end up in the fields.
 */
#include <gtest/gtest.h>

#include "tasks/front_matter.hpp"

namespace quorvel::tasks {
namespace {

// Holds the five required fields and ends inside the quorvel mapping. A line appended with two
// blanks of indentation adds a field to it, and one without indentation starts a new top-level
// key.
const std::string kBase = "quorvel:\n  id: t\n  status: active\n  stage: scope\n  phase: 0\n  total_phases: 1\n";

// The reader's message without the position suffix.
std::string error_of(const std::string& yaml) {
  // Input that is read without error yields "(read)", which equals none of the expected messages,
  // so such a case fails visibly.
  auto r = parse_frontmatter_yaml(yaml);
  if (r) return "(read)";
  const std::string& e = r.error();
  const auto at = e.find(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

TEST(FrontMatterReader, Errors) {
  struct Case {
    std::string yaml;
    const char* error;
  };
  // Messages name the first problem met: with status and stage both missing, status is reported.
  // Field names must match exactly, so "Status" and "total-phases" count as unknown keys and the
  // real field as missing. Numbers are not converted from text: a quoted '3' is a string.
  // 4294967296 is one more than a u32 can hold and is reported as an invalid value, while -1 and
  // 1.5 are invalid types.
  const std::vector<Case> cases = {
      {"", "missing field `quorvel`"},
      {"# only a comment\n", "missing field `quorvel`"},
      {"quorvel:\n", "missing field `id`"},
      {"quorvel: text\n", "invalid type: string \"text\", expected struct TaskFrontmatter"},
      {"- a\n", "invalid type: sequence, expected struct FrontmatterWrapper"},
      {"just text\n", "invalid type: string \"just text\", expected struct FrontmatterWrapper"},
      {"quorvel:\n  id: t\n  phase: 0\n  total_phases: 1\n", "missing field `status`"},
      {"quorvel:\n  id: t\n  Status: active\n  stage: s\n  phase: 0\n  total_phases: 1\n", "missing field `status`"},
      {"quorvel:\n  id: t\n  status: a\n  stage: s\n  phase: 0\n  total-phases: 1\n", "missing field `total_phases`"},
      {kBase + "quorvel:\n  id: u\n", "duplicate field `quorvel`"},
      {kBase + "  id: again\n", "duplicate field `id`"},
      {kBase + "  type: [a]\n", "invalid type: sequence, expected a string"},
      {"quorvel:\n  id: {a: 1}\n", "invalid type: map, expected a string"},
      {"quorvel:\n  id: t\n  status: a\n  stage: s\n  phase: '3'\n  total_phases: 1\n",
       "invalid type: string \"3\", expected u32"},
      {"quorvel:\n  id: t\n  status: a\n  stage: s\n  phase: -1\n  total_phases: 1\n",
       "invalid type: integer `-1`, expected u32"},
      {"quorvel:\n  id: t\n  status: a\n  stage: s\n  phase: 1.5\n  total_phases: 1\n",
       "invalid type: floating point `1.5`, expected u32"},
      {"quorvel:\n  id: t\n  status: a\n  stage: s\n  phase: null\n  total_phases: 1\n",
       "invalid type: null, expected u32"},
      {"quorvel:\n  id: t\n  status: a\n  stage: s\n  phase: 0\n  total_phases: 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {kBase + "  linked_issues: text\n", "invalid type: string \"text\", expected a sequence"},
      {kBase + "  linked_issues:\n  - id: '1'\n", "missing field `system`"},
      {kBase + "  linked_issues:\n  - system: gh\n", "missing field `id`"},
      {kBase + "  linked_issues:\n  - 5\n", "invalid type: integer `5`, expected struct LinkedIssue"},
      {"quorvel:\n  ? [a]\n  : 1\n", "invalid type: sequence, expected field identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.yaml), c.error) << c.yaml;
}

// Null means different things by field. In the required text fields status and stage it is kept as
// the text written, "null" and "~"; in optional ones it means no value, as does an empty entry
// like source. Quoting makes it text again, so type is "null". Unknown keys are skipped, even when
// repeated, although a known key given twice is an error.
TEST(FrontMatterReader, ValueKinds) {
  auto r = parse_frontmatter_yaml(
      "other: [1, 2]\nquorvel:\n  id: t\n  status: null\n  stage: ~\n  phase: 3\n  total_phases: 4294967295\n"
      "  type: 'null'\n  priority: ~\n  source:\n  mode: Null\n  unknown: {x: 1}\n  unknown: again\n"
      "  linked_issues:\n  - system: gh\n    id: 12\n    extra: skip\n");
  ASSERT_TRUE(r) << r.error();
  // This refers into r, so r must outlive it.
  const TaskFrontmatter& fm = r->quorvel;
  EXPECT_EQ(fm.status, "null");
  EXPECT_EQ(fm.stage, "~");
  EXPECT_EQ(fm.phase, 3u);
  EXPECT_EQ(fm.total_phases, 4294967295u);
  EXPECT_EQ(fm.type, "null");
  EXPECT_EQ(fm.priority, std::nullopt);
  EXPECT_EQ(fm.source, std::nullopt);
  EXPECT_EQ(fm.mode, std::nullopt);
  ASSERT_TRUE(fm.linked_issues);
  ASSERT_EQ(fm.linked_issues->size(), 1u);
  // The unquoted id 12 becomes the text "12", the extra key is dropped, and the absent url and
  // title stay unset.
  EXPECT_EQ((*fm.linked_issues)[0], (LinkedIssue{"gh", "12", std::nullopt, std::nullopt}));
}

// A null list counts as absent, whereas [] is a list that is present and empty; the two must stay
// distinct.
TEST(FrontMatterReader, LinkedIssuesNullAndEmpty) {
  auto absent = parse_frontmatter_yaml(kBase + "  linked_issues: null\n");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->quorvel.linked_issues.has_value());
  auto empty = parse_frontmatter_yaml(kBase + "  linked_issues: []\n");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->quorvel.linked_issues.has_value());
  EXPECT_TRUE(empty->quorvel.linked_issues->empty());
}

// The anchor sits under a top-level key that the reader otherwise ignores, so aliases must be
// resolved over the whole document and not just within quorvel.
TEST(FrontMatterReader, AliasesResolve) {
  auto r = parse_frontmatter_yaml("base: &s scope\nquorvel:\n  id: t\n  status: a\n  stage: *s\n  phase: 0\n  total_phases: 1\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->quorvel.stage, "scope");
}

TEST(LinkedIssueJson, OptionalFieldsLeftOut) {
  // Unset fields are omitted rather than written as null. The text is compared, so the order is
  // checked as well: system comes before id, which sorted keys would not give.
  EXPECT_EQ(to_json(LinkedIssue{"gh", "1", std::nullopt, std::nullopt}).dump(), R"({"system":"gh","id":"1"})");
  EXPECT_EQ(to_json(LinkedIssue{"gh", "1", "u", "t"}).dump(), R"({"system":"gh","id":"1","url":"u","title":"t"})");
}

}  // namespace
}  // namespace quorvel::tasks
