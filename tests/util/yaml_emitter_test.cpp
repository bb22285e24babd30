/*
 * Checks the text that yaml::emit and yaml::yaml_scalar write, both against exact expected strings
 * and by reading it back. Values are built with chained set and push calls, emitted, and passed
 * through yaml::parse and yaml::read_value, after which they must equal what went in. The two
 * helpers do the same for a single scalar, once as a value and once as a key. The exact strings
 * fix the layout and the quoting style, while the round trips show that quoting keeps the text
 * intact.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/yaml.hpp"

namespace yaml = quorvel::util::yaml;
using yaml::Value;

namespace {

// Reads `text` back as the single value under key `k` of a one-entry document.
std::string read_back(const std::string& document) {
  // Failures come back as text in angle brackets, so the caller's EXPECT_EQ prints the parser's
  // message beside the expected text. The entry count catches a scalar that spilled over into a
  // second key.
  auto root = yaml::parse(document);
  if (!root) return "<parse error: " + root.error() + ">";
  if (root->kind != yaml::Node::Kind::Mapping || root->entries.size() != 1) return "<not one entry>";
  auto text = yaml::read_text(root->entries[0].value);
  return text ? *text : "<" + text.error() + ">";
}

// Takes the text straight from the key's node and ignores the value, so it shows whether a scalar
// survives in key position.
std::string read_key(const std::string& document) {
  auto root = yaml::parse(document);
  if (!root) return "<parse error: " + root.error() + ">";
  if (root->kind != yaml::Node::Kind::Mapping || root->entries.size() != 1) return "<not one entry>";
  return root->entries[0].key.text;
}

}  // namespace

TEST(YamlEmitter, WritesTheDefaultConfigurationByteForByte) {
  Value repo = Value::mapping();
  // A null entry is written out as `name: null`, not dropped, so these six keys must all appear in
  // the expected text.
  for (const char* key : {"name", "languages", "frameworks", "test_runner", "run_command", "ci_cd"})
    repo.set(key, Value::null());
  Value defaults = Value::mapping()
                       .set("mode", Value::from_string("human-in-the-loop"))
                       .set("branch_strategy", Value::from_string("worktree"))
                       .set("auto_push_enabled", Value::from_bool(false))
                       .set("offline_override", Value::from_bool(false))
                       .set("completion_mode", Value::from_string("merge"));
  Value config = Value::mapping()
                     .set("version", Value::from_string("1.0"))
                     .set("theme", Value::from_string("dark"))
                     .set("repo", repo)
                     .set("defaults", defaults)
                     .set("agents", Value::null())
                     .set("concurrency", Value::null())
                     .set("context_monitor", Value::mapping()
                                                 .set("sensitivity", Value::from_string("attentive"))
                                                 .set("max_nudge_frequency", Value::from_uint(120))
                                                 .set("auto_update_artifacts", Value::from_bool(false)))
                     .set("design_system", Value::null())
                     .set("permissions", Value::mapping()
                                             .set("tier1_read_inspections", Value::from_bool(true))
                                             .set("tier2_scoped_filesystem", Value::from_bool(true))
                                             .set("tier3_workflow_writes", Value::from_bool(true)))
                     .set("team", Value::null())
                     .set("user", Value::null());
  // Keys follow the order of the set calls, and each level indents by two spaces. `version` is a
  // string that looks like a number, so it needs quotes to stay one, while the real number 120 and
  // the booleans are written bare.
  const std::string expected =
      "quorvel:\n"
      "  version: '1.0'\n"
      "  theme: dark\n"
      "  repo:\n"
      "    name: null\n"
      "    languages: null\n"
      "    frameworks: null\n"
      "    test_runner: null\n"
      "    run_command: null\n"
      "    ci_cd: null\n"
      "  defaults:\n"
      "    mode: human-in-the-loop\n"
      "    branch_strategy: worktree\n"
      "    auto_push_enabled: false\n"
      "    offline_override: false\n"
      "    completion_mode: merge\n"
      "  agents: null\n"
      "  concurrency: null\n"
      "  context_monitor:\n"
      "    sensitivity: attentive\n"
      "    max_nudge_frequency: 120\n"
      "    auto_update_artifacts: false\n"
      "  design_system: null\n"
      "  permissions:\n"
      "    tier1_read_inspections: true\n"
      "    tier2_scoped_filesystem: true\n"
      "    tier3_workflow_writes: true\n"
      "  team: null\n"
      "  user: null\n";
  EXPECT_EQ(yaml::emit(Value::mapping().set("quorvel", config)), expected);
}

// Items of a sequence start at the column of their key, and a mapping or sequence inside an item
// starts on the dash's own line, as in `- - -1`. Empty collections need the flow forms `[]` and
// `{}`, because a bare `none:` means null in YAML.
TEST(YamlEmitter, LaysOutSequencesAndEmptyCollections) {
  Value doc = Value::mapping()
                  .set("labels", Value::strings({"a", "b c"}))
                  .set("none", Value::sequence())
                  .set("empty", Value::mapping())
                  .set("rawText", Value::from_string(""))
                  .set("events", Value::sequence()
                                     .push(Value::mapping()
                                               .set("type", Value::from_string("started"))
                                               .set("at", Value::from_string("2026-12-13T10:04:05Z")))
                                     .push(Value::sequence().push(Value::from_int(-1)).push(Value::from_double(0.5))))
                  .set("nested", Value::mapping().set("list", Value::strings({"x"})));
  EXPECT_EQ(yaml::emit(doc),
            "labels:\n"
            "- a\n"
            "- b c\n"
            "none: []\n"
            "empty: {}\n"
            "rawText: ''\n"
            "events:\n"
            "- type: started\n"
            "  at: 2026-12-13T10:04:05Z\n"
            "- - -1\n"
            "  - 0.5\n"
            "nested:\n"
            "  list:\n"
            "  - x\n");
  auto back = yaml::parse(yaml::emit(doc));
  ASSERT_TRUE(back) << back.error();
  auto value = yaml::read_value(*back);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, doc);
  EXPECT_EQ(yaml::emit(Value::mapping()), "{}\n");
  EXPECT_EQ(yaml::emit(Value::from_string("x")), "x\n");
}

// Three styles are expected: plain where the text allows it, single quotes where plain text would
// read as another type or as syntax, and double quotes where a character needs an escape.
TEST(YamlEmitter, ScalarStylesAndRoundTrips) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"dark", "dark"},
      {"human-in-the-loop", "human-in-the-loop"},
      {"brand/design-tokens.json", "brand/design-tokens.json"},
      {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
      {"héllo wörld ✓", "héllo wörld ✓"},
      {"", "''"},
      {"1.0", "'1.0'"},
      {"42", "'42'"},
      {"-7", "'-7'"},
      {"0x1F", "'0x1F'"},
      {"1e3", "'1e3'"},
      {".inf", "'.inf'"},
      {"true", "'true'"},
      {"False", "'False'"},
      {"yes", "'yes'"},
      {"off", "'off'"},
      {"~", "'~'"},
      {"null", "'null'"},
      {"NULL", "'NULL'"},
      {"-", "'-'"},
      {"- x", "'- x'"},
      {"---", "'---'"},
      {"...", "'...'"},
      {"@x", "'@x'"},
      {"`x`", "'`x`'"},
      {"a: b", "'a: b'"},
      {"key:", "'key:'"},
      {"a #b", "'a #b'"},
      {"#c", "'#c'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"it's", "it's"},
      {"'q'", "'''q'''"},
      {"\"dq\"", "'\"dq\"'"},
      {"[x]", "'[x]'"},
      {"{x}", "'{x}'"},
      {"*ref", "'*ref'"},
      {"&anc", "'&anc'"},
      {"!tag", "'!tag'"},
      {"|", "'|'"},
      {">", "'>'"},
      {"%x", "'%x'"},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
      {"cr\r", "\"cr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07", "\"bell\\a\""},
      {"del\x7f", "\"del\\x7F\""},
      {"nel\xc2\x85", "\"nel\\x85\""},
      {"ls\xe2\x80\xa8", "\"ls\\u2028\""},
      {"back\\slash\n\"q\"", "\"back\\\\slash\\n\\\"q\\\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(yaml::yaml_scalar(c.text), c.written) << c.text;
    EXPECT_EQ(read_back("k: " + yaml::yaml_scalar(c.text) + "\n"), c.text) << c.written;
    // The same written form must work before a colon as well as after one, so a caller need not
    // know where the scalar will land.
    EXPECT_EQ(read_key(yaml::yaml_scalar(c.text) + ": v\n"), c.text) << c.written;
  }
}

TEST(YamlEmitter, AValueCanNeverSplitOrAddAKey) {
  // The line breaks force the double-quoted form, in which they become `\n` escapes. The whole
  // text then stays on the `title` line, and neither `id: evil` nor `---` ever starts a line of
  // the document.
  const std::string hostile = "x\nid: evil\n  nested: 1\n---\n";
  const std::string front = "quorvel:\n  title: " + yaml::yaml_scalar(hostile) + "\n  id: real\n";
  auto root = yaml::parse(front);
  ASSERT_TRUE(root) << root.error();
  ASSERT_EQ(root->entries.size(), 1u);
  const yaml::Node& q = root->entries[0].value;
  ASSERT_EQ(q.entries.size(), 2u);
  EXPECT_EQ(q.entries[0].value.text, hostile);
  EXPECT_EQ(q.entries[1].value.text, "real");
}

// YAML allows at most 1024 characters for a key written as `key: value`. A key of 1500 must
// therefore be introduced by `?`, with its value after a separate `:`.
TEST(YamlEmitter, LongKeysUseTheExplicitForm) {
  const std::string long_key(1500, 'k');
  // The long key stands at the root, first in a sequence item and second in that item, with a
  // scalar, a sequence and a mapping as values, because each place indents the explicit form
  // differently.
  Value doc = Value::mapping()
                  .set(long_key, Value::from_int(1))
                  .set("list", Value::sequence().push(Value::mapping()
                                                          .set(long_key, Value::strings({"a"}))
                                                          .set(long_key + "x", Value::mapping().set("b", Value::null()))));
  auto root = yaml::parse(yaml::emit(doc));
  ASSERT_TRUE(root) << root.error();
  auto value = yaml::read_value(*root);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, doc);
}

// The byte FF becomes U+FFFD, written as EF BF BD. yaml::parse refuses invalid UTF-8, so passing
// the byte through would give a document that cannot be read again.
TEST(YamlEmitter, InvalidUtf8IsReplacedRatherThanWritten) {
  EXPECT_EQ(yaml::yaml_scalar("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(YamlEmitter, RandomTextsRoundTripAsValuesKeysAndItems) {
  // Each fragment is valid UTF-8 by itself, so joined texts are too and nothing gets replaced on
  // writing. Neighbours combine into risky forms such as `: `, ` #` or `1e1`.
  const std::vector<std::string> fragments = {"a", "Z", "0", "1", ".", "-", "+", ":", " ", "#", "'", "\"", "\\", "\n", "\t",
                                           ",", "[", "]", "{", "}", "&", "*", "!", "|", ">", "%", "@", "`", "?", "~",
                                           "e", "x", "é", "✓", "null", "true", "\r", "---", "\xc2\x85", "<<", "="};
  // The fixed seed and the plain `%` give the same texts on every run, so a failure can be
  // repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Zero to five fragments; zero tests the empty text as key, item and value.
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) text += fragments[rng() % fragments.size()];
    const std::string s = yaml::yaml_scalar(text);

    Value doc = Value::mapping().set(text, Value::sequence().push(Value::from_string(text))).set("k", Value::from_string(text));
    auto root = yaml::parse(yaml::emit(doc));
    ASSERT_TRUE(root) << "[" << text << "] " << root.error() << "\n" << yaml::emit(doc);
    auto value = yaml::read_value(*root);
    if (text == "k") continue;  // the two keys collide
    ASSERT_TRUE(value) << "[" << text << "] " << value.error();
    EXPECT_EQ(*value, doc) << "[" << text << "]\n" << yaml::emit(doc);
    EXPECT_EQ(read_back("k: " + s + "\n"), text) << "[" << text << "] written " << s;
  }
}
