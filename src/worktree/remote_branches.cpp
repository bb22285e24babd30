/*
 * Deletes a task's branch on `origin` and publishes a base branch there, by running git and
 * turning each outcome into a result kind. Both paths settle the cases that need no push first,
 * and a push git reports as failed becomes a redacted text through one shared helper. Publishing
 * also reports its progress as events, with publish_base_branch adding the final event to the one
 * sent before the push.
 */
#include "worktree/remote_branches.hpp"

#include "platform/shell/shell.hpp"
#include "util/redact.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

// A failed push: standard error, else standard output, redacted.
std::string push_failure(const platform::ProcessOutput& out) {
  std::string text = git_failure(out);
  if (text.empty()) text = git_text(out.out);
  return util::redact_credentials(text);
}

void emit(platform::shell::AppHandle* app, const nlohmann::json& payload) {
  // Without an app nothing is reported, and a failed emit is ignored, so events never change the
  // outcome of a push.
  if (app) (void)app->emit("quorvel:base-branch-publish", payload);
}

}  // namespace

RemoteBranchDeletion delete_feature_branch_on_remote(const fs::path& repo, std::string_view id,
                                                     DeleteRemote delete_remote) {
  using Kind = RemoteBranchDeletion::Kind;
  if (delete_remote == DeleteRemote::No) return {Kind::NotRequested, {}};
  if (!origin_remote_configured(repo)) return {Kind::NoOrigin, {}};
  const std::string branch = feature_branch_for(id);
  // The id is tested first, so a malformed one ends here before its branch name reaches a git
  // command.
  if (!is_valid_worktree_id(id) || !is_safe_branch_name(repo, branch))
    return {Kind::Failed, "Invalid branch name: " + branch};
  if (!remote_branch_exists(repo, branch)) return {Kind::NotOnRemote, {}};
  auto pushed = git(repo, {"push", "origin", "--delete", "--end-of-options", branch}, {.reach = Reach::Remote});
  if (!pushed) return {Kind::Failed, util::redact_credentials("Failed to invoke git push --delete: " + pushed.error())};
  if (pushed->success()) return {Kind::Deleted, {}};
  return {Kind::Failed, push_failure(*pushed)};
}

Result<BaseBranchPublish> ensure_base_branch_on_remote(const fs::path& repo, std::string_view base,
                                                       platform::shell::AppHandle* app, std::string_view branch_label) {
  using Kind = BaseBranchPublish::Kind;
  const std::string branch = util::trim_copy(base);
  if (branch.empty()) return BaseBranchPublish{Kind::NothingToPublish, {}};
  if (!origin_remote_configured(repo)) return BaseBranchPublish{Kind::NoOrigin, {}};
  // A name git would not take as a branch cannot name a local branch either.
  if (!is_safe_branch_name(repo, branch)) return BaseBranchPublish{Kind::NothingToPublish, {}};
  // The full ref path keeps a tag or commit id of the same name from passing as a local branch. A
  // git that could not be run also ends as nothing to publish.
  auto local = git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
  if (!local || !local->success()) return BaseBranchPublish{Kind::NothingToPublish, {}};
  if (remote_branch_exists(repo, branch)) return BaseBranchPublish{Kind::AlreadyOnRemote, {}};

  emit(app, {{"status", "publishing"}, {"branch", branch_label}});
  // Held until the function returns, so it spans the push; the checks above run without it.
  OptionalSyncLock lock = acquire_sync_lock_or_warn(repo, "ensure_base_branch_on_remote");
  auto pushed = git(repo, {"push", "-u", "origin", "--end-of-options", branch + ":" + branch}, {.reach = Reach::Remote});
  if (!pushed) return fail("Failed to invoke git push: " + pushed.error());
  if (pushed->success()) return BaseBranchPublish{Kind::Published, {}};
  return BaseBranchPublish{Kind::PushFailed, push_failure(*pushed)};
}

void publish_base_branch(platform::shell::AppHandle* app, const fs::path& repo, const std::string& branch) {
  auto published = ensure_base_branch_on_remote(repo, branch, app, branch);
  if (!published) {
    // This error carries the raw invocation text, so it is redacted here; the detail of PushFailed
    // already was.
    emit(app, {{"status", "failed"}, {"branch", branch}, {"detail", util::redact_credentials(published.error())}});
    return;
  }
  switch (published->kind) {
    case BaseBranchPublish::Kind::Published:
      emit(app, {{"status", "published"}, {"branch", branch}});
      break;
    case BaseBranchPublish::Kind::PushFailed:
      emit(app, {{"status", "failed"}, {"branch", branch}, {"detail", published->detail}});
      break;
    // The remaining kinds return before "publishing" is emitted, so no listener is left waiting
    // for a final status.
    default:
      break;
  }
}

}  // namespace quorvel::worktree
