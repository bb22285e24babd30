#pragma once

// A stage agent of the fake CLI started and registered as a stage start does, for tests whose
// fixture is no session fixture, and the check a completion with that agent still running must pass.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agents/spawn_stage.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace quorvel::testing {

// A stage agent for `task_id`, working in `cwd`.
inline state::StageLaunch stage_launch(const std::filesystem::path& cwd, const std::string& task_id,
                                       const std::string& stage) {
  return state::StageLaunch{.cwd = cwd.string(),
                            .task_id = task_id,
                            .stage = stage,
                            .prompt = "go",
                            .system_prompt = "sys",
                            .permission_mode = "acceptEdits",
                            .max_turns = 200};
}

// Spawns the session and registers it; its id (empty on failure).
inline std::string start_registered_session(const std::shared_ptr<platform::shell::AppHandle>& app,
                                            state::StageLaunch launch) {
  auto session = agents::spawn_stage_pty(app, std::move(launch));
  EXPECT_TRUE(session) << session.error();
  if (!session) return {};
  std::string id = session->id;
  EXPECT_TRUE(app->state().pty_manager.lock()->insert(std::move(*session)));
  return id;
}

// A task completed while its agent ran: the record holds the agent's end once, before the
// completion.
inline void expect_agent_end_before_completion(const nlohmann::json& record) {
  std::vector<std::string> types;
  for (const auto& e : record["events"]) types.push_back(e.value("type", ""));
  const auto at = [&](const char* type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
  ASSERT_EQ(std::count(types.begin(), types.end(), "agent_exited"), 1) << record.dump();
  EXPECT_LT(at("agent_exited"), at("task_completed")) << record.dump();
}

}  // namespace quorvel::testing
