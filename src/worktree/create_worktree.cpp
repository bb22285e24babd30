#include "worktree/create_worktree.hpp"

#include "worktree/not_available.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

Result<WorktreeInfo> create_worktree(const fs::path&, std::string_view, std::string_view) {
  return detail::not_available("create_worktree");
}
Status replace_quorvel_with_symlink(const fs::path&, const fs::path&) {
  return detail::not_available("replace_quorvel_with_symlink");
}
Status apply_skip_worktree_to_quorvel(const fs::path&) { return detail::not_available("apply_skip_worktree_to_quorvel"); }
Status reapply_skip_worktree_to_quorvel_index(const fs::path&) {
  return detail::not_available("reapply_skip_worktree_to_quorvel_index");
}
bool worktree_has_quorvel_excludes(const fs::path&) { return false; }
Result<QuorvelSymlinkGuard> QuorvelSymlinkGuard::stash(const fs::path&) {
  return detail::not_available("QuorvelSymlinkGuard::stash");
}
QuorvelSymlinkGuard::QuorvelSymlinkGuard(QuorvelSymlinkGuard&& other) noexcept
    : link_(std::move(other.link_)), target_(std::exchange(other.target_, std::nullopt)) {}
QuorvelSymlinkGuard::~QuorvelSymlinkGuard() = default;
Status copy_path_recursive(const fs::path&, const fs::path&) { return detail::not_available("copy_path_recursive"); }

}  // namespace quorvel::worktree
