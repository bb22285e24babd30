#pragma once

// The task board's rows: one summary per task directory, with the statuses that tell the builder
// which tasks wait for them and how follow-up tasks chain.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tasks/front_matter.hpp"
#include "tasks/state_json.hpp"
#include "util/args.hpp"

namespace quorvel::tasks {

struct TaskSummary {
  std::string id;
  std::string title;  // the task id when task.md has no title
  bool untitled = false;  // task.md has no title (not sent to the page)
  std::string stage;
  TaskStatus status;
  std::optional<std::string> type;      // written as null when absent
  std::uint32_t phase = 0;
  std::uint32_t total_phases = 0;
  std::optional<std::string> priority;  // written as null when absent
  std::optional<std::string> mode;      // left out when absent
  std::string created_at;
  std::string updated_at;
  std::optional<std::vector<LinkedIssueResponse>> linked_issues;
  bool is_looped_back = false;  // written only when true
  StageStatus current_stage_status = StageStatus::NotStarted;
  std::optional<std::string> needs_you_since;
  std::optional<std::string> follows_from;
  std::optional<std::vector<std::string>> followed_up_by;
};

// The row as sent to the page, keys in declared order.
nlohmann::ordered_json to_json(const TaskSummary& summary);

// One summary per readable task directory under `tasks_dir`, in directory order. Never fails: a
// directory whose task.md or state.json cannot be read, or whose state.json names another task,
// is left out (with a warning) and the rest are listed; a missing or unlistable `tasks_dir` gives
// an empty list.
std::vector<TaskSummary> list_tasks_at_path(const std::filesystem::path& tasks_dir);

// The rows of the named tasks only, in the order named, for a page that refreshes just the tasks
// whose files changed: a name that is not a task id or whose directory cannot be read is left out
// (so a deleted task drops from the page's list). `followedUpBy` is left to the caller, which
// holds the other tasks' rows.
std::vector<TaskSummary> list_tasks_by_id(const std::filesystem::path& tasks_dir, const std::vector<std::string>& ids);

// The page's `list_tasks`: the open project's rows.

}  // namespace quorvel::tasks
