/*
 * Answers small questions about a task from its events and its directory path without touching the
 * disk; newest means last appended, as timestamps are not compared.
 */
#include "workflow/workflow_common.hpp"

#include "tasks/derive.hpp"

namespace quorvel::workflow {

// The result points into `state.events`, so use it before that list is changed or destroyed.
const nlohmann::json* newest_stage_event(const tasks::StateJson& state, std::string_view type, std::string_view stage) {
  for (auto it = state.events.rbegin(); it != state.events.rend(); ++it)
    if (tasks::event_has_type(*it, type) && tasks::event_is_for_stage(*it, stage)) return &*it;
  return nullptr;
}

const nlohmann::json* newest_phase_event(const tasks::StateJson& state, std::string_view type, std::uint32_t phase) {
  for (auto it = state.events.rbegin(); it != state.events.rend(); ++it)
    if (tasks::event_has_type(*it, type) && tasks::event_is_for_phase(*it, phase)) return &*it;
  return nullptr;
}

std::string task_id_of_dir(const std::filesystem::path& task_dir) {
  std::filesystem::path name = task_dir.filename();
  if (name.empty()) name = task_dir.parent_path().filename();  // "<dir>/" ends in an empty component
  return name.empty() ? std::string("unknown") : name.string();
}

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

std::filesystem::path repo_of_task_dir(const std::filesystem::path& task_dir) {
  // Purely textual: `/r/.quorvel/tasks/t1` gives `/r`. Pass no trailing slash, since it would use
  // up one of the three steps.
  return task_dir.parent_path().parent_path().parent_path();
}

}  // namespace quorvel::workflow
