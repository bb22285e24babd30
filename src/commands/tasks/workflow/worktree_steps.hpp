#pragma once

// The task-worktree steps that the workflow runs at its gates (drift check against an arming
// snapshot, sweep commit, base sync, sync gate, snapshot of a completed stage).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/tasks/record/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::commands::tasks {

enum class DriftAnswer : std::uint8_t { Proceed = 0, AgentReconciles = 1, SweptAutomatically = 2 };

// The worktree recorded in state.json when it lies under `<repo>/.quorvel-worktrees/`; none when
// absent or anywhere else (then it never reaches git).
std::optional<std::filesystem::path> checked_worktree(const std::filesystem::path& repo, const StateJson& state);

// Compares the worktree with the snapshot on the arming event; appends the drift records.
DriftAnswer check_worktree_drift(StateJson& state, const nlohmann::json& arming_event,
                                 const std::optional<std::filesystem::path>& worktree, std::string_view stage,
                                 std::optional<std::uint32_t> phase, const std::string& now);

// Commits the worktree's pending work on approval: the short commit id, or none when nothing was
// staged.
Result<std::optional<std::string>> sweep_worktree(const std::filesystem::path& worktree, const std::string& task_id,
                                                  std::string_view stage);

// Merges the base branch into the worktree and records the outcome (or the failure to run git)
// in the record in memory, notifying the page.
void sync_worktree_and_record(const std::filesystem::path& repo, const std::string& task_id,
                              const std::string& base_branch, const std::filesystem::path& worktree, StateJson& state,
                              platform::shell::AppHandle* app);

// Why the sync gate refused: the loop-back reason and detail, and the base branch.
struct SyncGateRefusal {
  std::string reason;
  std::string detail;
  std::string base_branch;
};

// The merge gate of review and release: none when it passes.
std::optional<SyncGateRefusal> run_sync_gate(const std::filesystem::path& repo, const std::string& task_id,
                                             const std::filesystem::path& task_dir, StateJson& state,
                                             platform::shell::AppHandle* app);

// Adds the worktree's current snapshot to an event (nothing when none can be taken).
void attach_worktree_snapshot(nlohmann::json& event, const std::optional<std::filesystem::path>& worktree);

// Whether the worktree's git directory keeps `.quorvel` out of the index by itself.
bool worktree_excludes_quorvel(const std::filesystem::path& worktree);

}  // namespace quorvel::commands::tasks
