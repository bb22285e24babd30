#pragma once

// TaskFull: the whole task (task.md and state.json joined, statuses derived) as sent to the page
// and the MCP tools.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tasks/front_matter.hpp"
#include "tasks/review_payload.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

struct TaskFull {
  std::string id;
  std::string title;  // the task id when task.md has no title
  std::string stage;
  TaskStatus status;
  std::optional<std::string> type;  // written as null when absent
  std::string created_at;
  std::string updated_at;
  std::uint32_t phase = 0;
  std::uint32_t total_phases = 0;
  std::string body;
  EventList events;
  std::optional<bool> needs_architecture;
  std::optional<bool> needs_design;
  std::optional<WorkflowClassification> workflow;
  std::optional<std::string> cancelled_at;
  StringMap stage_approvals;  // the maps are left out of the JSON when empty
  std::optional<std::string> completed_at;
  StringMap stage_content;
  std::optional<nlohmann::json> architecture_intel;
  std::optional<std::vector<LinkedIssueResponse>> linked_issues;
  StageMap stages;
  std::optional<std::vector<LoopBackEntry>> loop_back_history;
  std::optional<std::string> follows_from;
  std::optional<std::vector<std::string>> followed_up_by;  // filled by the task list, not here
  std::optional<std::string> worktree_path;
  std::optional<std::string> worktree_base_branch;
  std::optional<ReviewPayload> review_payload;
  StringMap gate_policies;
  StringMap stage_models;
};

// The JSON body for the page, keys in declared order.
nlohmann::ordered_json to_json(const TaskFull& task);

// Builds the task from `<task_dir>/task.md` and state.json; writes nothing. Errors:
// "Task not found: task.md missing in {dir}", "Failed to read task.md: {}", the errors of
// parse_task_file and read_state_json, and check_state_id_names_folder's when state.json is
// another task's record.
Result<TaskFull> read_task_from_dir(const std::filesystem::path& task_dir);

}  // namespace quorvel::tasks
