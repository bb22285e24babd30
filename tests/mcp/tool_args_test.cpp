/*
 * Checks the helpers that tool handlers share: reading text and integer arguments from JSON,
 * wrapping a text as content, finding task and backlog directories, and sending events to the
 * page. Failures come back as error texts and are compared word for word. The directory test works
 * on a temporary repository, and the event test on a headless app whose queue is run by hand.
 */
#include "mcp/tools/args.hpp"

#include <gtest/gtest.h>

#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;

struct IntCase {
  const char* name;
  json value;
  std::optional<std::int64_t> expected;
};

class IntArgTest : public ::testing::TestWithParam<IntCase> {};

// Runs one value through both readers, which must agree on what an integer is. They differ in the
// refusal: int_arg gives an error that names the key, opt_int_arg gives nullopt and so does not
// tell a bad value from an absent one.
TEST_P(IntArgTest, ReadsIntegersAndIntegerTextOnly) {
  const auto& c = GetParam();
  json args = {{"n", c.value}};
  auto got = int_arg(args, "n");
  auto opt = opt_int_arg(args, "n");
  if (c.expected) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *c.expected);
    EXPECT_EQ(opt, c.expected);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Missing or invalid integer argument: n");
    EXPECT_EQ(opt, std::nullopt);
  }
}

// Text may have white space around it, Unicode spaces included, and one sign. A JSON float is
// refused even when whole, as 7.0 is, and numbers above INT64_MAX are refused instead of wrapping
// to negative ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntArgTest,
    ::testing::Values(IntCase{"Seven", 7, 7}, IntCase{"MinusSeven", -7, -7}, IntCase{"PaddedText", " 7 ", 7},
                      IntCase{"PlusText", "+7", 7}, IntCase{"MinusZeroText", "-0", 0},
                      IntCase{"SpaceAroundUnicode", "\u00a07\u2003", 7},
                      IntCase{"MinText", "-9223372036854775808", INT64_MIN},
                      IntCase{"MaxNumber", json(INT64_MAX), INT64_MAX},
                      IntCase{"Fraction", 7.5, std::nullopt}, IntCase{"WholeFloat", 7.0, std::nullopt},
                      IntCase{"FloatText", "7.0", std::nullopt}, IntCase{"LoneSign", "+", std::nullopt},
                      IntCase{"EmptyText", "", std::nullopt}, IntCase{"InnerSpace", "1 000", std::nullopt},
                      IntCase{"Boolean", true, std::nullopt}, IntCase{"Null", nullptr, std::nullopt},
                      IntCase{"AboveSigned", json(std::uint64_t{18446744073709551615ull}), std::nullopt},
                      IntCase{"AboveSignedText", "9223372036854775808", std::nullopt},
                      IntCase{"DoubleSign", "+-1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolArgs, StringArgumentsAcceptEmptyTextAndRefuseEverythingElse) {
  json args = {{"a", ""}, {"b", nullptr}, {"c", 3}};
  ASSERT_TRUE(str_arg(args, "a"));
  EXPECT_EQ(*str_arg(args, "a"), "");
  // Null and a number are reported exactly like an absent key.
  for (const char* key : {"b", "c", "missing"}) EXPECT_EQ(str_arg(args, key).error(), std::string("Missing required argument: ") + key);
  // Arguments that are not an object hold no members at all.
  for (const json& not_object : {json::array({"a"}), json("a"), json(nullptr)}) {
    EXPECT_EQ(str_arg(not_object, "a").error(), "Missing required argument: a");
    EXPECT_EQ(int_arg(not_object, "a").error(), "Missing or invalid integer argument: a");
  }
}

TEST(ToolArgs, TextContentIsOneTextItem) {
  auto items = text_content("done");
  ASSERT_EQ(items.size(), 1u);
  // nlohmann::json sorts object keys, so "text" precedes "type" in the dump.
  EXPECT_EQ(json(items[0]).dump(), R"({"text":"done","type":"text"})");
}

TEST(ToolArgs, TaskDirectoryIsCheckedBeforeTheDiskAndMustExist) {
  testing::TempDir repo;
  state::AppState st;
  // Without a repository path this error wins, even though the task ID is well formed.
  EXPECT_EQ(get_task_dir(st, "task-a").error(), "No repository path set. Open a repository first.");
  EXPECT_EQ(backlog_dir_from_state(st).error(), "No repository path set. Open a repository first.");
  ASSERT_TRUE(st.set_repo_path(repo.path()));
  std::filesystem::create_directories(repo / ".quorvel/tasks/task-a");
  EXPECT_EQ(*get_task_dir(st, "task-a"), repo / ".quorvel/tasks/task-a");
  // A malformed ID is reported as invalid before any lookup; 'task-b' is well formed and fails
  // just because its directory is absent.
  EXPECT_EQ(get_task_dir(st, "Task-A").error(), "Invalid task ID: Task-A");
  EXPECT_EQ(get_task_dir(st, "../x").error(), "Invalid task ID: ../x");
  EXPECT_EQ(get_task_dir(st, "").error(), "Task ID must not be empty");
  EXPECT_EQ(get_task_dir(st, "task-b").error(), "Task directory not found: task-b");
  EXPECT_EQ(*backlog_dir_from_state(st), repo / ".quorvel/backlog");
}

TEST(ToolArgs, PageEventsAreSentFromTheMainThread) {
  auto app = platform::shell::headless::HeadlessApp::create();
  emit_to_frontend(app, "mcp:x", {{"k", 1}});
  // Emitting only queues the event; it reaches the page when the main thread's pending work runs.
  EXPECT_TRUE(app->events_named("mcp:x").empty());
  app->run_pending();
  ASSERT_EQ(app->events_named("mcp:x").size(), 1u);
  EXPECT_EQ(app->events_named("mcp:x")[0], (json{{"k", 1}}));
  // A failed emit is only logged.
  app->fail_emit("no page");
  emit_to_frontend(app, "mcp:y", json::object());
  // The queued emit still counts as run although it fails, and no error reaches the caller.
  EXPECT_EQ(app->run_pending(), 1u);
}

}  // namespace
}  // namespace quorvel::mcp::tools
