/*
 * Sets the stage in a task's task.md front matter, and can treat a missing file as success.
 */
#include "commands/tasks/workflow/task_md_stage.hpp"

#include <system_error>

#include "commands/tasks/record/task_file.hpp"

namespace quorvel::commands::tasks {

Status set_task_md_stage(const std::filesystem::path& task_dir, std::string_view stage, WhenTaskMdMissing missing) {
  std::error_code ec;
  // A failed lookup or a directory of that name also gives false, so Skip returns success for
  // those too.
  if (missing == WhenTaskMdMissing::Skip && !std::filesystem::is_regular_file(task_dir / "task.md", ec)) return ok();
  return rewrite_task_frontmatter(
      task_dir, [&](TaskFrontmatter& fm) { fm.stage = std::string(stage); }, BodyBytes::Normalized);
}

}  // namespace quorvel::commands::tasks
