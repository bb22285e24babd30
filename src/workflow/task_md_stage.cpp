/*
 * Puts a task's stage into task.md, alone or together with state.json; the paired write falls back
 * to two separate ones, state.json first, when task.md yields no changed text.
 */
#include "workflow/task_md_stage.hpp"

#include <system_error>

#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"

namespace quorvel::workflow {

Status set_task_md_stage(const std::filesystem::path& task_dir, std::string_view stage, WhenTaskMdMissing missing) {
  std::error_code ec;
  // The error code keeps this check from throwing, so under Skip a path that cannot be examined
  // counts as missing too.
  if (missing == WhenTaskMdMissing::Skip && !std::filesystem::is_regular_file(task_dir / "task.md", ec)) return ok();
  return tasks::rewrite_task_frontmatter(
      task_dir, [&](tasks::TaskFrontmatter& fm) { fm.stage = std::string(stage); }, tasks::BodyBytes::Normalized);
}

Status write_state_and_task_md_stage(const std::filesystem::path& task_dir, const tasks::StateJson& state,
                                     WhenTaskMdMissing missing) {
  auto text = tasks::read_task_md(task_dir);
  if (text) {
    auto changed = tasks::with_changed_frontmatter(
        *text, [&](tasks::TaskFrontmatter& fm) { fm.stage = state.stage; }, tasks::BodyBytes::Normalized);
    if (changed) return tasks::write_task_files(task_dir, *changed, state);
  }
  // A failure here returns before task.md is touched.
  QV_TRY(tasks::write_state_json(task_dir, state));
  return set_task_md_stage(task_dir, state.stage, missing);
}

}  // namespace quorvel::workflow
