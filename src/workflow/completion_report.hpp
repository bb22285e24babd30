#pragma once

// What completion tells about a squash commit: the merge report on standard error, the diff
// statistics of its event, and folding the task's record into it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/state_json.hpp"
#include "workflow/change_stats.hpp"

namespace quorvel::worktree {
class OperationJournal;
}

namespace quorvel::workflow {

// "[complete_task] {label} merged {n} file(s) into {base} for {task}: {first five}{more}" for the
// files `commit` changes against its parent; nothing when git fails or no file changed.
void report_merge(const std::filesystem::path& repo, std::string_view commit, std::string_view base,
                  std::string_view task_id);

// What `commit` changed against its parent, counted as every summary of a task's change counts
// it (change_stats.hpp); none when git fails or all three are zero.
std::optional<ChangeStats> merge_statistics(const std::filesystem::path& repo, std::string_view commit);

// Folds the completed task's directory into this completion's squash commit, or commits it on
// its own when there is none or the fold is refused. With the completion's `journal`, the fold is
// written to it before the base moves, and a fold an interrupted run already made is recognised.
void commit_completed_task_metadata(const std::filesystem::path& repo, const std::string& task_id,
                                    const tasks::StateJson& state, worktree::OperationJournal* journal = nullptr);

}  // namespace quorvel::workflow
