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

// Whether the worktree is as an approval that commits the pending work (as `message`) leaves it
// when it is stopped after staging that work or after committing it, before its record: either
// HEAD is still the snapshot's and the status against an index as HEAD has it is the snapshot's,
// or HEAD is a commit with that message whose only parent is the snapshot's HEAD and nothing
// outside `.quorvel` is left to commit. The next approval then finishes it instead of taking it
// for a change the agent has to reconcile. False when the event has no snapshot or git cannot
// tell.
bool approval_stopped_on_snapshot(const std::filesystem::path& worktree, const nlohmann::json& arming_event,
                                  std::string_view message);

// Compares the snapshot on `arming_event` with the worktree now and records drift on `state` (in
// memory; the caller writes it).
DriftAnswer recover_or_proceed_against_snapshot(tasks::StateJson& state, const nlohmann::json& arming_event,
                                                const std::optional<std::string>& worktree_path,
                                                std::string_view stage, std::optional<std::uint32_t> phase,
                                                std::string_view timestamp);

}  // namespace quorvel::workflow
