/*
 * Turns lists of per-file diffs into one total of files and lines. A task's diff gets its scope
 * from the stage in its record, a commit's diff runs from its parent, and both end in the same
 * capped sum. Nothing is cached here, so each request computes the diff again.
 */
#include "workflow/change_stats.hpp"

#include <limits>

#include "state/app_state.hpp"
#include "tasks/task_helpers.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

std::uint32_t add_capped(std::uint32_t a, std::uint32_t b) {
  // Compares against the room left above a, because a + b itself could wrap: with a 5 below the
  // maximum and b = 10, 10 > 5 gives the maximum, not 4.
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

nlohmann::ordered_json ChangeStats::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["filesChanged"] = files_changed;
  out["linesAdded"] = lines_added;
  out["linesRemoved"] = lines_removed;
  return out;
}

ChangeStats change_stats(const std::vector<TaskDiffFile>& files) {
  ChangeStats stats;
  for (const TaskDiffFile& file : files) {
    stats.files_changed = add_capped(stats.files_changed, 1);
    stats.lines_added = add_capped(stats.lines_added, file.additions);
    stats.lines_removed = add_capped(stats.lines_removed, file.deletions);
  }
  return stats;
}

IncludeWorkingTree changes_tab_scope(const tasks::StateJson& state) {
  return state.stage == "implementation" ? IncludeWorkingTree::Yes : IncludeWorkingTree::No;
}

ChangeStats task_change_stats(const fs::path& repo, const tasks::StateJson& state) {
  return change_stats(compute_task_diff_files(repo, state, changes_tab_scope(state)).files);
}

std::optional<ChangeStats> commit_change_stats(const fs::path& repo, const std::string& commit) {
  // ~1 is the first parent; a root commit has none, so it yields no stats rather than zeros.
  auto files = diff_files_between(repo, commit + "~1", commit);
  if (!files) return std::nullopt;
  return change_stats(*files);
}

Result<ChangeStats> get_active_task_diff_stats(const std::string& id, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, tasks::existing_task_dir(id, state));
  // The stage read here decides whether uncommitted work counts.
  QV_TRY_ASSIGN(const tasks::StateJson record, tasks::read_state_json(dir));
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  return task_change_stats(repo, record);
}

}  // namespace quorvel::workflow
