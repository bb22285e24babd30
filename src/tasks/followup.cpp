/*
 * Creates a task that continues a closed one. The title and the parent are checked before anything
 * is written; then create_task_core makes the child, and only after that does the parent's log
 * receive the child's id. Failing to update the parent is logged and does not undo the child. The
 * commit request and the tracking calls come last, once the task exists.
 */
#include "tasks/followup.hpp"

#include <mutex>
#include <system_error>

#include "observability/log.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/create_task.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::tasks {

namespace fs = std::filesystem;

namespace {

// Marks errors about the parent's folder, state or task.md; a blank title or a malformed id is
// reported without it.
constexpr const char* kInvalidParent = "ERR_FOLLOWUP_INVALID_PARENT:";

// Appends the parent's record of its new follow-up. The parent is read again under its lock, so a
// change another writer made since the checks is kept.
void record_followup_on_parent(const fs::path& parent_dir, const std::string& parent_id, const std::string& child_id,
                               state::AppState& state) {
  // Kept in a named variable declared before the guard, so the handle outlives the guard, which is
  // destroyed first.
  auto lock = state.task_lock(parent_id);
  std::lock_guard guard(*lock);
  // The QV_TRY macros return from the function around them. The lambda gives them one that returns
  // a Status, so a failed read and a failed write both reach the single check below.
  Status written = [&]() -> Status {
    QV_TRY_ASSIGN(StateJson parent, read_state_json(parent_dir));
    const std::string now = now_timestamp();
    parent.events.push_back({{"child_task_id", child_id}, {"timestamp", now}, {"type", "followup_created"}});
    parent.updated_at = now;
    return write_state_json(parent_dir, parent);
  }();
  // Only a warning, because the child already exists and an error would tell the caller that no
  // task was made.
  if (!written)
    observability::log::warn(kTasksLogTarget, "Failed to append followup_created event to parent",
              {{"parent_task_id", parent_id}, {"error", written.error()}});
}

}  // namespace

Result<TaskFull> create_followup_task(const std::string& parent_task_id, const std::string& title,
                                      const std::optional<std::string>& initial_context,
                                      const std::optional<std::string>& priority, state::AppState& state) {
  if (util::trim(parent_task_id).empty()) return fail("Parent task ID required");
  const std::string trimmed_title = util::trim_copy(title);
  if (trimmed_title.empty()) return fail("Title required");
  // The id becomes a folder name below, so it is validated before it is joined to the path. It is
  // used untrimmed; trimming served only the blank test.
  QV_TRY(validate_task_id(parent_task_id));
  QV_TRY_ASSIGN(const fs::path tasks, state.get_tasks_path());

  const fs::path parent_dir = tasks / parent_task_id;
  std::error_code ec;
  // With an error code the call returns false instead of throwing, so a folder that cannot be
  // examined is also reported as not found.
  if (!fs::is_directory(parent_dir, ec))
    return fail(std::string(kInvalidParent) + "parent " + parent_task_id + " not found");
  auto parent = read_state_json(parent_dir);
  if (!parent) return fail(std::string(kInvalidParent) + "failed to read parent state: " + parent.error());
  // A cancelled task whose branch is gone can only be continued this way: any closed task may
  // be followed up.
  if (!parent->status.closed())
    return fail(std::string(kInvalidParent) + "parent must be completed or cancelled (was " +
                std::string(parent->status.text()) + ")");
  auto parent_text = util::read_text_file(parent_dir / "task.md");
  if (!parent_text) return fail(std::string(kInvalidParent) + "failed to read parent task.md: " + parent_text.error());
  auto parent_md = parse_task_file(*parent_text);
  if (!parent_md) return fail(std::string(kInvalidParent) + "failed to parse parent task.md: " + parent_md.error());

  CreateTaskCoreInput in;
  in.tasks_dir = tasks;
  in.branch_strategy = branch_strategy_for(state);
  in.title = trimmed_title;
  // The type is inherited from the parent, or "task" if it has none. The priority is not: without
  // an argument it is "normal", whatever the parent's was.
  in.task_type = parent_md->frontmatter.quorvel.type.value_or("task");
  in.priority = priority.value_or("normal");
  in.source = "manual";
  in.initial_context = initial_context;
  in.follows_from = parent_task_id;
  in.creator = creator_for(state);
  QV_TRY_ASSIGN(const auto made, create_task_core(in));
  const auto& [id, dir] = made;

  record_followup_on_parent(parent_dir, parent_task_id, id, state);
  enqueue_task_artifact_commit(id, "create followup", state);
  state::track_from_state(state, "task.followup_created",
                              {{"task_id", id}, {"task_type", in.task_type}, {"parent_task_id", parent_task_id}});
  state::record_task_attempt_from_state(state);
  // Read back from disk, so the caller gets the task as it was stored and not as it was requested.
  return read_task_from_dir(dir);
}

}  // namespace quorvel::tasks
