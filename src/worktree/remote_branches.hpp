#pragma once

// The task branch and the base branch on the remote `origin`: deleting `feature/<id>` after a
// merge, and publishing the project's base branch when the builder sets one that origin lacks.
// Pushes never ask for credentials and run under a time limit; their failure texts leave with any
// credentials of a remote URL redacted.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::worktree {

enum class DeleteRemote : bool { No, Yes };

struct RemoteBranchDeletion {
  enum class Kind { Deleted, NoOrigin, NotOnRemote, NotRequested, Failed };
  Kind kind = Kind::NotRequested;
  std::string detail;  // Failed: the redacted failure text
};

// Never an error: failures are `Failed`.
RemoteBranchDeletion delete_feature_branch_on_remote(const std::filesystem::path& repo, std::string_view id,
                                                     DeleteRemote delete_remote);

struct BaseBranchPublish {
  enum class Kind { AlreadyOnRemote, Published, NoOrigin, NothingToPublish, PushFailed };
  Kind kind = Kind::NothingToPublish;
  std::string detail;  // PushFailed: the redacted failure text
};

// Pushes `base` to origin ("git push -u origin base:base") under the sync lock unless origin has
// it already; emits "quorvel:base-branch-publish" {"status": "publishing", "branch": label}
// through `app` (when given) right before the push. A name git would not accept as a branch is
// nothing to publish. Error: "Failed to invoke git push: {}".
Result<BaseBranchPublish> ensure_base_branch_on_remote(const std::filesystem::path& repo, std::string_view base,
                                                       platform::shell::AppHandle* app, std::string_view branch_label);

// The publication as the configuration write starts it, run to its end on the calling thread:
// ensures the branch and reports "published" or "failed" (with the redacted detail).
void publish_base_branch(platform::shell::AppHandle* app, const std::filesystem::path& repo,
                         const std::string& branch);

}  // namespace quorvel::worktree
