/*
 * Checks that a task's recorded worktree path lies where worktrees belong, and holds the worktree
 * steps that workflow code calls. Only the path check looks at the file system; the other
 * functions write log lines and return fixed answers, leaving the state, events and paths they are
 * given unchanged.
 */
#include "commands/tasks/workflow/worktree_steps.hpp"

#include <system_error>

#include "commands/tasks/task_commands.hpp"
#include "log.hpp"

namespace quorvel::commands::tasks {

namespace fs = std::filesystem;

// An empty answer covers three cases: no path recorded, a path that cannot be resolved, and a path
// outside the root. Callers cannot tell them apart from the result.
std::optional<fs::path> checked_worktree(const fs::path& repo, const StateJson& state) {
  if (!state.worktree_path) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(repo / ".quorvel-worktrees", ec);
  if (ec) return std::nullopt;
  // Resolves links and ".." before the comparison, and does not require the path to exist, so a
  // returned path may have no directory behind it.
  const fs::path path = fs::weakly_canonical(fs::path(*state.worktree_path), ec);
  // The parent must be the root itself. With repo /r, /r/.quorvel-worktrees/t1 is accepted, while
  // /r/.quorvel-worktrees/t1/src and /r/.quorvel-worktrees/../src are refused.
  if (ec || path.parent_path() != root) {
    log::warn(kTasksLogTarget, "Ignoring a recorded worktree outside .quorvel-worktrees",
              {{"worktree_path", *state.worktree_path}});
    return std::nullopt;
  }
  return path;
}

DriftAnswer check_worktree_drift(StateJson&, const nlohmann::json& arming_event, const std::optional<fs::path>&,
                                 std::string_view stage, std::optional<std::uint32_t>, const std::string&) {
  // contains() has to come before each lookup, because operator[] on a const JSON object must not
  // be given a missing key.
  const bool has_snapshot = arming_event.is_object() && arming_event.contains("worktree_head") &&
                            arming_event["worktree_head"].is_string() &&
                            arming_event.contains("worktree_status_digest") &&
                            arming_event["worktree_status_digest"].is_string();
  if (has_snapshot)
    log::info(kTasksLogTarget, "Worktree drift check is not available yet", {{"stage", std::string(stage)}});
  return DriftAnswer::Proceed;
}

Result<std::optional<std::string>> sweep_worktree(const fs::path&, const std::string& task_id, std::string_view) {
  log::info(kTasksLogTarget, "Worktree sweep is not available yet", {{"task_id", task_id}});
  return fail("Worktree sweep is not available yet");
}

void sync_worktree_and_record(const fs::path&, const std::string& task_id, const std::string&, const fs::path&,
                              StateJson&, platform::shell::AppHandle*) {
  log::info(kTasksLogTarget, "Worktree base sync is not available yet", {{"task_id", task_id}});
}

std::optional<SyncGateRefusal> run_sync_gate(const fs::path&, const std::string& task_id, const fs::path&, StateJson&,
                                             platform::shell::AppHandle*) {
  log::info(kTasksLogTarget, "Worktree sync gate is not available yet", {{"task_id", task_id}});
  return std::nullopt;
}

void attach_worktree_snapshot(nlohmann::json&, const std::optional<fs::path>& worktree) {
  if (worktree) log::info(kTasksLogTarget, "Worktree snapshots are not available yet");
}

bool worktree_excludes_quorvel(const fs::path&) {
  log::info(kTasksLogTarget, "Worktree exclude check is not available yet");
  return false;
}

}  // namespace quorvel::commands::tasks
