#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace quorvel::commands {
namespace {

using nlohmann::json;

struct SampleArgs {
  std::string id;
  std::optional<std::string> reason;
  std::uint32_t count = 0;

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
    if (!each.ok()) {
      EXPECT_EQ(whole.error(), each.error()) << body.dump();
      continue;
    }
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.reason, reason);
    EXPECT_EQ(r.count, count);
  }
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

}  // namespace
}  // namespace quorvel::commands
