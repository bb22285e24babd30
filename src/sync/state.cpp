/*
 * Converts the sync records to JSON and reads one of them, the outcome, back from a parsed node.
 * The writers build on a helper that puts "kind" first, and larger records nest the output of the
 * smaller ones. The outcome's writer and reader share the table of text keys, so those fields keep
 * the same name both ways. Its kind names, by contrast, are listed twice, and both lists depend on
 * the order of the enumeration. Reading stops at the first error, which carries a position in the
 * input.
 */
#include "sync/state.hpp"

#include <array>
#include <set>

#include "util/json_optional.hpp"

namespace quorvel::sync::state {

namespace js = util::json_strict;
using OJson = nlohmann::ordered_json;
using util::optional_text;

namespace {

const char* reason_name(OfflineReason r) {
  switch (r) {
    case OfflineReason::UserOverride: return "userOverride";
    case OfflineReason::GitMissing: return "gitMissing";
    case OfflineReason::RemoteMissing: return "remoteMissing";
    case OfflineReason::AuthMissing: return "authMissing";
    case OfflineReason::PushDenied: return "pushDenied";
    case OfflineReason::NetworkUnreachable: return "networkUnreachable";
  }
  // Reached only by a value outside the enumeration; every named reason returns above.
  return "userOverride";
}

const char* readiness_reason_name(ReadinessReason::Kind k) {
  using K = ReadinessReason::Kind;
  switch (k) {
    case K::GitNotInstalled: return "gitNotInstalled";
    case K::GitVersionTooOld: return "gitVersionTooOld";
    case K::NoRemoteConfigured: return "noRemoteConfigured";
    case K::AuthMissing: return "authMissing";
    case K::PushDenied: return "pushDenied";
    case K::PushAuthMissing: return "pushAuthMissing";
    case K::Unknown: return "unknown";
  }
  return "unknown";
}

// Indexed by the numeric value of `SyncOutcome::Kind`, so `Pushed`, value 3, finds "pushed". A new
// kind must take the same place in the enumeration, here and in the list inside `read_outcome`;
// otherwise outcomes are written or read under the wrong name.
constexpr std::array<std::string_view, 10> kOutcomeNames = {
    "synced", "alreadyUpToDate", "conflict", "pushed", "pushFailed",
    "hookFailed", "committed", "saveBlocked", "softFailure", "diverged"};

// `ordered_json` keeps insertion order, so "kind" stays the first key whatever the caller adds
// afterwards.
OJson tagged(const char* kind) {
  OJson out = OJson::object();
  out["kind"] = kind;
  return out;
}

OJson optional_outcome(const std::optional<SyncOutcome>& o) { return o ? to_json(*o) : OJson(nullptr); }

// The name of the text field each kind carries, or nullptr.
const char* text_key(SyncOutcome::Kind kind) {
  using K = SyncOutcome::Kind;
  // Covers the kinds whose only own field is one text. `HookFailed` and `Diverged` also use
  // `text`, but with further fields beside it, so writer and reader handle them in cases of their
  // own and they get nullptr here, as do the kinds without text.
  switch (kind) {
    case K::Conflict:
    case K::Committed:
    case K::SoftFailure: return "message";
    case K::PushFailed: return "reason";
    case K::SaveBlocked: return "detail";
    default: return nullptr;
  }
}

// The result points into `node`, so it must not outlive it. An absent key has no position of its
// own, so the error points to the end of the object.
Result<const js::Node*> member(const js::Node& node, std::string_view key) {
  const js::Node* found = node.find(key);
  if (!found) return fail(js::error_at(node.end, "missing field `" + std::string(key) + "`"));
  return found;
}

Result<std::string> string_member(const js::Node& node, std::string_view key) {
  QV_TRY_ASSIGN(const js::Node* v, member(node, key));
  return js::read_string(*v);
}

Result<std::uint32_t> count_member(const js::Node& node, std::string_view key) {
  QV_TRY_ASSIGN(const js::Node* v, member(node, key));
  return js::read_u32(*v);
}

}  // namespace

// Passes plus one skipped check can leave `overall_ok` false without a failure, and the answer is
// then false. The same holds for the pending report, where all four checks are skipped.
bool ReadinessReport::calls_for_onboarding() const {
  return !overall_ok && (git_present.failed() || remote_configured.failed() || auth_available.failed() ||
                         push_allowed.failed());
}

// `data()` is a terminated C string here because each view covers a whole literal. `kind` must be
// one of the ten enumerators, since the index is unchecked.
const char* kind_name(SyncOutcome::Kind kind) { return kOutcomeNames[static_cast<std::size_t>(kind)].data(); }

OJson to_json(const SyncMode& mode) {
  switch (mode.kind) {
    case SyncMode::Kind::Online: return tagged("online");
    case SyncMode::Kind::Paused: return tagged("paused");
    case SyncMode::Kind::Offline: {
      OJson out = tagged("offline");
      // The reason is itself a tagged object: offline for a missing git with 3 queued gives
      // {"kind":"offline","reason":{"kind":"gitMissing"},"queued":3}.
      out["reason"] = tagged(reason_name(mode.reason));
      out["queued"] = mode.queued;
      return out;
    }
  }
  return tagged("online");
}

OJson to_json(const CheckResult& check) {
  switch (check.kind) {
    case CheckResult::Kind::Pass: return tagged("pass");
    case CheckResult::Kind::Skipped: {
      OJson out = tagged("skipped");
      out["because"] = check.because;
      return out;
    }
    case CheckResult::Kind::Fail: {
      OJson out = tagged("fail");
      OJson reason = tagged(readiness_reason_name(check.reason.kind));
      // The two versions are written for this reason only; the others carry nothing but their
      // kind.
      if (check.reason.kind == ReadinessReason::Kind::GitVersionTooOld) {
        reason["found"] = check.reason.found;
        reason["minimum"] = check.reason.minimum;
      }
      out["reason"] = std::move(reason);
      out["remediation"] = check.remediation;
      if (check.detail) out["detail"] = *check.detail;
      return out;
    }
  }
  return tagged("skipped");
}

OJson to_json(const ReadinessReport& report) {
  OJson out = OJson::object();
  out["overallOk"] = report.overall_ok;
  out["checkedAt"] = report.checked_at;
  out["gitPresent"] = to_json(report.git_present);
  out["remoteConfigured"] = to_json(report.remote_configured);
  out["authAvailable"] = to_json(report.auth_available);
  out["pushAllowed"] = to_json(report.push_allowed);
  return out;
}

OJson to_json(const SyncOutcome& o) {
  using K = SyncOutcome::Kind;
  OJson out = tagged(kind_name(o.kind));
  switch (o.kind) {
    // `count` is one field in memory but has a key per kind: 3 merged commits give
    // "mergedCommits":3, 3 pushed ones "pushedCommits":3.
    case K::Synced: out["mergedCommits"] = o.count; break;
    case K::Pushed: out["pushedCommits"] = o.count; break;
    case K::HookFailed:
      out["hook"] = o.hook;
      out["output"] = o.text;
      break;
    case K::Diverged:
      out["baseBranch"] = o.text;
      out["ahead"] = o.ahead;
      out["behind"] = o.behind;
      break;
    default:
      // `AlreadyUpToDate` gets nullptr here, so it is written with just "kind" and "at".
      if (const char* key = text_key(o.kind)) out[key] = o.text;
      break;
  }
  out["at"] = o.at;
  return out;
}

OJson to_json(const SyncStateSnapshot& s) {
  OJson out = OJson::object();
  out["mode"] = to_json(s.mode);
  out["commitsAhead"] = s.commits_ahead;
  out["commitsBehind"] = s.commits_behind;
  out["queuedArtifactCommits"] = s.queued_artifact_commits;
  // An absent optional is written as null rather than left out, so the snapshot has the same keys
  // every time.
  out["lastSync"] = optional_outcome(s.last_sync);
  out["lastPush"] = optional_outcome(s.last_push);
  out["lastCheckAt"] = optional_text(s.last_check_at);
  out["readiness"] = to_json(s.readiness);
  out["pushOverdueSince"] = optional_text(s.push_overdue_since);
  out["pushNudgeSnoozedUntil"] = optional_text(s.push_nudge_snoozed_until);
  out["baseBranch"] = optional_text(s.base_branch);
  out["syncing"] = s.syncing;
  out["diverged"] = s.diverged;
  out["saveBlocked"] = optional_outcome(s.save_blocked);
  return out;
}

Result<SyncOutcome> read_outcome(const js::Node& node) {
  using K = SyncOutcome::Kind;
  if (node.kind != js::Node::Kind::Object) return fail(js::invalid_type_at(node, "internally tagged enum SyncOutcome"));
  // Runs before any field is read, so a repeated key is an error even when the key is unknown and
  // would otherwise be ignored. The views refer to keys owned by `node`, which outlives the set.
  std::set<std::string_view> seen;
  for (const auto& m : node.members)
    if (!seen.insert(m.key).second) return fail(js::error_at(m.pos, "duplicate field `" + m.key + "`"));
  const js::Node* tag = node.find("kind");
  if (!tag) return fail(js::error_at(node.end, "missing field `kind`"));
  QV_TRY_ASSIGN(std::size_t index,
                js::read_variant_identifier(*tag, {"synced", "alreadyUpToDate", "conflict", "pushed", "pushFailed",
                                                   "hookFailed", "committed", "saveBlocked", "softFailure",
                                                   "diverged"}));
  SyncOutcome o;
  // The cast relies on the names above standing in enumeration order: "diverged", the last of ten,
  // is index 9 and so `Diverged`.
  o.kind = static_cast<K>(index);
  switch (o.kind) {
    case K::Synced: {
      QV_TRY_ASSIGN(o.count, count_member(node, "mergedCommits"));
      break;
    }
    case K::Pushed: {
      QV_TRY_ASSIGN(o.count, count_member(node, "pushedCommits"));
      break;
    }
    case K::HookFailed: {
      QV_TRY_ASSIGN(o.hook, string_member(node, "hook"));
      QV_TRY_ASSIGN(o.text, string_member(node, "output"));
      break;
    }
    case K::Diverged: {
      QV_TRY_ASSIGN(o.text, string_member(node, "baseBranch"));
      QV_TRY_ASSIGN(o.ahead, count_member(node, "ahead"));
      QV_TRY_ASSIGN(o.behind, count_member(node, "behind"));
      break;
    }
    // Needs its own case: under `default`, `text_key` would return nullptr, and building a
    // `string_view` from that is undefined.
    case K::AlreadyUpToDate: break;
    default: {
      QV_TRY_ASSIGN(o.text, string_member(node, text_key(o.kind)));
      break;
    }
  }
  // Required for every kind, and read last, so a missing field of the variant is reported before a
  // missing "at".
  QV_TRY_ASSIGN(o.at, string_member(node, "at"));
  return o;
}

}  // namespace quorvel::sync::state
