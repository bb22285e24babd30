#include "worktree/plumbing_merge.hpp"

#include "worktree/not_available.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

std::string merge_tree_tooling_message() {
  return "quorvel needs git 2.38 or newer to merge changes between branches, but the installed git could not run "
         "`git merge-tree --write-tree`. Update git — for example install a newer git with `brew install git`, or "
         "update the Xcode command-line tools — and try again.";
}
MergeTreeOutcome run_merge_tree(const fs::path&, std::string_view, std::string_view) {
  return {.message = detail::not_available("run_merge_tree").error()};
}
std::string format_merge_tree_conflict_message(std::string_view, const std::vector<std::string>&) { return {}; }
bool conflicts_confined_to_quorvel(const std::vector<std::string>&) { return false; }
Result<std::string> build_tree_with_task_subtree(const fs::path&, std::string_view, std::string_view, std::string_view,
                                                 const SubtreeFill&) {
  return detail::not_available("build_tree_with_task_subtree");
}
Result<std::string> patch_quorvel_subtree_to_head(const fs::path&, std::string_view, std::string_view) {
  return detail::not_available("patch_quorvel_subtree_to_head");
}
Result<std::string> git_commit_tree(const fs::path&, std::string_view, const std::vector<std::string>&,
                                    std::string_view) {
  return detail::not_available("git_commit_tree");
}
std::expected<void, PlumbingMergeFailure> run_plumbing_merge_with_quorvel_isolation(const fs::path&, std::string_view,
                                                                                    std::string_view,
                                                                                    std::string_view) {
  return std::unexpected(PlumbingMergeFailure{PlumbingMergeFailure::Kind::Invocation,
                                              detail::not_available("the plumbing merge").error()});
}

}  // namespace quorvel::worktree
