#pragma once

// The gate before review, release and phase completion: after a failed recorded sync it retries
// once on a clean worktree and blocks only on a real conflict or a git too old to merge.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app_handle_fwd.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

struct SyncGateError {
  enum class Kind { Conflict, GitTooling };
  Kind kind = Kind::Conflict;
  std::string message;  // Conflict: the whole conflict text; GitTooling: the detail after the prefix
  std::string base_branch;

  // "Sync conflict on base branch `{}`" / "Cannot merge with base branch `{}` — git needs updating".
  std::string loop_back_reason() const;
};

// Passes or blocks. The retry's outcome is recorded on `state` and state.json in `task_dir` is
// written (a write failure only goes to the crash reporter). The caller holds the task's lock.
std::expected<void, SyncGateError> sync_gate(const std::filesystem::path& repo, std::string_view task_id,
                                            const std::filesystem::path& task_dir, tasks::StateJson& state,
                                            platform::shell::AppHandle* app);

// The conflicted paths of a conflict text: the "Conflicted paths:" block, then "CONFLICT ... in
// <path>" lines; each path once, in order of first appearance.
std::vector<std::string> parse_conflict_paths(std::string_view text);

}  // namespace quorvel::workflow
