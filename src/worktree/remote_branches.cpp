#include "worktree/remote_branches.hpp"

#include "worktree/not_available.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

RemoteBranchDeletion delete_feature_branch_on_remote(const fs::path&, std::string_view, DeleteRemote) {
  return {RemoteBranchDeletion::Kind::Failed, detail::not_available("delete_feature_branch_on_remote").error()};
}
Result<BaseBranchPublish> ensure_base_branch_on_remote(const fs::path&, std::string_view, platform::shell::AppHandle*,
                                                       std::string_view) {
  return detail::not_available("ensure_base_branch_on_remote");
}
void publish_base_branch(platform::shell::AppHandle*, const fs::path&, const std::string&) {
  (void)detail::not_available("base-branch publication");
}

}  // namespace quorvel::worktree
