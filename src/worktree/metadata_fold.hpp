#pragma once

// Folding a completed task's record into the squash commit that completion just made, so the
// merge commit itself carries `.quorvel/tasks/<id>/` as it now stands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace quorvel::worktree {

class OperationJournal;

// The base branch of the squash commit to fold into, from the task's event log (newest first):
// the newest "worktree_merged" without note "nothing_to_merge"; none after a
// "pull_request_opened" or when there is no such event.
std::optional<std::string> squash_base_branch_for_fold(const std::vector<nlohmann::json>& events);

// The squash commit recorded on that same "worktree_merged" event ("commit"), when present.
std::optional<std::string> squash_commit_for_fold(const std::vector<nlohmann::json>& events);

// Rewrites the tip of `branch` with the working tree's task directory folded in (same parent,
// same message), then refreshes only that directory in the main checkout's index when it is on
// `branch`. Refuses (an error; the caller commits standalone) unless the tip is `squash_commit`
// and that commit is not on `refs/remotes/origin/<branch>` yet. Succeeds without change when the
// task directory already matches.
// With `journal`, the rewritten commit is written to it ("folded") before the branch moves.
Status fold_task_metadata_into_commit(const std::filesystem::path& repo, std::string_view task_id,
                                      std::string_view branch, std::string_view squash_commit,
                                      OperationJournal* journal = nullptr);

}  // namespace quorvel::worktree
