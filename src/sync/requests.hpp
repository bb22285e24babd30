#pragma once

// What the builder's sync commands do with the open project's sync: read its status and log, ask
// it to pull or push, switch offline work, snooze the push reminder, run the readiness probes.
// Each works on the application state's sync slot; none waits for git except the probes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/orchestrator_handle.hpp"
#include "sync/state.hpp"
#include "util/result.hpp"

namespace quorvel::sync::orchestrator {

inline constexpr const char* kSyncNotRunning =
    "Sync is not running for this project. Reopen the project to restart background sync; if it does not recover, "
    "sync failed to start \xE2\x80\x94 the failure has been logged.";

Result<state::SyncStateSnapshot> get_sync_status(OrchestratorSlot& slot);
Status trigger_pull(OrchestratorSlot& slot);
Status trigger_push(OrchestratorSlot& slot);
// A pull, then a push; nothing more is sent when the pull cannot be.
Status trigger_sync(OrchestratorSlot& slot);
// Drops waiting pulls and pushes and says what it did; a running one is never interrupted.
Result<std::string> cancel_sync(OrchestratorSlot& slot);
// Tells the sync about the offline setting (the caller has already saved it).
Status set_offline_override(OrchestratorSlot& slot, bool enabled);
// Saves the offline setting in the configuration of `repo`, then tells the sync. The setting stays
// saved when the sync is not running or has stopped (the error says so).
Status set_offline_mode(OrchestratorSlot& slot, const std::filesystem::path& repo, bool enabled);
Status snooze_push_nudge(OrchestratorSlot& slot, std::uint64_t seconds);
// Asks the sync to refresh its own readiness, then probes `repo` against its base branch here.
Result<state::ReadinessReport> run_readiness_probes(OrchestratorSlot& slot, const std::filesystem::path& repo);
// Probes any repository: against `base_branch` when it is not blank, else its checked-out branch.
state::ReadinessReport probe_publish_readiness(const std::filesystem::path& repo,
                                               const std::optional<std::string>& base_branch);
// The newest `limit` (default 50) entries of the sync log, oldest first.
std::vector<state::SyncOutcome> get_sync_log(const std::filesystem::path& repo, std::optional<std::uint32_t> limit);

}  // namespace quorvel::sync::orchestrator
