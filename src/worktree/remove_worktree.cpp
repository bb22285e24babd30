#include "worktree/remove_worktree.hpp"

#include <cstdio>
#include <string>
#include <system_error>

#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;

void note(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void prune(const fs::path& repo) { (void)git(repo, {"worktree", "prune"}); }

}  // namespace

Status remove_worktree(const fs::path& repo, std::string_view id, DeleteBranch delete_branch) {
  if (!is_valid_worktree_id(id)) return fail("Invalid worktree id: " + std::string(id));
  std::error_code ec;
  const fs::path root = fs::absolute(repo, ec).lexically_normal();
  // A path that leads out of the worktrees folder is neither handed to git nor deleted: the
  // fallback below would take the outside folder with it. The branch stays too.
  QV_TRY_ASSIGN(const fs::path path, checked_worktree_path(root, id));
  if (!util::is_valid_utf8(path.native())) return fail("Worktree path is not valid UTF-8");

  if (!fs::exists(path, ec)) {
    prune(root);
  } else {
    auto removed = git(root, {"worktree", "remove", "--force", path.string()});
    if (!removed) return fail("Failed to invoke git worktree remove: " + removed.error());
    if (!removed->success()) {
      note("Warning: git worktree remove failed for " + path.string() + ": " + git_failure(*removed) +
           ". Falling back to direct removal.");
      // remove_all deletes links as links: the worktree's `.quorvel` link never leads it into
      // the repository's own `.quorvel`.
      if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) fs::remove_all(path, ec);
      prune(root);
    }
  }

  if (delete_branch == DeleteBranch::Yes) {
    const std::string branch = feature_branch_for(id);
    if (!is_safe_branch_name(root, branch)) {
      note("Note: not deleting " + branch + ": not a valid branch name");
      return ok();
    }
    auto deleted = git(root, {"branch", "-D", "--end-of-options", branch});
    if (!deleted)
      note("Note: failed to invoke git branch -D for " + branch + ": " + deleted.error());
    else if (!deleted->success())
      note("Note: git branch -D " + branch + " returned non-zero: " + git_failure(*deleted));
  }
  return ok();
}

}  // namespace quorvel::worktree
