/*
 * Decides whether a task may be closed, and closes its record. complete_task_core first asks
 * check_task_completable, then searches the event list for the latest merge outcome, and only then
 * changes the state and writes it to the task folder. The two other entry points answer with the
 * not_available result.
 */
#include "commands/tasks/worktree/completion.hpp"

#include "commands/tasks/record/task_ids.hpp"
#include "worktree/not_available.hpp"

namespace quorvel::commands::tasks {

namespace fs = std::filesystem;

Status check_task_completable(const StateJson& state) {
  // Tested before the stage, so a finished task gets its own message whatever stage it is in.
  if (state.status == "completed") return fail("Task is already completed");
  if (state.stage != "release")
    return fail("Cannot complete task: task is in '" + state.stage + "' stage, expected 'release'");
  return ok();
}

Status complete_task_worktree_cleanup(const fs::path&, const fs::path&, const std::string&, StateJson&,
                                      platform::shell::AppHandle*) {
  return worktree::detail::not_available("complete_task_worktree_cleanup");
}

Status complete_task_core(const fs::path& task_dir, StateJson& state) {
  if (Status completable = check_task_completable(state); !completable) return completable;
  // Newest first, so only the latest merge outcome counts: a conflict followed by worktree_merged
  // passes, while worktree_merged followed by worktree_merge_failed is refused. Other events and
  // malformed ones are skipped, and a list with no merge event passes.
  for (auto it = state.events.rbegin(); it != state.events.rend(); ++it) {
    if (!it->is_object()) continue;
    auto type = it->find("type");
    if (type == it->end() || !type->is_string()) continue;
    const auto& text = type->get_ref<const std::string&>();
    if (text == "worktree_merged" || text == "pull_request_opened") break;
    if (text == "worktree_merge_failed" || text == "worktree_merge_conflict")
      return fail(
          "ERR_RELEASE_BLOCKED: the most recent merge attempt did not complete cleanly. Resolve the conflict or "
          "re-run release.");
  }
  // One timestamp serves both fields and the event, so the three agree.
  const std::string now = now_timestamp();
  state.status = "completed";
  state.completed_at = now;
  state.updated_at = now;
  state.events.push_back({{"type", "task_completed"}, {"timestamp", now}, {"actor", nullptr}});
  return write_state_json(task_dir, state);
}

Result<TaskFull> complete_task(const std::string&, platform::shell::AppHandle&) {
  return worktree::detail::not_available("complete_task");
}

}  // namespace quorvel::commands::tasks
