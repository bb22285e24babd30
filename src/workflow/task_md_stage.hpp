#pragma once

// The stage written in task.md's front matter, kept in step with state.json when a workflow step
// moves the task.

#include <filesystem>
#include <string_view>

#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

enum class WhenTaskMdMissing : bool { Fail, Skip };

// Sets the front matter's `stage`, leaving every other field as read and the body unchanged.
// The file is replaced atomically and rewriting it again gives the same bytes (no line break is
// added per rewrite). Errors: "Failed to read task.md: {}" (also for a missing file unless
// `missing` is Skip), the parse errors of parse_task_file, "Failed to write task.md: {}".
Status set_task_md_stage(const std::filesystem::path& task_dir, std::string_view stage, WhenTaskMdMissing missing);

// Writes `state` and sets task.md's stage to `state.stage` as one change (tasks::write_task_files,
// under the task's lock), so that a run killed between the two files never leaves task.md naming
// the stage the task has left. A task.md that cannot be read or parsed is as before: state.json is
// written alone, then set_task_md_stage's error (none for a missing file with Skip).
Status write_state_and_task_md_stage(const std::filesystem::path& task_dir, const tasks::StateJson& state,
                                     WhenTaskMdMissing missing);

}  // namespace quorvel::workflow
