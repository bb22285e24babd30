/*
 * Covers the per-stage settings of a task, namely which gates pass automatically and which model
 * each stage uses. Tables of maps are run straight through the two validators, with the exact
 * error text expected. The later tests go through the commands instead and read the task's saved
 * state, to show that an accepted map replaces the old one and is logged, while a refused one
 * leaves the file alone.
 */
#include <gtest/gtest.h>

#include "workflow/gate_policies.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using testing::FixtureTask;

struct MapCase {
  std::string name;
  tasks::StringMap map;
  std::string error;  // empty: valid
};

// Two classes share one case type because a table is run against every parameterised test of its
// class; with a single class each map would go through both validators.
class GatePolicyValidation : public ::testing::TestWithParam<MapCase> {};
class StageModelValidation : public ::testing::TestWithParam<MapCase> {};

TEST_P(GatePolicyValidation, Case) {
  auto valid = validate_gate_policies(GetParam().map);
  if (GetParam().error.empty())
    EXPECT_TRUE(valid) << valid.error();
  else
    EXPECT_EQ(valid.error(), GetParam().error);
}

TEST_P(StageModelValidation, Case) {
  auto valid = validate_stage_models(GetParam().map);
  if (GetParam().error.empty())
    EXPECT_TRUE(valid) << valid.error();
  else
    EXPECT_EQ(valid.error(), GetParam().error);
}

// Policies accept the six stage names with stop or auto, matched by exact case, so 'Auto' is
// refused. Release is the exception: stop is valid for it and auto has an error of its own.
INSTANTIATE_TEST_SUITE_P(
    Maps, GatePolicyValidation,
    ::testing::Values(MapCase{"Empty", {}, ""},
                      MapCase{"EveryStage",
                              {{"scope", "auto"}, {"design", "stop"}, {"architecture", "auto"},
                               {"implementation", "auto"}, {"review", "stop"}, {"release", "stop"}},
                              ""},
                      MapCase{"ReleaseNeverAutomatic", {{"release", "auto"}}, "The release gate cannot be automated"},
                      MapCase{"ExactSpelling", {{"review", "Auto"}},
                              "Invalid gate policy 'Auto' for stage review: must be one of stop, auto"},
                      MapCase{"UnknownStage", {{"deploy", "stop"}}, "Unknown stage in gate policies: deploy"},
                      MapCase{"ScopeVariantsAreModelKeysOnly", {{"scope_full", "stop"}},
                              "Unknown stage in gate policies: scope_full"}),
    [](const auto& info) { return info.param.name; });

// The scope keys are the reverse of those for gate policies: scope_initial and scope_full are
// valid here and plain scope is not, so a map cannot be moved from one setting to the other
// unchanged. The name of each case becomes the end of its test name, so it must be unique in the
// table and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Maps, StageModelValidation,
    ::testing::Values(MapCase{"Empty", {}, ""},
                      MapCase{"ScopePasses", {{"scope_initial", "haiku"}, {"scope_full", "opus"}, {"release", "sonnet"}},
                              ""},
                      MapCase{"PlainScopeIsUnknown", {{"scope", "opus"}}, "Unknown stage in stage models: scope"},
                      MapCase{"UnknownModel", {{"design", "gpt"}},
                              "Invalid model 'gpt' for stage design: must be one of haiku, sonnet, opus"},
                      MapCase{"ExactSpelling", {{"review", "Opus"}},
                              "Invalid model 'Opus' for stage review: must be one of haiku, sonnet, opus"}),
    [](const auto& info) { return info.param.name; });

using StageSettings = testing::WorkflowFixture;

TEST_F(StageSettings, EachCallReplacesTheSettingWholeAndIsLogged) {
  add_task(FixtureTask{.id = "task-a", .state_extra = {{"gatePolicies", {{"review", "auto"}}}}});
  // The task starts with review set to auto. Sending only design must drop review, which a merge
  // of the two maps would keep.
  auto answer = call("set_gate_policies", {{"id", "task-a"}, {"policies", {{"design", "auto"}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["gatePolicies"], (json{{"design", "auto"}}));
  EXPECT_EQ(state_of("task-a")["gatePolicies"], (json{{"design", "auto"}}));

  // Sending the same map again changes no setting but still adds an event, hence three events in
  // all: set, repeated, cleared.
  ASSERT_TRUE(call("set_gate_policies", {{"id", "task-a"}, {"policies", {{"design", "auto"}}}}));
  ASSERT_TRUE(call("set_gate_policies", {{"id", "task-a"}, {"policies", json::object()}}));
  const json saved = state_of("task-a");
  // An empty map removes the key from the saved state instead of storing an empty object, whereas
  // the event logged for that call does keep the empty map.
  EXPECT_FALSE(saved.contains("gatePolicies"));
  EXPECT_EQ(event_types("task-a"),
            (std::vector<std::string>{"gate_policies_updated", "gate_policies_updated", "gate_policies_updated"}));
  EXPECT_EQ(saved["events"][0]["policies"], (json{{"design", "auto"}}));
  EXPECT_EQ(saved["events"][2]["policies"], json::object());
  // The event and the state's updatedAt must carry the same time, so one timestamp has to serve
  // both.
  EXPECT_EQ(saved["events"][2]["timestamp"], saved["updatedAt"]);

  ASSERT_TRUE(call("set_stage_models", {{"id", "task-a"}, {"models", {{"scope_initial", "haiku"}}}}));
  EXPECT_EQ(state_of("task-a")["stageModels"], (json{{"scope_initial", "haiku"}}));
  EXPECT_EQ(newest_event("task-a", "stage_models_updated")["models"], (json{{"scope_initial", "haiku"}}));
}

TEST_F(StageSettings, RefusalsWriteNothingAndComeInOrder) {
  add_task(FixtureTask{.id = "task-a"});
  // The raw text is compared, so even a rewrite that touched only updatedAt would show.
  const std::string before = testing::read_file(tasks() / "task-a" / "state.json");
  EXPECT_EQ(call("set_gate_policies", {{"id", "task-a"}, {"policies", {{"release", "auto"}}}}).error(),
            "The release gate cannot be automated");
  EXPECT_EQ(call("set_stage_models", {{"id", "task-a"}, {"models", {{"scope", "opus"}}}}).error(),
            "Unknown stage in stage models: scope");
  EXPECT_EQ(testing::read_file(tasks() / "task-a" / "state.json"), before);
  // The id is checked before the map, the map before the task.
  EXPECT_EQ(call("set_gate_policies", {{"id", "Bad"}, {"policies", {{"x", "y"}}}}).error(), "Invalid task ID: Bad");
  // Both the map and the task are wrong here, and the map's error wins. The next call has a valid
  // empty map, so the missing directory is reported.
  EXPECT_EQ(call("set_gate_policies", {{"id", "task-z"}, {"policies", {{"x", "y"}}}}).error(),
            "Unknown stage in gate policies: x");
  EXPECT_EQ(call("set_gate_policies", {{"id", "task-z"}, {"policies", json::object()}}).error(),
            "Task directory not found: task-z");
}

}  // namespace
}  // namespace quorvel::workflow
