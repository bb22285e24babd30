#include "worktree/squash_merge.hpp"

#include "worktree/not_available.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

Result<SquashMergeOutcome> merge_worktree(const fs::path&, std::string_view, std::string_view) {
  return detail::not_available("merge_worktree");
}
std::optional<std::string> read_task_title(const fs::path&, std::string_view) { return std::nullopt; }
std::string build_squash_commit_message(std::string_view task_id, const std::optional<std::string>&,
                                        std::string_view) {
  return "Complete task " + std::string(task_id);
}
Status AutostashState::restore(const fs::path&) const { return detail::not_available("AutostashState::restore"); }
void AutostashState::restore_best_effort(const fs::path&) const {}
Result<AutostashState> autostash_non_quorvel(const fs::path&) { return detail::not_available("autostash_non_quorvel"); }
std::optional<std::string> current_stash_sha(const fs::path&) { return std::nullopt; }
Status rollback_base_ref(const fs::path&, std::string_view, std::string_view, std::string_view) {
  return detail::not_available("rollback_base_ref");
}
Status verify_post_merge_invariant(const fs::path&, std::string_view, std::string_view, std::string_view) {
  return detail::not_available("verify_post_merge_invariant");
}

}  // namespace quorvel::worktree
