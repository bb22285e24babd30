#include "workflow/artifact_commits.hpp"

#include <string>

#include "worktree/current_branch.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::workflow {

void commit_task_artifacts(const std::filesystem::path& repo, std::string_view task_id) {
  if (!worktree::is_valid_worktree_id(task_id)) return;
  // Not into a merge or rebase the builder has stopped half-way: the background sync commits the
  // folder once it has ended.
  if (!worktree::repository_settled(repo)) return;
  const std::string pathspec = ".quorvel/tasks/" + std::string(task_id) + "/";
  auto added = worktree::git(repo, {"add", "--", pathspec});
  if (!added || !added->success()) return;
  auto staged = worktree::git(repo, {"diff", "--cached", "--quiet", "--", pathspec});
  if (!staged || staged->success()) return;
  // --only: the commit holds the task directory alone; other staged changes stay staged.
  (void)worktree::git(repo, {"commit", "-m", "chore(" + std::string(task_id) + "): commit task metadata", "--only",
                             "--", pathspec});
}

}  // namespace quorvel::workflow
