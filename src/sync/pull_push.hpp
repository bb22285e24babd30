#pragma once

// Keeping the project's base branch in step with origin: one pull (fetch, count, fast-forward when
// only behind), one push (with one pull and one retry when origin moved on), and the rules around
// them (push reminder, hook detection, going offline after a hard failure). Every pull or push that
// runs ends with one recorded outcome and a status event, except a pull that finds local commits
// origin lacks: it only refreshes the counts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sync/status.hpp"

namespace quorvel::sync::orchestrator {

// Whether an operation takes the cross-process sync lock itself. The pull nested in a push runs
// under the push's lock and must not wait for it.
enum class LockUse { Take, HeldByCaller };

// Does nothing at all for an empty branch name or a halted sync, and nothing more once the sync
// is halted while its fetch waits.
void run_pull_once(const SyncContext& ctx, const std::string& base_branch, std::string_view reason,
                   LockUse lock = LockUse::Take);

// The recorded outcome, or none for an empty branch name or a halted sync (nothing done), or a
// sync halted while its push waited (nothing more done, nothing recorded).
std::optional<state::SyncOutcome> run_push_once(const SyncContext& ctx, const std::string& branch,
                                                std::string_view reason);

// Commits of `branch` that origin's tracking branch lacks, and the reverse; 0 for a count git
// cannot give. Does not contact the remote.
std::pair<std::uint32_t, std::uint32_t> ahead_behind_counts(const std::filesystem::path& repo,
                                                            const std::string& branch);

// Sets "pushOverdueSince" when unpushed commits have waited 30 minutes or more since the last
// push, sync or check, unless the reminder is snoozed past `now`.
void evaluate_push_overdue(state::SyncStateSnapshot& snapshot, util::SysTime now);

struct HookFailure {
  std::string hook;
  std::string output;
};
// The git hook a refusal names ("pre-push", ...; "git hook" when it only says "hook").
std::optional<HookFailure> detect_hook_failure(std::string_view text);

// Takes the sync offline for `reason` (AuthMissing or PushDenied), refreshes the readiness report
// and asks the page for onboarding.
void pause_on_hard_failure(const SyncContext& ctx, state::OfflineReason reason, const std::string& base_branch);

// Pauses for an authentication failure or a denied permission named in git's error text; false
// (nothing done) for anything else.
bool pause_if_hard_failure(const SyncContext& ctx, std::string_view git_error, const std::string& base_branch);

// The branch HEAD names, or none (detached, failure).
std::optional<std::string> detect_default_branch(const std::filesystem::path& repo);

}  // namespace quorvel::sync::orchestrator
