#include "worktree/current_branch.hpp"

#include "worktree/git.hpp"
#include "util/utf8.hpp"

namespace quorvel::worktree {

Result<std::string> get_current_branch(const std::filesystem::path& repo) {
  auto out = git(repo, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!out) return fail("Failed to run git rev-parse: " + out.error());
  if (!out->success())
    return fail("git rev-parse --abbrev-ref HEAD failed: " + util::trim_copy(util::lossy_utf8(out->err)));
  std::string branch = util::trim_copy(util::lossy_utf8(out->out));
  if (branch.empty()) return fail("git returned an empty branch name");
  return branch;
}

}  // namespace quorvel::worktree
