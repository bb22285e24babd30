#include "worktree/sweep.hpp"

#include <system_error>

#include "worktree/create_worktree.hpp"
#include "worktree/current_branch.hpp"
#include "worktree/git.hpp"
#include "worktree/interrupted.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

std::string sweep_commit_message(std::string_view task_id, std::string_view stage) {
  return "chore(" + std::string(task_id) + "): sweep pending work on " + std::string(stage) + " approval";
}

Status ready_for_sweep(const fs::path& worktree, std::string_view task_id) {
  return on_task_branch(worktree, task_id, "that approval commits the work to", "approve again");
}

Result<std::optional<std::string>> commit_worktree_sweep(const fs::path& worktree, std::string_view task_id,
                                                         std::string_view stage) {
  std::error_code ec;
  if (!fs::is_directory(worktree, ec)) return std::optional<std::string>{};
  const std::string where = worktree.string();
  if (Status ready = ready_for_sweep(worktree, task_id); !ready) return fail(ready.error());
  // Nothing is committed from the state a stopped sync left: it is finished first.
  if (Status finished = finish_interrupted_sync_before_commit(worktree, task_id, "commit_worktree_sweep"); !finished)
    return fail(finished.error());

  // What the builder's own ignore file keeps out is kept out of this commit too.
  QV_TRY(refresh_quorvel_excludes(worktree));
  // Without the worktree's own excludes file the pathspec keeps `.quorvel` out. "--sparse": a
  // worktree of a sparse main checkout has git's copy of its sparse settings but all its files,
  // and git would otherwise pass over those outside the cone without a word.
  std::vector<std::string> add_args = {"add", "-A", "--sparse"};
  if (!worktree_has_quorvel_excludes(worktree)) add_args.insert(add_args.end(), {"--", ".", ":!.quorvel"});
  auto added = git(worktree, add_args);
  if (!added) return fail("Failed to invoke git add -A: " + added.error());
  if (!added->success()) return fail("git add -A failed in worktree " + where + ": " + git_failure(*added));

  auto staged = git(worktree, {"diff", "--cached", "--quiet"});
  if (!staged) return fail("Failed to invoke git diff --cached: " + staged.error());
  if (staged->success()) return std::optional<std::string>{};

  auto committed = git(worktree, {"commit", "-m", sweep_commit_message(task_id, stage)});
  if (!committed) return fail("Failed to invoke git commit: " + committed.error());
  if (!committed->success()) return fail("git commit failed in worktree " + where + ": " + git_failure(*committed));

  auto head = git(worktree, {"rev-parse", "--short", "HEAD"});
  if (!head) return fail("Failed to invoke git rev-parse: " + head.error());
  if (!head->success()) return fail("git rev-parse --short HEAD failed: " + git_failure(*head));
  return std::optional<std::string>{git_text(head->out)};
}

}  // namespace quorvel::worktree
