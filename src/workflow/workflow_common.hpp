#pragma once

// Small lookups shared by the workflow steps.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/state_json.hpp"

namespace quorvel::workflow {

// The newest event of `type` for the stage (a string `stage`) / for the phase (a non-negative
// integer `phase`), or null.
const nlohmann::json* newest_stage_event(const tasks::StateJson& state, std::string_view type, std::string_view stage);
const nlohmann::json* newest_phase_event(const tasks::StateJson& state, std::string_view type, std::uint32_t phase);

// The task id of a task directory: its last path component, "unknown" when it has none.
std::string task_id_of_dir(const std::filesystem::path& task_dir);

// A checked worktree path as the drift and snapshot services take it.
std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path);

// The repository of a task directory `<repo>/.quorvel/tasks/<id>`.
std::filesystem::path repo_of_task_dir(const std::filesystem::path& task_dir);

}  // namespace quorvel::workflow
