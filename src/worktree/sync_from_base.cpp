#include "worktree/sync_from_base.hpp"

#include "worktree/not_available.hpp"

namespace quorvel::worktree {

Result<WorktreeSyncOutcome> sync_worktree_from_base(std::string_view, std::string_view, const std::filesystem::path&,
                                                    const SyncLockTiming&) {
  return detail::not_available("sync_worktree_from_base");
}

}  // namespace quorvel::worktree
