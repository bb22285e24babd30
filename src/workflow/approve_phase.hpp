#pragma once

// Approving one implementation phase: the answer to the gate that the implementer armed when it
// asked for approval. The phase's work is committed in the task worktree, the approval recorded,
// the phase counter moved on and, after the last phase, the implementation stage's approval armed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app_handle_fwd.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

// Commits the worktree's changes (never `.quorvel`) as "feat({id}): phase {n} — {title}" (n counts
// from 1; without a title "feat({id}): phase {n}"): the short id of the new commit, or none when
// nothing was staged. Errors: worktree::ready_for_sweep's (nothing staged or committed),
// "Failed to invoke git add -A: {}", "git add -A failed in worktree
// {}: {}", "Failed to invoke git diff --cached: {}", "Failed to invoke git commit: {}", "git commit
// failed in worktree {}: {}", "Failed to invoke git rev-parse: {}", "git rev-parse --short HEAD
// failed: {}".
Result<std::optional<std::string>> commit_phase_work(const std::filesystem::path& worktree, const std::string& task_id,
                                                     std::uint32_t phase, const std::string& title);

// The title of a phase: the gate's non-empty `phase_title`, else the text after the first
// "### Phase {phase+1}:" heading of task.md (trimmed), else empty.
std::string phase_title_for(const std::filesystem::path& task_dir, const nlohmann::json* gate, std::uint32_t phase);

// The shared body. Reads and writes state.json itself; the caller holds the task's lock. An
// already approved phase succeeds without doing anything. When the worktree drifted from the
// gate's snapshot in a way the agent must reconcile, the drift is recorded, announced with
// "quorvel:worktree-drift-recovered" and the call succeeds without approving. The work an earlier
// approval of this phase staged or committed before it was stopped is no such drift
// (see recover_or_proceed_against_snapshot): the approval is finished over it.
Status approve_phase_core_with_options(const std::filesystem::path& task_dir, const std::string& task_id,
                                       std::uint32_t phase, const std::optional<std::vector<std::uint32_t>>& checked,
                                       platform::shell::AppHandle* app);

// The page's command body (blocking pool): stops the task's sessions unless the phase is already
// approved, approves it, tracks "phase.approved" and returns the task. Before stopping anything it
// asks git whether the phase commit can be made: with the worktree not ready for it, the answer is
// worktree::ready_for_sweep's; with changes to commit and no identity git knows, it is "Cannot
// commit the phase's work in worktree {}: {}"; either way the agent keeps running.
Result<tasks::TaskFull> approve_phase(const std::string& id, std::uint32_t phase,
                               const std::optional<std::vector<std::uint32_t>>& checked,
                               platform::shell::AppHandle& app);

struct ApprovePhaseArgs {
  std::string id;
  std::uint32_t phase = 0;
  std::optional<std::vector<std::uint32_t>> checked_indices;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &ApprovePhaseArgs::id}, util::ArgField{"phase", &ApprovePhaseArgs::phase},
                      util::ArgField{"checkedIndices", &ApprovePhaseArgs::checked_indices}};
  }
};

}  // namespace quorvel::workflow
