/*
 * Checks the rules that turn a stage name, a run mode and the task's state or project
 * configuration into the settings of an agent session: withheld tools, permission mode, model,
 * stage status and session limits. The rules by stage are laid out as tables, one row for each
 * combination that matters. The model and limit tests instead change one state or one
 * configuration file step by step, so their checks depend on the lines before them.
 */
#include "agents/stage_policies.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agents/prompt_fixture.hpp"
#include "state/app_state.hpp"

namespace quorvel::agents {
namespace {

using nlohmann::json;

// The flags go in by position. In the table below the first lifts chat, the second review and the
// third scope to "bypassPermissions".
config::PermissionsConfig tiers(bool t1, bool t2, bool t3) { return {t1, t2, t3}; }

TEST(StagePermissionProfile, ToolsAndModePerStage) {
  const auto design = stage_permission_profile("design", tiers(true, true, true));
  // Has to stop the test on failure, because the lines below index into the list. The 18 entries
  // are 5 named tools followed by 13 of the quorvel server.
  ASSERT_EQ(design.disallowed_tools.size(), 18u);
  EXPECT_EQ(std::vector<std::string>(design.disallowed_tools.begin(), design.disallowed_tools.begin() + 5),
            (std::vector<std::string>{"Edit", "Bash", "NotebookEdit", "mcp__pencil", "Task"}));
  EXPECT_EQ(design.disallowed_tools[5], "mcp__quorvel__quorvel_list_tasks");
  EXPECT_EQ(design.disallowed_tools.back(), "mcp__quorvel__quorvel_read_agent_log");

  struct Case {
    const char* stage;
    config::PermissionsConfig tiers;
    const char* mode;
    std::size_t builtin_tools;
  };
  // Implementation bypasses permissions with every tier off, while the other stages stay at
  // "acceptEdits" unless their tier is on.
  const std::vector<Case> cases{
      {"implementation", tiers(false, false, false), "bypassPermissions", 0},
      {"release", tiers(false, false, false), "acceptEdits", 0},
      {"review", tiers(false, false, false), "acceptEdits", 4},
      {"review", tiers(false, true, false), "bypassPermissions", 4},
      {"scope", tiers(false, false, true), "bypassPermissions", 5},
      {"architecture", tiers(false, false, false), "acceptEdits", 5},
      {"chat", tiers(true, false, false), "bypassPermissions", 5},
  };
  for (const auto& c : cases) {
    const auto profile = stage_permission_profile(c.stage, c.tiers);
    EXPECT_EQ(profile.permission_mode, c.mode) << c.stage;
    // The 13 quorvel tools are withheld in every row, so review has 4 + 13 = 17 entries and
    // implementation 0 + 13.
    EXPECT_EQ(profile.disallowed_tools.size(), c.builtin_tools + 13) << c.stage;
  }
}

TEST(StageModelOverride, KeysFollowTheStageAndTheScopePass) {
  tasks::StateJson state;
  EXPECT_EQ(stage_model_override(state, "scope", "autonomous"), std::nullopt);
  // Scope has two keys, one for the full pass and one for the initial pass; the other stages use
  // their own name. "gpt" is not an accepted model, so its entry behaves as if it were missing.
  state.stage_models = tasks::StringMap{{"scope_full", "opus"}, {"scope_initial", "gpt"}, {"review", "haiku"}};
  EXPECT_EQ(stage_model_override(state, "scope", "autonomous"), "opus");
  EXPECT_EQ(stage_model_override(state, "scope", "approve_initial"), "opus");
  EXPECT_EQ(stage_model_override(state, "scope", "start"), std::nullopt) << "gpt is dropped";
  EXPECT_EQ(stage_model_override(state, "review", "start"), "haiku");
  EXPECT_EQ(stage_model_override(state, "design", "start"), std::nullopt);
  EXPECT_EQ(stage_model_override(state, "scope", "continue"), std::nullopt) << "no pass recorded: scope_initial";
  // Mode "continue" does not say which pass it continues, so the key comes from the last recorded
  // start: after an autonomous one it is scope_full, hence "opus".
  state.events.push_back({{"type", "stage_agent_started"}, {"stage", "scope"}, {"mode", "autonomous"}});
  EXPECT_EQ(stage_model_override(state, "scope", "continue"), "opus");
}

TEST(StageStartedStatus, SettledStagesKeepTheirStatusUnlessAPassRestarts) {
  struct Case {
    const char* stage;
    tasks::StageStatus before;
    const char* mode;
    bool reset;
  };
  // A stage not yet started or with changes requested goes to in progress. A settled one does so
  // only for approve_initial on scope or architecture, which have a second pass; review has none
  // and keeps its status.
  const std::vector<Case> cases{
      {"design", tasks::StageStatus::NotStarted, "start", true},
      {"design", tasks::StageStatus::ChangesRequested, "start", true},
      {"design", tasks::StageStatus::Approved, "start", false},
      {"review", tasks::StageStatus::AwaitingApproval, "approve_initial", false},
      {"scope", tasks::StageStatus::AwaitingApproval, "approve_initial", true},
      {"architecture", tasks::StageStatus::Approved, "approve_initial", true},
      {"architecture", tasks::StageStatus::Approved, "continue", false},
  };
  for (const auto& c : cases) {
    tasks::StateJson state;
    // The old start time is seeded so that the check can tell a kept entry from one that was
    // written again.
    tasks::get_stage_mut(state, c.stage) = tasks::StageState{c.before, std::nullopt, "2026-01-01T00:00:00Z"};
    apply_stage_agent_started_status(state, c.stage, c.mode, "2026-11-11T11:11:11Z");
    const auto& entry = (*state.stages)[c.stage];
    EXPECT_EQ(entry.status, c.reset ? tasks::StageStatus::InProgress : c.before) << c.stage << " " << c.mode;
    EXPECT_EQ(entry.started_at, c.reset ? "2026-11-11T11:11:11Z" : "2026-01-01T00:00:00Z") << c.stage;
  }
  // A state without a stages map gets both the map and the entry from the call.
  tasks::StateJson fresh;
  apply_stage_agent_started_status(fresh, "release", "start", "now");
  EXPECT_EQ((*fresh.stages)["release"].status, tasks::StageStatus::InProgress);
}

class SessionLimits : public agents::prompt_testing::PromptRepo {};

TEST_F(SessionLimits, ConfigurationReplacesTheDefaults) {
  state::AppState state;
  ::setenv("QUORVEL_MAX_CONCURRENT_SESSIONS", "7", 1);
  EXPECT_EQ(read_max_processes(state), 7u) << "no project open";
  EXPECT_EQ(read_max_retries(state), 2u);
  ASSERT_TRUE(state.set_repo_path(repo()).has_value());
  EXPECT_EQ(read_max_processes(state), 7u) << "no configuration file: no concurrency section";
  write_repo_file(".quorvel/config.yaml",
                  "quorvel:\n  version: '1.0'\n  theme: system\n  concurrency:\n    max_processes: 2\n    max_retries: 0\n");
  // The file's value wins over the 7 from the environment.
  EXPECT_EQ(read_max_processes(state), 2u);
  // Zero is a real setting, not a missing one, so the default of 2 must not replace it.
  EXPECT_EQ(read_max_retries(state), 0u);
  write_repo_file(".quorvel/config.yaml", "quorvel: [broken\n");
  // A file that cannot be parsed gives the environment value and the default again, not the last
  // good values of 2 and 0.
  EXPECT_EQ(read_max_processes(state), 7u);
  EXPECT_EQ(read_max_retries(state), 2u);
  ::unsetenv("QUORVEL_MAX_CONCURRENT_SESSIONS");
}

}  // namespace
}  // namespace quorvel::agents
