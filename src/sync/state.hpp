#pragma once

// The records of the background sync: the live status shown to the page, the publish-readiness
// report, and the outcome of one pull, push or artifact commit (the only record read back, from
// the sync log). Every enumeration is written as a JSON object tagged by "kind"; keys keep the
// order listed here.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace quorvel::sync::state {

enum class OfflineReason { UserOverride, GitMissing, RemoteMissing, AuthMissing, PushDenied, NetworkUnreachable };

struct SyncMode {
  enum class Kind { Online, Offline, Paused };
  Kind kind = Kind::Online;
  OfflineReason reason = OfflineReason::UserOverride;  // Offline only
  std::uint32_t queued = 0;                             // Offline only: queued paths when it was set

  static SyncMode online() { return {}; }
  static SyncMode offline(OfflineReason reason, std::uint32_t queued) { return {Kind::Offline, reason, queued}; }
  static SyncMode paused() { return {Kind::Paused, OfflineReason::UserOverride, 0}; }
  bool is_online() const { return kind == Kind::Online; }
  bool is_user_override() const { return kind == Kind::Offline && reason == OfflineReason::UserOverride; }
  bool operator==(const SyncMode&) const = default;
};

struct ReadinessReason {
  enum class Kind { GitNotInstalled, GitVersionTooOld, NoRemoteConfigured, AuthMissing, PushDenied, PushAuthMissing,
                    Unknown };
  Kind kind = Kind::Unknown;
  std::string found;    // GitVersionTooOld
  std::string minimum;  // GitVersionTooOld
  bool operator==(const ReadinessReason&) const = default;
};

struct CheckResult {
  enum class Kind { Pass, Fail, Skipped };
  Kind kind = Kind::Skipped;
  ReadinessReason reason;             // Fail
  std::string remediation;            // Fail
  std::optional<std::string> detail;  // Fail; left out of the JSON when absent
  std::string because;                // Skipped
  // Fail: the remote never answered (no answer in time, or a network error), so nothing is known
  // of the credentials. Not written to the JSON: the check's reason stays the one the report gives.
  bool remote_unreached = false;

  static CheckResult pass() { return {Kind::Pass, {}, {}, {}, {}}; }
  static CheckResult fail(ReadinessReason reason, std::string remediation,
                          std::optional<std::string> detail = std::nullopt) {
    return {Kind::Fail, std::move(reason), std::move(remediation), std::move(detail), {}};
  }
  static CheckResult skipped(std::string because) { return {Kind::Skipped, {}, {}, {}, std::move(because)}; }
  bool failed() const { return kind == Kind::Fail; }
  bool operator==(const CheckResult&) const = default;
};

struct ReadinessReport {
  bool overall_ok = false;
  std::string checked_at;
  CheckResult git_present = CheckResult::skipped("not yet probed");
  CheckResult remote_configured = CheckResult::skipped("not yet probed");
  CheckResult auth_available = CheckResult::skipped("not yet probed");
  CheckResult push_allowed = CheckResult::skipped("not yet probed");

  // The report that stands until the probes have run.
  static ReadinessReport pending() { return {}; }
  // Not all good, and at least one check failed (a skipped one does not count).
  bool calls_for_onboarding() const;
  bool operator==(const ReadinessReport&) const = default;
};

struct SyncOutcome {
  enum class Kind { Synced, AlreadyUpToDate, Conflict, Pushed, PushFailed, HookFailed, Committed, SaveBlocked,
                    SoftFailure, Diverged };
  Kind kind = Kind::SoftFailure;
  std::uint32_t count = 0;  // Synced: mergedCommits; Pushed: pushedCommits
  // Conflict, Committed, SoftFailure: "message"; PushFailed: "reason"; SaveBlocked: "detail";
  // HookFailed: "output"; Diverged: "baseBranch".
  std::string text;
  std::string hook;          // HookFailed
  std::uint32_t ahead = 0;   // Diverged
  std::uint32_t behind = 0;  // Diverged
  std::string at;

  static SyncOutcome synced(std::uint32_t merged, std::string at) { return {Kind::Synced, merged, {}, {}, 0, 0, std::move(at)}; }
  static SyncOutcome already_up_to_date(std::string at) { return {Kind::AlreadyUpToDate, 0, {}, {}, 0, 0, std::move(at)}; }
  static SyncOutcome conflict(std::string message, std::string at) { return with_text(Kind::Conflict, std::move(message), std::move(at)); }
  static SyncOutcome pushed(std::uint32_t commits, std::string at) { return {Kind::Pushed, commits, {}, {}, 0, 0, std::move(at)}; }
  static SyncOutcome push_failed(std::string reason, std::string at) { return with_text(Kind::PushFailed, std::move(reason), std::move(at)); }
  static SyncOutcome hook_failed(std::string hook, std::string output, std::string at) {
    return {Kind::HookFailed, 0, std::move(output), std::move(hook), 0, 0, std::move(at)};
  }
  static SyncOutcome committed(std::string message, std::string at) { return with_text(Kind::Committed, std::move(message), std::move(at)); }
  static SyncOutcome save_blocked(std::string detail, std::string at) { return with_text(Kind::SaveBlocked, std::move(detail), std::move(at)); }
  static SyncOutcome soft_failure(std::string message, std::string at) { return with_text(Kind::SoftFailure, std::move(message), std::move(at)); }
  static SyncOutcome diverged(std::string base_branch, std::uint32_t ahead, std::uint32_t behind, std::string at) {
    return {Kind::Diverged, 0, std::move(base_branch), {}, ahead, behind, std::move(at)};
  }
  bool operator==(const SyncOutcome&) const = default;

 private:
  static SyncOutcome with_text(Kind kind, std::string text, std::string at) {
    return {kind, 0, std::move(text), {}, 0, 0, std::move(at)};
  }
};

const char* kind_name(SyncOutcome::Kind kind);  // "synced", "alreadyUpToDate", ...

struct SyncStateSnapshot {
  SyncMode mode;
  std::uint32_t commits_ahead = 0;
  std::uint32_t commits_behind = 0;
  std::uint32_t queued_artifact_commits = 0;
  std::optional<SyncOutcome> last_sync;
  std::optional<SyncOutcome> last_push;
  std::optional<std::string> last_check_at;
  ReadinessReport readiness;
  std::optional<std::string> push_overdue_since;
  std::optional<std::string> push_nudge_snoozed_until;
  std::optional<std::string> base_branch;
  bool syncing = false;
  bool diverged = false;
  std::optional<SyncOutcome> save_blocked;
  bool operator==(const SyncStateSnapshot&) const = default;
};

// JSON forms, keys in the listed order. `ordered_json` for files and command results; the plain
// `json` form is what events carry.
nlohmann::ordered_json to_json(const SyncMode& mode);
nlohmann::ordered_json to_json(const CheckResult& check);
nlohmann::ordered_json to_json(const ReadinessReport& report);
nlohmann::ordered_json to_json(const SyncOutcome& outcome);
nlohmann::ordered_json to_json(const SyncStateSnapshot& snapshot);

// Reads an outcome: "kind" wherever it stands, one of the ten names exactly; every field of that
// variant present with its type (counts: non-negative, 32-bit). Unknown keys are ignored; a key
// given twice is an error.
Result<SyncOutcome> read_outcome(const util::json_strict::Node& node);

}  // namespace quorvel::sync::state
