/*
 * Exercises the strict JSON reader on two levels: reading text into C++ records, and parsing text
 * into a tree of nodes. The record tests go through a sample family of types whose read_into
 * overloads name their fields or decode a tag, so parse_record on the outer Record drives the
 * nested reads and a failure comes back as one message. The node tests call parse directly for
 * syntax messages, the nesting limit and token positions, then compare results with nlohmann::json
 * on the same texts. Messages are compared as exact strings, so their wording is part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json_strict.hpp"

namespace js = quorvel::util::json_strict;
using quorvel::Status;

namespace {

// A record family shaped like state.json: counts, strings, a closed enumeration, string maps,
// free JSON values, nested records, an internally tagged actor and an aliased key.
enum class StageStatus { NotStarted, InProgress, Approved };

// The index returned for the matched name is cast straight to the enum, so the list here must keep
// the order of the enumerators: "approved" gives 2, which is StageStatus::Approved. Reordering one
// without the other would silently mislabel stages.
Status read_into(const js::Node& n, StageStatus& s) {
  auto index = js::read_variant(n, {"not_started", "in_progress", "approved"});
  if (!index) return quorvel::fail(index.error());
  s = static_cast<StageStatus>(*index);
  return quorvel::ok();
}

struct StageState {
  StageStatus status = StageStatus::NotStarted;
  // Stays empty both when the key is absent and when its value is null.
  std::optional<std::uint32_t> revision;
};

Status read_into(const js::Node& n, StageState& s) {
  return js::read_object(n, "struct StageState",
                         {js::required_field("status", s.status), js::optional_field("revision", s.revision)});
}

struct Actor {
  bool agent = false;
  std::string agent_type, session_id;
};

// Reads the tag first and the remaining fields second, in two passes over the same object. That
// makes the position of `kind` irrelevant: it may come after the fields whose meaning it decides.
Status read_into(const js::Node& n, Actor& a) {
  // This check has to come before the member scan, because a number or string has no members and
  // would otherwise be reported as lacking `kind` instead of having the wrong type.
  if (n.kind != js::Node::Kind::Object) return quorvel::fail(js::invalid_type_at(n, "internally tagged enum LoopBackActor"));
  // Doubles as the "tag seen" flag: null means no `kind` member has been met yet.
  const js::Node* kind = nullptr;
  for (const auto& m : n.members) {
    if (m.key != "kind") continue;
    // The error points at the repeated key, not at the first one or at its value.
    if (kind) return quorvel::fail(js::error_at(m.pos, "duplicate field `kind`"));
    // A non-string tag gets a different message here than from read_variant: the number 1 gives
    // "invalid type: integer `1`, expected variant identifier", where a stage status of 1 gives
    // "expected value".
    auto index = js::read_variant_identifier(m.value, {"user", "agent"});
    if (!index) return quorvel::fail(index.error());
    kind = &m.value;
    // Index 1 is "agent" in the list above, so that order matters too.
    a.agent = *index == 1;
  }
  // Absence is known only once the whole object has been scanned, so the error is placed at the
  // closing brace.
  if (!kind) return quorvel::fail(js::error_at(n.end, "missing field `kind`"));
  // A user actor carries no further fields, so its other members are not looked at; even
  // `"sessionId": 7` is accepted beside `"kind": "user"`.
  if (!a.agent) return quorvel::ok();
  // The second pass meets `kind` again as a key it has no field for, and unknown keys are skipped.
  return js::read_object(n, "internally tagged enum LoopBackActor",
                         {js::required_field("agentType", a.agent_type), js::required_field("sessionId", a.session_id)});
}

struct Workflow {
  std::string tier;
  std::vector<std::string> stages;
  std::string classified_by;
};

Status read_into(const js::Node& n, Workflow& w) {
  // The alias makes both spellings fill the same member and count as the same field. Errors name
  // the primary spelling, `classifiedBy`, whichever one the text used.
  return js::read_object(n, "struct WorkflowClassification",
                         {js::required_field("tier", w.tier), js::required_field("stages", w.stages),
                          js::required_field("classifiedBy", w.classified_by).with_alias("classified_by")});
}

// Plain members are the required fields; the std::optional ones may be missing or null. The
// integer widths matter, since they set the ranges that the error tests probe: u32 for `phase`,
// i64 for `revision`.
struct Record {
  std::string id;
  std::uint32_t phase = 0;
  std::vector<nlohmann::json> events;
  std::optional<bool> needs_architecture;
  std::optional<std::string> cancelled_at;
  std::optional<std::unordered_map<std::string, std::string>> approvals;
  // With a null in the text this is an empty optional, not an optional holding a JSON null.
  std::optional<nlohmann::json> intel;
  std::optional<std::map<std::string, StageState>> stages;
  std::optional<std::vector<Actor>> actors;
  std::optional<Workflow> workflow;
  std::optional<std::int64_t> revision;
};

Status read_into(const js::Node& n, Record& r) {
  // The type name is the text that wrong-type errors quote, as in "expected struct StateJson" when
  // the document is an array.
  return js::read_object(n, "struct StateJson",
                         {
                             js::required_field("id", r.id),
                             js::required_field("phase", r.phase),
                             js::required_field("events", r.events),
                             js::optional_field("needsArchitecture", r.needs_architecture),
                             js::optional_field("cancelledAt", r.cancelled_at),
                             js::optional_field("stageApprovals", r.approvals),
                             js::optional_field("architectureIntel", r.intel),
                             js::optional_field("stages", r.stages),
                             js::optional_field("actors", r.actors),
                             js::optional_field("workflow", r.workflow),
                             js::optional_field("revision", r.revision),
                         });
}

// Success becomes the marker "<no error>", so one table can hold accepted and refused inputs side
// by side.
std::string error_of(const std::string& text) {
  auto r = js::parse_record<Record>(text);
  return r ? std::string("<no error>") : r.error();
}

std::string bare(const std::string& error) {
  auto at = error.rfind(" at line ");
  return at == std::string::npos ? error : error.substr(0, at);
}

// A minimal valid record with `extra` members spliced in.
std::string with(const std::string& extra) { return R"({"id": "t", "phase": 0, "events": [])" + extra + "}"; }

}  // namespace

TEST(JsonStrict, ReadsARecordAndSkipsUnknownKeys) {
  // The input mixes the lenient cases: unknown keys (one of them repeated), nulls, fields out of
  // order, an aliased key and trailing whitespace after the document.
  auto r = js::parse_record<Record>(R"({
  "Stage": 1, "extra": {"deep": [1, {"x": null}]}, "extra": null,
  "id": "task-1",
  "phase": 4294967295,
  "events": [{"type": "b", "a": 1, "type": "later"}, 5, "s", null],
  "needsArchitecture": true,
  "cancelledAt": null,
  "stageApprovals": {"scope": "t1", "scope": "t2"},
  "architectureIntel": {"z": 1, "a": [true]},
  "stages": {"scope": {"status": "approved", "revision": 2}, "design": {"status": "in_progress", "revision": null}},
  "actors": [{"sessionId": "s1", "agentType": "builder", "kind": "agent"}, {"kind": "user", "sessionId": 7}],
  "workflow": {"tier": "full", "stages": ["scope"], "classified_by": "agent"},
  "revision": -3
}

)");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "task-1");
  // The largest value a u32 holds; one more is refused in WrongTypesAndRanges.
  EXPECT_EQ(r->phase, 4294967295u);
  ASSERT_EQ(r->events.size(), 4u);
  EXPECT_EQ(r->events[0].dump(), R"({"a":1,"type":"later"})");  // sorted keys, later repeat wins
  EXPECT_EQ(r->events[3], nullptr);
  EXPECT_EQ(r->needs_architecture, true);
  EXPECT_FALSE(r->cancelled_at);
  // Repeated keys inside a string map are data, and the later one wins, unlike a repeated record
  // field, which is an error.
  EXPECT_EQ(r->approvals->at("scope"), "t2");
  EXPECT_EQ(r->intel->dump(), R"({"a":[true],"z":1})");
  EXPECT_EQ(r->stages->at("scope").status, StageStatus::Approved);
  EXPECT_EQ(r->stages->at("scope").revision, 2u);
  EXPECT_FALSE(r->stages->at("design").revision);
  ASSERT_EQ(r->actors->size(), 2u);
  EXPECT_TRUE((*r->actors)[0].agent);
  EXPECT_EQ((*r->actors)[0].session_id, "s1");
  EXPECT_FALSE((*r->actors)[1].agent);
  EXPECT_EQ(r->workflow->classified_by, "agent");
  EXPECT_EQ(r->revision, -3);
}

TEST(JsonStrict, NullReadsAsAbsentForOptionalFieldsOnly) {
  auto r = js::parse_record<Record>(with(R"(, "architectureIntel": null, "workflow": null, "stages": null)"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->intel);
  EXPECT_FALSE(r->workflow);
  // For a required field null is a type error, not a missing field.
  EXPECT_EQ(bare(error_of(R"({"id": null, "phase": 0, "events": []})")), "invalid type: null, expected a string");
  EXPECT_EQ(bare(error_of(R"({"id": "t", "phase": 0, "events": null})")), "invalid type: null, expected a sequence");
}

TEST(JsonStrict, MissingAndDuplicateFields) {
  // Column 12 is the closing brace of the twelve-byte text. Of the two missing fields, `id` and
  // `events`, the one listed first in read_into is reported.
  EXPECT_EQ(error_of(R"({"phase": 0})"), "missing field `id` at line 1 column 12");
  EXPECT_EQ(bare(error_of(R"({"id": "t", "phase": 0})")), "missing field `events`");
  // The first occurrence is null and leaves the optional empty, yet it still counts as seen; a
  // check that merely asked whether the optional holds a value would miss this repeat.
  EXPECT_EQ(bare(error_of(with(R"(, "cancelledAt": null, "cancelledAt": "x")"))), "duplicate field `cancelledAt`");
  EXPECT_EQ(error_of("{\"id\": \"t\",\n \"id\": \"u\", \"phase\": 0, \"events\": []}"),
            "duplicate field `id` at line 2 column 2");
  // Reported as met: a type error before a repeat wins over it.
  EXPECT_EQ(bare(error_of(R"({"phase": "x", "id": "a", "id": "b"})")), "invalid type: string \"x\", expected u32");
  // The two spellings together are a duplicate, even though neither key is repeated literally.
  EXPECT_EQ(bare(error_of(with(R"(, "workflow": {"tier": "t", "stages": [], "classified_by": "a", "classifiedBy": "b"})"))),
            "duplicate field `classifiedBy`");
  EXPECT_EQ(bare(error_of(with(R"(, "workflow": {"tier": "t", "stages": []})"))), "missing field `classifiedBy`");
  EXPECT_EQ(bare(error_of(with(R"(, "stages": {"scope": {}})"))), "missing field `status`");
}

TEST(JsonStrict, WrongTypesAndRanges) {
  struct Case {
    std::string extra;
    std::string error;
  };
  // The wording shows how a number was classified. 18446744073709551615 still fits 64 unsigned
  // bits, so it is an integer of the wrong value for an i64; one more no longer fits, becomes
  // floating point and is therefore the wrong type. Likewise 2.0 is refused for being written as a
  // float, although it is whole.
  const Case cases[] = {
      {R"(, "revision": 2.0)", "invalid type: floating point `2.0`, expected i64"},
      {R"(, "revision": 9223372036854775807)", "<no error>"},
      {R"(, "revision": -9223372036854775808)", "<no error>"},
      {R"(, "revision": 18446744073709551615)", "invalid value: integer `18446744073709551615`, expected i64"},
      {R"(, "revision": 18446744073709551616)", "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {R"(, "revision": "1")", "invalid type: string \"1\", expected i64"},
      {R"(, "needsArchitecture": "false")", "invalid type: string \"false\", expected a boolean"},
      {R"(, "stageApprovals": {"scope": null})", "invalid type: null, expected a string"},
      {R"(, "stageApprovals": [])", "invalid type: sequence, expected a map"},
      {R"(, "stages": {"scope": "x"})", "invalid type: string \"x\", expected struct StageState"},
      {R"(, "actors": [5])", "invalid type: integer `5`, expected internally tagged enum LoopBackActor"},
      {R"(, "workflow": {"tier": "t", "stages": [null], "classifiedBy": "a"})", "invalid type: null, expected a string"},
      {R"(, "workflow": true)", "invalid type: boolean `true`, expected struct WorkflowClassification"},
  };
  for (const Case& c : cases) EXPECT_EQ(bare(error_of(with(c.extra))), c.error) << c.extra;

  // Here `extra` holds only the value of `phase`. The record is spelled out in the loop because
  // with() already supplies a `phase`, and a second one would be a duplicate. Range failures such
  // as -1 and 4294967296 (2^32) say "invalid value"; 1e2 is a float and is shown as `100.0`.
  const Case counts[] = {
      {"\"3\"", "invalid type: string \"3\", expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"2.5", "invalid type: floating point `2.5`, expected u32"},
      {"1e2", "invalid type: floating point `100.0`, expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  for (const Case& c : counts)
    EXPECT_EQ(bare(error_of(R"({"id": "t", "events": [], "phase": )" + c.extra + "}")), c.error) << c.extra;
  // Position of the offending value itself: the 5 is the eighth byte.
  EXPECT_EQ(error_of(R"({"id": 5, "phase": 0, "events": []})"), "invalid type: integer `5`, expected a string at line 1 column 8");
  EXPECT_EQ(error_of("[1]"), "invalid type: sequence, expected struct StateJson at line 1 column 1");
}

TEST(JsonStrict, EnumerationsAndTags) {
  // The list in the message depends on its length: three or more names, as here, read "one of"
  // with commas, two are joined by "or", and a single name stands alone.
  EXPECT_EQ(bare(error_of(with(R"(, "stages": {"scope": {"status": "done"}})"))),
            "unknown variant `done`, expected one of `not_started`, `in_progress`, `approved`");
  for (const char* bad : {"null", "1", "true", "[]"})
    EXPECT_EQ(bare(error_of(with(std::string(R"(, "stages": {"scope": {"status": )") + bad + "}}"))), "expected value") << bad;
  // Variant names are case-sensitive.
  EXPECT_EQ(bare(error_of(with(R"(, "actors": [{"kind": "User"}])"))), "unknown variant `User`, expected `user` or `agent`");
  EXPECT_EQ(bare(error_of(with(R"(, "actors": [{"kind": 1}])"))), "invalid type: integer `1`, expected variant identifier");
  // The tag is decided before any other field, so `kind` is reported although `sessionId` is
  // missing as well.
  EXPECT_EQ(bare(error_of(with(R"(, "actors": [{"agentType": "a"}])"))), "missing field `kind`");
  EXPECT_EQ(bare(error_of(with(R"(, "actors": [{"kind": "agent", "agentType": "a"}])"))), "missing field `sessionId`");
  EXPECT_EQ(js::unknown_variant("x", {"only"}), "unknown variant `x`, expected `only`");
}

TEST(JsonStrict, SyntaxErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Text that ends too early is reported at its last byte, so `{"id": "t",` gives column 11 and
  // empty text gives column 0. Other errors point at the byte that broke the rule, for example the
  // brace after a trailing comma; an out-of-range number points at its last digit.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"id\": \"t\",", "EOF while parsing an object at line 1 column 11"},
      {"{\"id\": ", "EOF while parsing a value at line 1 column 7"},
      {"{\"events\": [1, 2", "EOF while parsing a list at line 1 column 16"},
      {"{\"id\": \"tas", "EOF while parsing a string at line 1 column 11"},
      {"{\"id\": tru", "EOF while parsing a value at line 1 column 10"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 11"},
      {"{\"a\": x}", "expected value at line 1 column 7"},
      {"{\"a\": \"x\ny\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"a\": \"\\x\"}", "invalid escape at line 1 column 9"},
      {"{\"a\": 1e999}", "number out of range at line 1 column 11"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto r = js::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Whitespace, including blank lines, may follow the document; another token may not.
  EXPECT_TRUE(js::parse("{}\n\n \t\r\n"));
  // The literal is split because a hex escape takes in every hex digit after it, so "\xBF12" would
  // be read as one oversized escape. The byte order mark itself is skipped.
  auto bom = js::parse("\xEF\xBB\xBF" "12 ");
  ASSERT_TRUE(bom) << bom.error();
  EXPECT_EQ(bom->unsigned_integer, 12u);
}

TEST(JsonStrict, InvalidUtf8IsRefused) {
  // In order: a byte that UTF-8 does not use, a lead byte without its continuation byte (in a
  // key), an encoded surrogate, and a bad byte outside any string.
  for (const std::string text : {"{\"a\": \"\xff\"}", "{\"\xc3\x28\": 1}", "{\"a\": \"\xed\xa0\x80\"}", "\xff"}) {
    auto r = js::parse(text);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_EQ(bare(js::parse("{\"a\": \"\xff\"}").error()), "invalid UTF-8 in a string");
}

TEST(JsonStrict, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Covers arrays, arrays inside an object, and objects inside objects. None of these texts is
  // closed, so getting the recursion message and not an end-of-input one shows that parsing
  // stopped at the limit.
  for (const std::string& text : {std::string(100000, '['), "{\"x\": " + std::string(100000, '['),
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
                                    return s;
                                  }()}) {
    auto r = js::parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(bare(r.error()), "recursion limit exceeded");
  }
  // Pins the limit on both sides: 128 levels are accepted and 129 are refused.
  auto deep = js::parse(std::string(128, '[') + std::string(128, ']'));
  EXPECT_TRUE(deep);
  EXPECT_FALSE(js::parse(std::string(129, '[') + std::string(129, ']')));
}

TEST(JsonStrict, PositionsPointAtValuesKeysAndClosingBrackets) {
  // Lines and columns count from 1. On the second line the two spaces put the key "a" at column 3
  // and the string "x" at column 12.
  auto r = js::parse("{\n  \"a\": [1, \"x\"],\n  \"b\": -5\n}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->end.line, 4u);
  EXPECT_EQ(r->end.column, 1u);
  EXPECT_EQ(r->members[0].pos.line, 2u);
  EXPECT_EQ(r->members[0].pos.column, 3u);
  EXPECT_EQ(r->members[0].value.items[1].pos.column, 12u);
  EXPECT_EQ(r->members[1].value.pos.line, 3u);
  EXPECT_EQ(r->members[1].value.pos.column, 8u);
  // Negative whole numbers are Integer; non-negative ones that fit are Unsigned.
  EXPECT_EQ(r->members[1].value.kind, js::Node::Kind::Integer);
}

// Every value's position, and every key's and closing bracket's, names the byte its token starts
// at: across lines (also CRLF), escapes, a byte order mark, numbers at the very end and literals.
TEST(JsonStrict, EveryPositionPointsAtItsOwnToken) {
  const std::vector<std::string> texts = {
      "{\n  \"a\": [1, \"x\"],\n  \"b\": -5\n}",
      "{\"q\\\"uote\": \"a\\\\\", \"e\\\\\\\"\": [\"\\\"\", \"\\\\\\\\\", \"\\u00e9 \xc3\xa9\"], \"n\": null}",
      "\xEF\xBB\xBF{\"bom\": true, \"f\": false}",
      "[1.5e+3,-0.25E-2 ,0\r\n,{\"k\":{}},[[]], 18446744073709551615,-9223372036854775808]",
      "  42  ",
      "-7",
      "\"only\"",
      "[\n\n\ttrue\n]\n",
      "{\"events\":[{\"type\":\"x\",\"phase\":3},\n{\"type\":\"y\",\"checks\":[\"a\",\"b\"]}],\"id\":\"t\"}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Entry k is the byte offset where line k + 1 begins. Splitting at '\n' alone leaves the '\r'
    // of a CRLF as the last byte of its line.
    std::vector<std::size_t> line_starts = {0};
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') line_starts.push_back(i + 1);
    auto byte_at = [&](js::Position p) -> std::size_t {
      EXPECT_GE(p.line, 1u);
      EXPECT_LE(p.line, line_starts.size());
      return line_starts[p.line - 1] + p.column - 1;
    };
    // Receives itself as `self` because a lambda has no name to recurse through. It returns void,
    // which ASSERT_LT requires.
    auto check = [&](const auto& self, const js::Node& node) -> void {
      const std::size_t at = byte_at(node.pos);
      ASSERT_LT(at, text.size());
      const std::string_view rest = std::string_view(text).substr(at);
      switch (node.kind) {
        case js::Node::Kind::Object:
        case js::Node::Kind::Array: {
          const bool object = node.kind == js::Node::Kind::Object;
          EXPECT_EQ(rest.front(), object ? '{' : '[');
          EXPECT_EQ(text[byte_at(node.end)], object ? '}' : ']');
          for (const js::Node& item : node.items) self(self, item);
          for (const js::Node::Member& m : node.members) {
            const std::size_t key_at = byte_at(m.pos);
            EXPECT_EQ(text[key_at], '"');
            // A quote preceded by a backslash would be an escaped one inside a string, not the
            // start of a key.
            EXPECT_NE(text[key_at - 1], '\\');
            self(self, m.value);
          }
          break;
        }
        case js::Node::Kind::String:
          EXPECT_EQ(rest.front(), '"');
          EXPECT_NE(text[at - 1], '\\');
          break;
        case js::Node::Kind::Boolean: EXPECT_TRUE(rest.starts_with(node.boolean ? "true" : "false")); break;
        case js::Node::Kind::Null: EXPECT_TRUE(rest.starts_with("null")); break;
        case js::Node::Kind::Unsigned: EXPECT_TRUE(rest.starts_with(std::to_string(node.unsigned_integer))); break;
        case js::Node::Kind::Integer: EXPECT_TRUE(rest.starts_with(std::to_string(node.integer))); break;
        // strtod stops at the first byte that cannot continue the number. It may read from the
        // view's pointer because the view is a suffix of `text`, whose buffer ends in a NUL.
        case js::Node::Kind::Float: EXPECT_EQ(std::strtod(rest.data(), nullptr), node.floating); break;
      }
    };
    auto root = js::parse(text);
    ASSERT_TRUE(root) << root.error();
    check(check, *root);
  }
}

// Texts the reader takes must read as the JSON library reads them (values, the integer or float
// form of numbers, the later of two equal keys), and the reader takes exactly the texts the
// library takes: escapes and surrogate pairs, raw UTF-8, numbers at the edges of 64 bits and past
// them, malformed texts of every kind.
TEST(JsonStrict, AcceptsAndReadsWhatTheJsonLibraryDoes) {
  const std::vector<std::string> texts = {
      R"({"s": "a\"b\\c\/d\b\f\n\r\t", "u": "\u00e9\u20AC\ud83d\ude00\u0000x", "raw": "é € 😀 )" "\x7f" R"("})",
      "[0, -0, 1, -1, 18446744073709551615, -9223372036854775808, 9223372036854775807]",
      "[18446744073709551616, -9223372036854775809, 1.5, 1e2, -0.0, 0.1E-3]",
      R"({"a": 1, "a": {"x": 2}, "b": {"c": [true, false, null, {}, [], [[]], ""]}})",
      " \r\n\t{ \"k\" :\n[ 1 , 2 ] }\n ",
      "\"\"",
      "\xEF\xBB\xBF{}",
      "true",
      // Refused by both.
      "", " ", "{", "}", "[1,]", "{,}", "{\"a\":1,}", "{\"a\" 1}", "{1: 2}", "[1 2]", "{\"a\":1}}", "[]]",
      "[01]", "[-01]", "-", "-a", "1.", ".5", "+1", "1e", "1e+", "0x10", "1x", "--1", "tru", "nul", "falsey", "True",
      "\"\\udc00\"", "\"\\ud800\"", "\"\\ud800x\"", "\"\\ud800\\u0041\"", "\"\\u12g4\"", "\"\\u12\"", "\"\\x\"",
      "\"tab\there\"", "\"nl\nhere\"", "\"open", "\"\\",
      "\"\xc0\xaf\"", "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "\"\x80\"",
      "\xEF\xBB{}", "{} {}", "[1]x", "nulll",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto node = js::parse(text);
    // accept() reports malformed text by returning false, whereas parse() throws, so parse() below
    // runs on accepted texts alone.
    ASSERT_EQ(static_cast<bool>(node), nlohmann::json::accept(text)) << (node ? "" : node.error());
    if (node) {
      EXPECT_EQ(js::to_json(*node), nlohmann::json::parse(text));
    }
  }
  // Checks kinds separately because nlohmann::json compares numbers by value across integer and
  // float, so the equality above cannot tell them apart. Note that -0 is Unsigned, and that one
  // step past either 64-bit end becomes Float.
  auto numbers = js::parse("[-0, -1, 18446744073709551615, 18446744073709551616, -9223372036854775809]");
  ASSERT_TRUE(numbers) << numbers.error();
  const js::Node::Kind kinds[] = {js::Node::Kind::Unsigned, js::Node::Kind::Integer, js::Node::Kind::Unsigned,
                                  js::Node::Kind::Float, js::Node::Kind::Float};
  ASSERT_EQ(numbers->items.size(), std::size(kinds));
  for (std::size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(numbers->items[i].kind, kinds[i]) << i;
}
