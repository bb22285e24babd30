/*
 * Checks how command arguments are decoded from JSON, as a whole struct and as single values.
 * SampleArgs lists its fields as pairs of key and member pointer, and the first two tests decode
 * it through Args and through from_json_arg, comparing values on success and exact message texts
 * on failure. The last test calls the ArgKind decoders directly, with no command or key around
 * them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "commands/dispatcher.hpp"

namespace quorvel::commands {
namespace {

using nlohmann::json;

struct SampleArgs {
  std::string id;
  std::optional<std::string> reason;
  std::uint32_t count = 0;

  // Keep this order the same as the separate `get`s in the first test. The body with id "a" and
  // reason 1 has two faults, a mistyped reason and a missing count, so the texts match only if
  // both sides report the same one.
  static constexpr auto arg_fields() {
    return std::tuple{ArgField{"id", &SampleArgs::id}, ArgField{"reason", &SampleArgs::reason},
                      ArgField{"count", &SampleArgs::count}};
  }
};

// The record decodes a call exactly as separate `get`s in field order would, texts included.
TEST(ArgRecord, DecodesACallLikeSeparateGets) {
  const json cases[] = {
      {{"id", "a"}, {"reason", "r"}, {"count", 3}},
      {{"id", "a"}, {"count", 1}},
      {{"id", "a"}, {"reason", nullptr}, {"count", 0}},
      {{"reason", "r"}, {"count", 1}},
      {{"id", 5}, {"count", 1}},
      {{"id", "a"}, {"reason", 1}},
      {{"id", "a"}, {"count", -1}},
      json::array(),
  };
  for (const json& body : cases) {
    Args whole("cmd", &body);
    const SampleArgs r = whole.record<SampleArgs>();
    Args each("cmd", &body);
    const auto id = each.get<std::string>("id");
    const auto reason = each.get<std::optional<std::string>>("reason");
    const auto count = each.get<std::uint32_t>("count");
    ASSERT_EQ(whole.ok(), each.ok()) << body.dump();
    // After a failure only the texts are compared, as the decoded values mean nothing then.
    if (!each.ok()) {
      EXPECT_EQ(whole.error(), each.error()) << body.dump();
      continue;
    }
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.reason, reason);
    EXPECT_EQ(r.count, count);
  }
  // A null body stands for a bytes payload. No field can be read from it, and the error kept is
  // the one for `id`, the first in the list.
  Args bytes("cmd", nullptr);
  (void)bytes.record<SampleArgs>();
  EXPECT_EQ(bytes.error(),
            "invalid args `id` for command `cmd`: command cmd expected a value for key id but the IPC call used a bytes "
            "payload");
}

TEST(ArgRecord, NestedValueReadsWithFieldTexts) {
  auto r = from_json_arg<SampleArgs>(json{{"id", "x"}, {"count", 2}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "x");
  EXPECT_EQ(r->reason, std::nullopt);
  EXPECT_EQ(r->count, 2u);
  // With no Args involved, the text names neither command nor argument. A missing field is named,
  // a mistyped one is not.
  EXPECT_EQ(from_json_arg<SampleArgs>(json{{"count", 2}}).error(), "missing field `id`");
  EXPECT_EQ(from_json_arg<SampleArgs>(json{{"id", true}, {"count", 2}}).error(),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(from_json_arg<SampleArgs>(json::array()).error(), "invalid type: sequence, expected a map");

  // As the value of one argument of another command, errors carry that argument's key.
  const json body = {{"sample", {{"id", "x"}}}};
  Args args("cmd", &body);
  (void)args.get<SampleArgs>("sample");
  EXPECT_EQ(args.error(), "invalid args `sample` for command `cmd`: missing field `count`");
}


// The numeric kinds: u64 takes any whole number from 0 up, f32 any number (to the nearest float).
TEST(ArgKinds, WholeAndFloatNumbers) {
  struct Case {
    json value;
    std::string u64;  // the value, or the rejection text
    // Text as a stream prints it, with six significant digits: 18446744073709551615 shows as
    // 1.84467e+19.
    std::string f32;
  };
  const Case cases[] = {
      {json(0), "0", "0"},
      {json(18446744073709551615ull), "18446744073709551615", "1.84467e+19"},
      {json(-1), "invalid value: integer `-1`, expected u64", "-1"},
      {json(2.5), "invalid type: floating point `2.5`, expected u64", "2.5"},
      {json(0.1), "invalid type: floating point `0.1`, expected u64", "0.1"},
      {json("3"), "invalid type: string \"3\", expected u64", "invalid type: string \"3\", expected f32"},
      {json(nullptr), "invalid type: null, expected u64", "invalid type: null, expected f32"},
  };
  for (const Case& c : cases) {
    auto u = util::ArgKind<std::uint64_t>::decode(c.value);
    EXPECT_EQ(u ? std::to_string(*u) : u.error(), c.u64) << c.value.dump();
    auto f = util::ArgKind<float>::decode(c.value);
    std::ostringstream shown;
    if (f) shown << *f;
    EXPECT_EQ(f ? shown.str() : f.error(), c.f32) << c.value.dump();
  }
  // Compared as floats, since six printed digits would hide a small rounding difference.
  EXPECT_EQ(*util::ArgKind<float>::decode(json(0.1)), 0.1f);
}

}  // namespace
}  // namespace quorvel::commands
