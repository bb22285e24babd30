#include "workflow/task_md_stage.hpp"

#include <system_error>

#include "tasks/task_file.hpp"

namespace quorvel::workflow {

Status set_task_md_stage(const std::filesystem::path& task_dir, std::string_view stage, WhenTaskMdMissing missing) {
  std::error_code ec;
  if (missing == WhenTaskMdMissing::Skip && !std::filesystem::is_regular_file(task_dir / "task.md", ec)) return ok();
  return tasks::rewrite_task_frontmatter(
      task_dir, [&](tasks::TaskFrontmatter& fm) { fm.stage = std::string(stage); }, tasks::BodyBytes::Normalized);
}

}  // namespace quorvel::workflow
