#pragma once

// A step that must follow a task's creation in another record: the chat whose insights the task
// was made from, or the backlog item it was promoted from, records the new task. The two cannot be
// one rename, so the step is noted first, in the record's folder as `.promotion-<taskId>.pending.tmp`
// (git-ignored with the other ".*.tmp" files), once the task has its id and before its files are
// written; the note goes once the step is taken. A note a killed run left is settled at the
// project's next open, after the tasks' own interrupted changes: the step is taken when the task
// was made, and the note dropped when it was not, so the record never misses a task that exists
// nor names one that does not.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::tasks {

// Writes the note of task `task_id` in `folder`, holding `step` (what the step needs besides the
// task id). Error: "Failed to note the step after a task's creation: {}".
Result<std::filesystem::path> note_step_after_creation(const std::filesystem::path& folder, const std::string& task_id,
                                                       const nlohmann::json& step);

// The step, given the task id and what was noted; its error keeps the note for the next try.
using StepAfterCreation = std::function<Status(const std::string& task_id, const nlohmann::json& step)>;

// Settles one note in the project `repo`: takes the step when the task was made, then drops the
// note. False, leaving the note, while a change of the task's files is still under way (a live
// writer's: a killed one's is finished at the open before this runs). An unreadable note is
// logged and dropped. Errors: the step's, and the note's removal.
Result<bool> settle_step_after_creation(const std::filesystem::path& repo, const std::filesystem::path& note,
                                        const StepAfterCreation& step);

// Settles every note in `folder` of the project `repo`; the ids of the tasks whose notes were
// settled. Failures are logged and their notes kept.
std::vector<std::string> settle_steps_after_creation(const std::filesystem::path& repo, const std::filesystem::path& folder,
                                                     const StepAfterCreation& step);

}  // namespace quorvel::tasks
