#pragma once

// Drift snapshots: the worktree's HEAD and a digest of its status, stored on the event that arms
// an approval and compared when the approval is given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tasks/state_json.hpp"

namespace quorvel::workflow {

struct WorktreeSnapshot {
  std::string head;           // `git rev-parse HEAD`, trimmed
  std::string status_digest;  // SHA-256 of the raw `git status --porcelain` output, lower-case hex
};

// None when the path is not a directory inside a `.quorvel-worktrees` directory, git fails, or
// HEAD is empty.
std::optional<WorktreeSnapshot> compute_worktree_snapshot(const std::filesystem::path& worktree);

// Sets "worktree_head" and "worktree_status_digest" on an object event when a path is given and a
// snapshot can be taken; otherwise leaves the event alone. Never fails.
void attach_worktree_snapshot_to_event(nlohmann::json& event, const std::optional<std::string>& worktree_path);

enum class DriftAnswer : std::uint8_t {
  Proceed = 0,             // nothing recorded
  AgentReconciles = 1,     // "worktree_drift_detected" + "work_resumed" appended
  SweptAutomatically = 2,  // "worktree_drift_detected" + "worktree_drift_resolved" appended
};

// Compares the snapshot on `arming_event` with the worktree now and records drift on `state` (in
// memory; the caller writes it). `own_commit` is the message of the commit an approval makes of the
// pending work, when it makes one: a worktree as that approval leaves it when stopped after staging
// the work (HEAD still the snapshot's, and the status against an index as HEAD has it the
// snapshot's) or after committing it (HEAD a commit with that message whose only parent is the
// snapshot's HEAD, nothing outside `.quorvel` left to commit) is no drift, and the approval is
// finished over it.
DriftAnswer recover_or_proceed_against_snapshot(tasks::StateJson& state, const nlohmann::json& arming_event,
                                                const std::optional<std::string>& worktree_path,
                                                std::string_view stage, std::optional<std::uint32_t> phase,
                                                std::string_view timestamp, std::string_view own_commit = {});

}  // namespace quorvel::workflow
