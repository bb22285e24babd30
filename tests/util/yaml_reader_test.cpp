/*
 * Checks how yaml::parse turns text into nodes and how field tables passed to read_mapping turn
 * nodes into C++ records, down to the wording of the errors. A small family of records supplies
 * read_into overloads; `read` parses the text and calls the outermost one, which reaches the
 * nested records through their fields. Tests of records use `read`, or `error_of` and
 * `bare_error_of` where the message is what counts. Tests of aliases, malformed text and the
 * limits on nesting and alias expansion look at the result of yaml::parse directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/yaml.hpp"

namespace yaml = quorvel::util::yaml;
using quorvel::Status;

namespace {

// A record family shaped like the task front matter: required and optional texts, counts,
// an optional list of nested records, and a wrapper.
struct Issue {
  std::string system;
  std::string id;
  std::optional<std::string> url;
};

struct Front {
  std::string id;
  std::optional<std::string> type;
  std::string status;
  std::uint32_t phase = 0;
  // Listed with optional_field although it is a plain bool, so a document may leave the key out.
  bool flag = false;
  // The optional around the vector keeps a list that is absent apart from one that is present but
  // empty.
  std::optional<std::vector<Issue>> issues;
  std::optional<std::vector<std::string>> labels;
  // Takes whatever structure the document holds under `team`, without a table of its own.
  std::optional<yaml::Value> team;
};

struct Wrapper {
  Front front;
};

// The name in the second argument is what error messages show after "expected"; it need not match
// the C++ type. These overloads have to stay in the namespace of their records, because the
// templates in the YAML header were declared earlier and find them through the argument types.
Status read_into(const yaml::Node& n, Issue& i) {
  return yaml::read_mapping(n, "struct LinkedIssue", {
                                                         yaml::required_field("system", i.system),
                                                         yaml::required_field("id", i.id),
                                                         yaml::optional_field("url", i.url),
                                                     });
}

// The order of this table is visible in errors: when several required keys are missing, the first
// one listed here is named.
Status read_into(const yaml::Node& n, Front& f) {
  return yaml::read_mapping(n, "struct TaskFrontmatter", {
                                                             yaml::required_field("id", f.id),
                                                             yaml::optional_field("type", f.type),
                                                             yaml::required_field("status", f.status),
                                                             yaml::required_field("phase", f.phase),
                                                             yaml::optional_field("flag", f.flag),
                                                             yaml::optional_field("linked_issues", f.issues),
                                                             yaml::optional_field("labels", f.labels),
                                                             yaml::optional_field("team", f.team),
                                                         });
}

Status read_into(const yaml::Node& n, Wrapper& w) {
  return yaml::read_mapping(n, "struct FrontmatterWrapper", {yaml::required_field("quorvel", w.front)});
}

quorvel::Result<Wrapper> read(std::string_view text) {
  auto root = yaml::parse(text);
  if (!root) return quorvel::fail(root.error());
  Wrapper w;
  // The record may be partly filled when a field fails. It is dropped here, and the caller gets
  // the error alone.
  if (Status s = read_into(*root, w); !s) return quorvel::fail(s.error());
  return w;
}

// A successful read gives a marker text, so a case that should have failed shows up as a plain
// mismatch.
std::string error_of(std::string_view text) {
  auto r = read(text);
  return r ? std::string("<no error>") : r.error();
}

// The error without its position suffix.
std::string bare_error_of(std::string_view text) {
  // Searches from the end because the message may quote document text that holds the same words. A
  // message without a position is returned whole.
  std::string e = error_of(text);
  auto at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

}  // namespace

TEST(YamlReader, ReadsARecordWithNestedListAndSkipsUnknownKeys) {
  // Key names are case-sensitive, so `Status` is just another unknown key beside `status`. `extra`
  // may occur twice because repetition is an error for listed keys, not for skipped ones. The two
  // issues use block and flow form to show that both fill the same record.
  auto w = read(
      "quorvel:\n"
      "  id: task-1\n"
      "  Status: ignored\n"
      "  extra: {a: [1, 2]}\n"
      "  extra: again\n"
      "  status: active\n"
      "  phase: 3\n"
      "  linked_issues:\n"
      "  - system: github\n"
      "    id: '42'\n"
      "    other: skipped\n"
      "  - {system: jira, id: X-1, url: 'https://x/y'}\n"
      "other_root: 1\n");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->front.id, "task-1");
  EXPECT_EQ(w->front.status, "active");
  EXPECT_EQ(w->front.phase, 3u);
  EXPECT_FALSE(w->front.type);
  ASSERT_TRUE(w->front.issues);
  ASSERT_EQ(w->front.issues->size(), 2u);
  EXPECT_EQ((*w->front.issues)[0].id, "42");
  EXPECT_FALSE((*w->front.issues)[0].url);
  EXPECT_EQ((*w->front.issues)[1].url, "https://x/y");
}

TEST(YamlReader, TextFieldsTakeAnyScalarAsWritten) {
  struct Case {
    const char* value;
    const char* text;
  };
  // A text field ignores the type a bare scalar would have: `1.0` keeps its zero, `null` gives
  // four letters, and a missing value gives empty text. Quotes and escapes are resolved first, so
  // `"a\tb"` arrives with a real tab.
  const Case cases[] = {
      {"1.0", "1.0"},   {"null", "null"}, {"~", "~"},   {"NULL", "NULL"}, {"", ""},
      {"true", "true"}, {"'null'", "null"}, {"0x1F", "0x1F"}, {"\"a\\tb\"", "a\tb"},
  };
  for (const Case& c : cases) {
    auto w = read(std::string("quorvel:\n  id: ") + c.value + "\n  status: s\n  phase: 0\n");
    ASSERT_TRUE(w) << c.value << ": " << w.error();
    EXPECT_EQ(w->front.id, c.text) << c.value;
  }
}

// Every escape of a double-quoted scalar reads as the UTF-8 form of the character it names.
TEST(YamlReader, EscapesReadAsUtf8) {
  struct Case {
    const char* escaped;
    const char* text;
  };
  const Case cases[] = {
      {"\\N", "\xC2\x85"},           {"\\_", "\xC2\xA0"},           {"\\L", "\xE2\x80\xA8"},
      {"\\P", "\xE2\x80\xA9"},      {"\\x41", "A"},                {"\\xe9", "\xC3\xA9"},
      {"\\x85", "\xC2\x85"},         {"\\u00A0", "\xC2\xA0"},       {"\\u20AC", "\xE2\x82\xAC"},
      {"\\U0001F600", "\xF0\x9F\x98\x80"}, {"\\t\\\\\\\"", "\t\\\""},
      // Beside characters whose UTF-8 holds the same bytes as continuations (à is C3 A0, … is E2 80 A6).
      {"\xC3\xA0\\_\xE2\x80\xA6\\N\\N", "\xC3\xA0\xC2\xA0\xE2\x80\xA6\xC2\x85\xC2\x85"},
  };
  for (const Case& c : cases) {
    // Runs each row bare and behind a `!!str` tag, since a tag before the opening quote must not
    // change how the escapes are read.
    for (const std::string& form : {std::string("\"") + c.escaped + "\"", std::string("!!str \"") + c.escaped + "\""}) {
      auto w = read("quorvel:\n  id: " + form + "\n  status: s\n  phase: 0\n");
      ASSERT_TRUE(w) << form << ": " << w.error();
      EXPECT_EQ(w->front.id, c.text) << form;
    }
  }
  // Keys are scalars too.
  auto root = yaml::parse("\"a\\_b\": 1\n");
  ASSERT_TRUE(root) << root.error();
  // `\_` is the no-break space U+00A0. The literal is split because the `b` would otherwise be
  // taken as another hex digit.
  EXPECT_EQ(root->entries.at(0).key.text, "a\xC2\xA0" "b");
}

TEST(YamlReader, NullFormsOfOptionalTextAreAbsentButQuotedNullIsText) {
  // In an optional field these five spellings mean absent, whereas the required `id` in the test
  // of text fields takes the same words as text.
  for (const char* v : {"", "~", "null", "Null", "NULL"}) {
    auto w = read(std::string("quorvel:\n  id: x\n  type: ") + v + "\n  status: s\n  phase: 0\n");
    ASSERT_TRUE(w) << v << ": " << w.error();
    EXPECT_FALSE(w->front.type) << v;
  }
  auto w = read("quorvel:\n  id: x\n  type: \"null\"\n  status: s\n  phase: 0\n");
  ASSERT_TRUE(w);
  // Comparing the optional itself with a text is false when it is empty, so this also checks that
  // a value is present.
  EXPECT_EQ(w->front.type, "null");
  // `nULL` is not a null word.
  w = read("quorvel:\n  id: x\n  type: nULL\n  status: s\n  phase: 0\n");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->front.type, "nULL");
}

TEST(YamlReader, AnEmptyValueBeforeAKeyNamedNullIsEmptyText) {
  // The value of `a` is empty and the next line starts with the word `null` as a key. That word
  // must not be taken as the value of `a`. Nodes keep scalars as written, which is why `b` still
  // holds `~` here.
  auto root = yaml::parse("a:\nnull: x\nb: ~\n");
  ASSERT_TRUE(root) << root.error();
  ASSERT_EQ(root->entries.size(), 3u);
  EXPECT_EQ(root->entries[0].value.text, "");
  EXPECT_EQ(root->entries[1].key.text, "null");
  EXPECT_EQ(root->entries[1].value.text, "x");
  EXPECT_EQ(root->entries[2].value.text, "~");
}

TEST(YamlReader, ValueKindMismatchesAndRanges) {
  // Both required texts are already in place, so the error of each row comes from its own body.
  const std::string head = "quorvel:\n  id: x\n  status: s\n";
  struct Case {
    std::string body;
    std::string error;
  };
  // "invalid type" stands for the wrong kind of value and "invalid value" for an integer too large
  // for the field: 4294967296 is 2^32, one more than a u32 holds. The long row of nines exceeds 64
  // bits as well and is still reported as an integer with all its digits. A quoted scalar is a
  // string, so '3' is no number and 'true' no boolean; the bare word `yes` is a string too.
  const Case cases[] = {
      {"  phase: '3'\n", "invalid type: string \"3\", expected u32"},
      {"  phase: -1\n", "invalid type: integer `-1`, expected u32"},
      {"  phase: 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"  phase: 99999999999999999999999\n", "invalid value: integer `99999999999999999999999`, expected u32"},
      {"  phase: 2.5\n", "invalid type: floating point `2.5`, expected u32"},
      {"  phase: ~\n", "invalid type: null, expected u32"},
      {"  phase: [1]\n", "invalid type: sequence, expected u32"},
      {"  phase: 0\n  flag: yes\n", "invalid type: string \"yes\", expected a boolean"},
      {"  phase: 0\n  flag: 'true'\n", "invalid type: string \"true\", expected a boolean"},
      {"  phase: 0\n  labels: a\n", "invalid type: string \"a\", expected a sequence"},
      {"  phase: 0\n  linked_issues: 5\n", "invalid type: integer `5`, expected a sequence"},
      {"  phase: 0\n  linked_issues: [x]\n", "invalid type: string \"x\", expected struct LinkedIssue"},
      {"  phase: 0\n  linked_issues: [{system: s}]\n", "missing field `id`"},
      {"  phase: 0\n  type: {a: 1}\n", "invalid type: map, expected a string"},
      {"  phase: 0\n  ? [a]\n  : x\n", "invalid type: sequence, expected field identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(bare_error_of(head + c.body), c.error) << c.body;

  // 4294967295 is 2^32 - 1, the largest value that fits. `True` counts as a boolean, and the
  // labels 1 and null become texts because the items are strings.
  auto w = read(head + "  phase: 4294967295\n  flag: True\n  labels: [a, 1, null]\n");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->front.phase, 4294967295u);
  EXPECT_TRUE(w->front.flag);
  EXPECT_EQ(*w->front.labels, (std::vector<std::string>{"a", "1", "null"}));
}

TEST(YamlReader, MissingAndDuplicateFields) {
  // An empty document behaves like an empty mapping, so the complaint is about the missing key and
  // not about a null.
  EXPECT_EQ(bare_error_of(""), "missing field `quorvel`");
  EXPECT_EQ(bare_error_of("# only a comment\n"), "missing field `quorvel`");
  EXPECT_EQ(bare_error_of("other: 1\n"), "missing field `quorvel`");
  // Nothing after the colon likewise reads as an empty record, which then lacks `id`. The explicit
  // `~` in the next check is a null and fails as the wrong type.
  EXPECT_EQ(bare_error_of("quorvel:\n"), "missing field `id`");
  EXPECT_EQ(bare_error_of("quorvel: ~\n"), "invalid type: null, expected struct TaskFrontmatter");
  EXPECT_EQ(bare_error_of("quorvel: text\n"), "invalid type: string \"text\", expected struct TaskFrontmatter");
  EXPECT_EQ(bare_error_of("- a\n"), "invalid type: sequence, expected struct FrontmatterWrapper");
  EXPECT_EQ(bare_error_of("just text\n"), "invalid type: string \"just text\", expected struct FrontmatterWrapper");
  // The first missing key in table order, not document order.
  EXPECT_EQ(bare_error_of("quorvel:\n  phase: 1\n"), "missing field `id`");
  // `type` stands between `id` and `status` in the table but is optional, so the search for a
  // missing key passes over it.
  EXPECT_EQ(bare_error_of("quorvel:\n  id: x\n"), "missing field `status`");
  // A repeated listed key fails when met, even when its first value was null.
  EXPECT_EQ(bare_error_of("quorvel:\n  type: ~\n  type: t\n"), "duplicate field `type`");
  // The second `quorvel` holds a text where a record is expected, yet the duplicate is reported:
  // the key is checked before its value is read.
  EXPECT_EQ(bare_error_of("quorvel:\n  id: a\n  status: s\n  phase: 0\nquorvel: x\n"), "duplicate field `quorvel`");
  // Reported as met: the earlier type error wins over the later duplicate.
  EXPECT_EQ(bare_error_of("quorvel:\n  phase: x\n  id: a\n  id: b\n"), "invalid type: string \"x\", expected u32");
}

TEST(YamlReader, ErrorsCarryThePosition) {
  // Lines and columns count from 1. In `  phase: -1` nine characters come before the value, hence
  // column 10.
  EXPECT_EQ(error_of("quorvel:\n  id: x\n  status: s\n  phase: -1\n"),
            "invalid type: integer `-1`, expected u32 at line 4 column 10");
  // A duplicate points at the repeated key, here after two spaces of indentation, and not at its
  // value.
  EXPECT_EQ(error_of("quorvel:\n  id: a\n  id: b\n"), "duplicate field `id` at line 3 column 3");
  EXPECT_EQ(error_of(""), "missing field `quorvel`");
}

TEST(YamlReader, AliasResolvesAndAnAliasOfAFieldIsAccepted) {
  // The alias must give `issue` the full anchored mapping, so that reading it works as if the
  // mapping had been written there.
  auto root = yaml::parse("base: &b {system: s, id: i}\nissue: *b\n");
  ASSERT_TRUE(root) << root.error();
  Issue issue;
  std::optional<std::string> classified;
  ASSERT_TRUE(read_mapping(root->entries[1].value, "struct LinkedIssue",
                           {yaml::required_field("system", issue.system), yaml::required_field("id", issue.id)}));
  EXPECT_EQ(issue.system, "s");

  auto two = yaml::parse("classified_by: a\nclassifiedBy: b\n");
  ASSERT_TRUE(two);
  // Both spellings fill the same field, so a document using both repeats it. The message gives the
  // field's main name even when the first key met was the alias, and the position is that of the
  // second key.
  Status s = yaml::read_mapping(*two, "struct X", {yaml::optional_field("classifiedBy", classified).with_alias("classified_by")});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "duplicate field `classifiedBy` at line 2 column 1");
}

TEST(YamlReader, OpaqueValuesKeepTheirStructureAndScalarKinds) {
  auto w = read(
      "quorvel:\n  id: x\n  status: s\n  phase: 0\n"
      "  team:\n    members: [ann, 'bob', 7, 1.50, true, ~]\n    lead: {name: ann, since: 2024}\n");
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(w->front.team);
  const yaml::Value& team = *w->front.team;
  const yaml::Value* members = team.find("members");
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->items.size(), 6u);
  EXPECT_EQ(members->items[1], yaml::Value::from_string("bob"));
  EXPECT_EQ(members->items[2], yaml::Value::from_int(7));
  EXPECT_EQ(members->items[3].kind, yaml::Value::Kind::Float);
  // A float keeps the text it was written with, trailing zero included, while the conversion to
  // JSON below yields the number 1.5.
  EXPECT_EQ(members->items[3].text, "1.50");
  EXPECT_EQ(members->items[4], yaml::Value::from_bool(true));
  EXPECT_TRUE(members->items[5].is_null());
  EXPECT_EQ(yaml::to_json(team), nlohmann::json::parse(
                                      R"({"members":["ann","bob",7,1.5,true,null],"lead":{"name":"ann","since":2024}})"));

  // Written and read back, the value is the same.
  auto again = yaml::parse(yaml::emit(team));
  ASSERT_TRUE(again) << again.error();
  auto value = yaml::read_value(*again);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, team);

  // A repeated key inside an opaque mapping cannot be written back faithfully: refused.
  EXPECT_EQ(bare_error_of("quorvel:\n  id: x\n  status: s\n  phase: 0\n  team: {a: 1, a: 2}\n"),
            "duplicate entry with key \"a\"");
}

TEST(YamlReader, MalformedTextFails) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The last three rows hold a quote that does not close the scalar: a doubled one in single
  // quotes and an escaped one in double quotes. C2 80 is well-formed UTF-8 for U+0080, so it
  // passes the encoding check and fails as a control character. A second document is an error, not
  // something to be ignored.
  const Case cases[] = {
      {"a: [1\n", "end of sequence flow not found"},
      {"a: b: c\n", "illegal map value"},
      {"a: *nope\n", "the referenced anchor is not defined"},
      {"a: 1\n---\nb: 2\n", "more than one YAML document in the text"},
      {"a: \xff\n", "invalid UTF-8"},
      {"a: \x01\n", "control characters are not allowed"},
      {"a: \xc2\x80\n", "control characters are not allowed"},
      {"a: \"cut off\n", "unterminated quoted scalar"},
      {"a: 'cut ''off\n", "unterminated quoted scalar"},
      {"a: &x \"cut \\\"off\n", "unterminated quoted scalar"},
  };
  for (const Case& c : cases) {
    auto r = yaml::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  // The closed counterparts of the rows above. A line break inside a quoted scalar folds into a
  // single space, so `two` and `lines` end up on one line.
  auto closed = yaml::parse("a: 'it''s'\nb: \"q\\\"\"\nc: \"two\n  lines\"\n");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->entries[1].value.text, "q\"");
  EXPECT_EQ(closed->entries[2].value.text, "two lines");
  // A leading byte order mark is allowed.
  EXPECT_TRUE(yaml::parse("\xEF\xBB\xBF" "a: ~\n"));
}

TEST(YamlReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Three ways to nest deeply: flow sequences, flow mappings, and block sequences opened on one
  // line by repeated dashes. The brackets are never closed, so the depth limit has to strike
  // before the parser reaches the end and finds them open.
  for (const std::string& text : {std::string(100000, '['), std::string(100000, '{'),
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 50000; ++i) s += "- ";
                                    return s + "x\n";
                                  }()}) {
    auto r = yaml::parse(text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("recursion limit exceeded")) << r.error();
  }
  // Within the limit is fine.
  EXPECT_TRUE(yaml::parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(YamlReader, AliasBombAndRecursiveAliasAreRefused) {
  // `a` holds ten items and each list from `b` to `j` holds ten aliases of the one before, so `j`
  // alone would expand to 10^10 items from a text of 460 bytes.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  std::string prev = "a";
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = std::string(1, c);
  }
  // Few nodes, each alias a copy of one long text: the copies' bytes count, not only their number.
  std::string text_bomb = "a: &a '" + std::string(1 << 20, 'x') + "'\nb: [*a";
  // 64 aliases of a text of 1 MiB would take 64 MiB, although the document itself is little more
  // than 1 MiB.
  for (int i = 1; i < 64; ++i) text_bomb += ", *a";
  text_bomb += "]\n";
  // Here the long text is a key of the anchored mapping, so the bytes of keys must count towards
  // the limit as well as those of values.
  std::string keyed_bomb = "a: &a\n  ? '" + std::string(1 << 20, 'k') + "'\n  : ~\nb: [*a";
  for (int i = 1; i < 64; ++i) keyed_bomb += ", *a";
  keyed_bomb += "]\n";
  for (const std::string* text : {&bomb, &text_bomb, &keyed_bomb}) {
    auto r = yaml::parse(*text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("alias expansion limit exceeded")) << r.error();
  }
  // Aliases of short texts, and one long anchored text used a few times, are fine.
  std::string few = "a: &a '" + std::string(1 << 20, 'x') + "'\nb: [*a, *a, *a]\nc: &c word\nd: [*c";
  // A thousand aliases of a four-letter word cost little, so their number alone must not trip the
  // limit.
  for (int i = 1; i < 1000; ++i) few += ", *c";
  few += "]\n";
  auto fine = yaml::parse(few);
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(fine->entries[1].value.items[2].text.size(), std::size_t{1} << 20);
  EXPECT_EQ(fine->entries[3].value.items.size(), 1000u);

  // The anchor encloses its own alias, so expansion would never end. It is reported as an error of
  // its own, apart from the size limit.
  auto rec = yaml::parse("a: &a [*a]\n");
  ASSERT_FALSE(rec);
  EXPECT_TRUE(rec.error().starts_with("recursive alias")) << rec.error();
}
