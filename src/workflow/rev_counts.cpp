/*
 * Answers two commit-graph questions through git and folds failures into a plain 0 or false, so
 * callers cannot tell those from a real zero or a real no.
 */
#include "workflow/rev_counts.hpp"

#include "worktree/git.hpp"

namespace quorvel::workflow {

std::uint32_t count_rev_list(const std::filesystem::path& dir, std::string_view range) {
  // --end-of-options keeps a range that starts with a dash from being read as a flag.
  auto out = worktree::git(dir, {"rev-list", "--count", "--end-of-options", std::string(range)});
  if (!out || !out->success()) return 0;
  return worktree::parse_u32(worktree::git_text(out->out)).value_or(0);
}

bool is_fast_forward_ancestor(const std::filesystem::path& dir, std::string_view ancestor,
                              std::string_view descendant) {
  auto out = worktree::git(dir, {"merge-base", "--is-ancestor", "--end-of-options", std::string(ancestor),
                                 std::string(descendant)});
  return out && out->success();
}

}  // namespace quorvel::workflow
