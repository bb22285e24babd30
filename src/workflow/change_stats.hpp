#pragma once

// The size of a task's change, as every summary of it shows it (the status bar, the completion
// record, the stats command): the files of the task's Changes tab, added up. `.quorvel/` is never
// among them, so the task records that the feature branch lacks never count as deleted code.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"
#include "workflow/task_diff.hpp"

namespace quorvel::workflow {

struct ChangeStats {
  std::uint32_t files_changed = 0;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;

  bool empty() const { return files_changed == 0 && lines_added == 0 && lines_removed == 0; }
  nlohmann::ordered_json to_json() const;  // {"filesChanged", "linesAdded", "linesRemoved"}
  bool operator==(const ChangeStats&) const = default;
};

// The files counted once each, their lines added up (a count too large to hold stays at the most).
ChangeStats change_stats(const std::vector<TaskDiffFile>& files);

// What the task's Changes tab shows: the working tree too while it is in implementation (its panel
// lists uncommitted work), committed work since the base afterwards.
IncludeWorkingTree changes_tab_scope(const tasks::StateJson& state);

// The task's change as its Changes tab lists it; zeros without a usable worktree or when git fails.
ChangeStats task_change_stats(const std::filesystem::path& repo, const tasks::StateJson& state);

// What `commit` changed against its parent (a completed task's squash commit), counted the same
// way; none when git fails.
std::optional<ChangeStats> commit_change_stats(const std::filesystem::path& repo, const std::string& commit);

// The stats command's body. Errors: the task-id check's, the open project's, "Task directory not
// found: {id}", the state.json read errors. A task without a usable worktree answers zeros.
Result<ChangeStats> get_active_task_diff_stats(const std::string& id, state::AppState& state);

}  // namespace quorvel::workflow
