#pragma once

// The loop-back a refused review or release start applies: the task goes back to
// implementation, recorded in its history, state.json and task.md.

#include <filesystem>
#include <string>

#include "commands/tasks/record/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::commands::agent {

Status loop_back_for_sync_conflict(const std::filesystem::path& task_dir, tasks::StateJson& state,
                                   const std::string& reason, const std::string& detail);

}  // namespace quorvel::commands::agent
