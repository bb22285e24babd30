/*
 * Picks the directory a task's agent works in: the repository itself, or a worktree recorded in
 * the task's state. ensure_task_worktree takes the strategy from the task file or the
 * configuration, drops a recorded path that is gone, then creates or syncs, runs a gate for the
 * review and release stages, and resolves the path last. The state object links these steps and is
 * written to disk after the clearing, creating and syncing ones.
 */
#include "commands/agent/task_worktree.hpp"

#include <system_error>

#include "commands/tasks/record/task_file.hpp"
#include "commands/tasks/record/task_ids.hpp"
#include "config/config.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace quorvel::commands::agent {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "quorvel::agent";

// The error_code overload does not throw: a path that is missing or cannot be checked comes back
// as false and so counts as gone.
bool directory_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// ---- Worktree layer steps, until that layer lands ---------------------------------------------

struct CreatedWorktree {
  fs::path path;
  std::string branch;
  std::string base_branch;
};

Result<CreatedWorktree> create_task_worktree(const fs::path& repo, const std::string& task_id,
                                             const std::string& base) {
  (void)repo;
  log::warn(kTarget, "Task worktrees are not available yet", {{"task_id", task_id}, {"base", base}});
  return fail("Task worktrees are not available yet");
}

void sync_task_worktree(tasks::StateJson& state, const std::string& task_id, const std::string& base,
                        const fs::path& worktree, platform::shell::AppHandle* app) {
  (void)state;
  (void)worktree;
  (void)app;
  log::warn(kTarget, "Worktree sync is not available yet; the worktree is used as it is",
            {{"task_id", task_id}, {"base", base}});
}

Status pass_sync_gate(const fs::path& repo, const std::string& task_id, const fs::path& task_dir,
                      tasks::StateJson& state, platform::shell::AppHandle* app) {
  (void)repo;
  (void)task_dir;
  (void)state;
  (void)app;
  log::warn(kTarget, "Worktree sync gate is not available yet", {{"task_id", task_id}});
  return fail("Worktree sync gate is not available yet");
}

fs::path resolve_working_dir(const fs::path& repo, const std::optional<std::string>& worktree) {
  // A path that is set but is not a directory falls back to the repository without an error.
  if (worktree && directory_exists(fs::path(*worktree))) return fs::path(*worktree);
  return repo;
}

// -----------------------------------------------------------------------------------------------

std::string branch_strategy(const fs::path& repo, const tasks::ParsedTaskFile& task) {
  std::string strategy = task.frontmatter.quorvel.branch_strategy.value_or("");
  // Tests the optional and not the text, so a strategy written as an empty string stays empty and
  // does not pick up the configured default.
  if (!task.frontmatter.quorvel.branch_strategy) strategy = config::effective_default_branch_strategy(repo / ".quorvel");
  // Done after the default is filled in, so a configured "new-branch" is mapped to "current" too,
  // and the caller then works in the repository.
  if (strategy == "new-branch") strategy = "current";
  return strategy;
}

}  // namespace

Result<fs::path> ensure_task_worktree(const fs::path& repo, const std::string& task_id, const fs::path& task_dir,
                                      tasks::StateJson& state, platform::shell::AppHandle* app) {
  auto text = tasks::read_task_md(task_dir);
  if (!text) return fail(text.error());
  auto parsed = tasks::parse_task_file(*text);
  if (!parsed) return fail(parsed.error());
  // Any strategy but "worktree" ends here with the state neither changed nor written, even if a
  // worktree path is still recorded.
  if (branch_strategy(repo, *parsed) != "worktree") return repo;

  if (state.worktree_path && !directory_exists(fs::path(*state.worktree_path))) {
    // Copied before the reset below, because the event still needs the path.
    const std::string missing = *state.worktree_path;
    const std::string now = tasks::now_timestamp();
    state.worktree_path.reset();
    state.worktree_base_branch.reset();
    state.updated_at = now;
    state.events.push_back({{"type", "worktree_stale_cleared"}, {"timestamp", now}, {"missing_path", missing}});
    // Saved before a new worktree is tried, so the dead path stays cleared and its event is kept
    // even if creation then fails.
    if (Status written = tasks::write_state_json(task_dir, state); !written) return fail(written.error());
  }

  if (!state.worktree_path) {
    // Trimmed first, so an override of blanks alone counts as unset and the configured base branch
    // is used.
    std::string base = util::trim_copy(state.worktree_base_branch_override.value_or(""));
    if (base.empty()) base = config::effective_base_branch(repo / ".quorvel", repo);
    auto created = create_task_worktree(repo, task_id, base);
    if (!created) return fail(created.error());
    const std::string now = tasks::now_timestamp();
    // Converted once, so the state and the event hold the same text, and as UTF-8, which JSON
    // needs.
    const std::string path = util::lossy_utf8(created->path.string());
    state.worktree_path = path;
    state.worktree_base_branch = created->base_branch;
    state.updated_at = now;
    state.events.push_back({{"type", "worktree_created"},
                            {"timestamp", now},
                            {"path", path},
                            {"branch", created->branch},
                            {"base_branch", created->base_branch}});
    if (Status written = tasks::write_state_json(task_dir, state); !written) return fail(written.error());
  } else if (state.worktree_base_branch) {
    // Reached only with a recorded base branch; a path without one skips the sync. The copy stays
    // valid while the sync holds a mutable reference to the state.
    const std::string base = *state.worktree_base_branch;
    sync_task_worktree(state, task_id, base, fs::path(*state.worktree_path), app);
    if (Status written = tasks::write_state_json(task_dir, state); !written) return fail(written.error());
  }

  // Runs after the state is saved, so a refusal here costs the caller the directory but not the
  // record of the worktree.
  if (state.stage == "review" || state.stage == "release") {
    if (Status gate = pass_sync_gate(repo, task_id, task_dir, state, app); !gate) return fail(gate.error());
  }
  return resolve_working_dir(repo, state.worktree_path);
}

}  // namespace quorvel::commands::agent
