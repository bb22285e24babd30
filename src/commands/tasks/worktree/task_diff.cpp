/*
 * Gives the diff and file view of a task's worktree their JSON form for the page and their entry
 * points. The to_json overloads turn a filled record into the page's keys. compute_task_diff
 * answers with the recorded base branch and an empty text, and the functions that return a Result
 * answer with not_available.
 */
#include "commands/tasks/worktree/task_diff.hpp"

#include "worktree/not_available.hpp"

namespace quorvel::commands::tasks {

namespace fs = std::filesystem;

// ordered_json keeps the keys in the order they are set here, where plain json would sort them.
nlohmann::ordered_json to_json(const TaskDiff& diff) {
  nlohmann::ordered_json out;
  out["baseBranch"] = diff.base_branch;
  out["diffText"] = diff.diff_text;
  out["truncated"] = diff.truncated;
  return out;
}

nlohmann::ordered_json to_json(const TaskFileContent& content) {
  nlohmann::ordered_json out;
  out["lines"] = content.lines;
  return out;
}

TaskDiff compute_task_diff(const fs::path&, const StateJson& state, IncludeWorkingTree) {
  (void)worktree::detail::not_available("compute_task_diff");
  return TaskDiff{state.worktree_base_branch.value_or(""), {}, false};
}
std::string untracked_files_diff(const fs::path&) { return {}; }
void truncate_task_diff(TaskDiff&, std::size_t) {}
Result<std::vector<std::string>> compute_task_file_lines(const fs::path&, const StateJson&, std::string_view,
                                                         IncludeWorkingTree) {
  return worktree::detail::not_available("compute_task_file_lines");
}
Result<TaskDiff> get_task_diff(const std::string&, IncludeWorkingTree, state::AppState&) {
  return worktree::detail::not_available("get_task_diff");
}
Result<TaskFileContent> get_task_file_lines(const std::string&, const std::string&, IncludeWorkingTree,
                                            state::AppState&) {
  return worktree::detail::not_available("get_task_file_lines");
}

}  // namespace quorvel::commands::tasks
