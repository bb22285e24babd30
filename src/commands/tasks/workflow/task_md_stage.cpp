#include "commands/tasks/workflow/task_md_stage.hpp"

#include <system_error>

#include "commands/tasks/record/task_file.hpp"

namespace quorvel::commands::tasks {

Status set_task_md_stage(const std::filesystem::path& task_dir, std::string_view stage, WhenTaskMdMissing missing) {
  std::error_code ec;
  if (missing == WhenTaskMdMissing::Skip && !std::filesystem::is_regular_file(task_dir / "task.md", ec)) return ok();
  auto text = read_task_md(task_dir);
  if (!text) return fail(text.error());
  auto parsed = parse_task_file(*text);
  if (!parsed) return fail(parsed.error());
  parsed->frontmatter.quorvel.stage = std::string(stage);
  return write_task_md(task_dir, render_task_md(parsed->frontmatter, parsed->body));
}

}  // namespace quorvel::commands::tasks
