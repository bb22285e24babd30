/*
 * Additions gather in a DebounceBuffer until try_flush_buffer turns them into one commit. The
 * checks that put a flush off (halted, writes in flight) come before the drain, because a drained
 * batch is not put back. The commit runs with a bounded retry for a locked index, and its result
 * goes to the sync log, the shared status and a change announcement.
 */
#include "sync/artifact_flush.hpp"

#include <thread>

#include "observability/log.hpp"
#include "sync/commit_helper.hpp"
#include "sync/pull_push.hpp"
#include "util/utf8.hpp"

namespace quorvel::sync::orchestrator {

using state::SyncOutcome;
using Snapshot = state::SyncStateSnapshot;

namespace {

// Four attempts mean at most three waits, 300 ms in all with the default step; a lock still held
// at the fourth is reported.
constexpr int kCommitAttempts = 4;

// The needles must be lower case, as the searched text is lowered first.
bool contains_any(std::string_view lower, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (lower.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

void DebounceBuffer::add(const ArtifactScope& scope, std::string_view message, const std::vector<std::string>& paths,
                         SteadyTime now) {
  // Only the first addition sets the time; later ones join the running window without extending
  // it, so steady additions cannot put the flush off.
  if (!first_add_) first_add_ = now;
  labels_.insert(scope.label());
  std::string trimmed = util::trim_copy(message);
  // Compared after trimming, so " save " and "save" count as one message; the order of first
  // arrival is kept.
  if (!trimmed.empty() && std::find(messages_.begin(), messages_.end(), trimmed) == messages_.end())
    messages_.push_back(std::move(trimmed));
  for (const auto& p : paths) {
    if (commit_helper::is_artifact_path(p))
      paths_.insert(std::filesystem::path(p));
    else
      observability::log::warn(kLogTarget, "artifact commit path outside .quorvel/ ignored", {{"path", p}});
  }
}

DrainedCommit DebounceBuffer::drain() {
  DrainedCommit out;
  if (labels_.size() == 1) out.subject = *labels_.begin();
  else if (labels_.size() > 1) out.subject = "mixed";
  // Stored messages are never empty, so an empty body can only mean the first one, which gets no
  // separator.
  for (const auto& m : messages_) out.body += (out.body.empty() ? "" : "; ") + m;
  for (const auto& p : paths_) out.paths.push_back(p.string());
  messages_.clear();
  labels_.clear();
  paths_.clear();
  // Without this reset the next addition would inherit the old window and be flushed early.
  first_add_.reset();
  return out;
}

CommitFailure classify_commit_error(std::string_view error, std::string at) {
  const std::string trimmed = util::trim_copy(error);
  // Hooks are looked for first, because a hook's own output may contain the signing or lock
  // phrases searched for below.
  if (auto hook = detect_hook_failure(trimmed))
    return {SyncOutcome::hook_failed(hook->hook, hook->output, std::move(at)), false};
  const std::string lower = util::lower_ascii(trimmed);
  if (contains_any(lower, {"gpg failed to sign the data", "gpg: signing failed", "failed to write commit object",
                           "error: cannot run ssh-keygen", "error: load key"}))
    return {SyncOutcome::save_blocked(trimmed, std::move(at)), false};
  // Only this case sets the retry flag: "Unable to create '.git/index.lock': File exists" may pass
  // by itself, while a signing failure is reported at the first attempt.
  if (contains_any(lower, {"index.lock", "another git process seems to be running in this repository"}))
    return {SyncOutcome::save_blocked(trimmed, std::move(at)), true};
  return {SyncOutcome::soft_failure("artifact commit failed: " + std::string(error), std::move(at)), false};
}

bool try_flush_buffer(DebounceBuffer& buffer, const SyncContext& ctx, const InFlightCount& in_flight, SteadyTime now,
                      const CommitRetry& retry) {
  if (buffer.empty()) {
    // An addition with neither message nor usable path still set the deadline: clear it, or the
    // loop would find the flush due on every pass.
    (void)buffer.drain();
    return false;
  }
  // The buffer stays as it is, so a halted sync loses nothing from it.
  if (ctx.is_halted()) return false;
  // A null counter means that no writes are tracked, and the flush goes ahead.
  if (in_flight && in_flight->load() > 0) {
    buffer.postpone(now);
    return false;
  }
  DrainedCommit drained = buffer.drain();
  bool committed = false;
  // A batch with messages but no usable path makes no commit; it is dropped and only the status is
  // refreshed.
  if (!drained.paths.empty()) {
    // Declared outside the `if` so that a lock once taken is held through all attempts and the
    // recording of the outcome.
    worktree::OptionalSyncLock lock;
    if (auto taken = worktree::acquire_sync_lock(ctx.repo, ctx.lock_timing))
      lock = std::move(*taken);
    else
      observability::log::warn(kLogTarget, "sync orchestrator could not acquire flock", {{"error", taken.error()}});

    const std::string body = util::trim_copy(drained.body);
    const std::string message =
        body.empty() ? "chore(quorvel): " + drained.subject : "chore(quorvel): " + drained.subject + " " + body;
    std::optional<SyncOutcome> failure;
    for (int attempt = 1; attempt <= kCommitAttempts; ++attempt) {
      auto result = commit_helper::commit_pathspecs(ctx.repo, drained.paths, message);
      if (result) {
        // False means git found nothing to commit under the paths: the loop ends with neither an
        // outcome nor a failure.
        if (*result) {
          const std::string at = ctx.now_iso();
          persist_outcome(ctx, SyncOutcome::committed(message, at));
          update_status(*ctx.status, [&](Snapshot& s) {
            s.last_check_at = at;
            s.save_blocked = std::nullopt;
          });
          emit_status_changed(ctx);
          committed = true;
        }
        break;
      }
      CommitFailure classified = classify_commit_error(result.error(), ctx.now_iso());
      if (classified.lock_contention && attempt < kCommitAttempts) {
        std::this_thread::sleep_for(retry.step * attempt);
        continue;
      }
      if (classified.outcome.kind == SyncOutcome::Kind::SoftFailure)
        observability::log::error(kLogTarget, "sync orchestrator artifact commit failed", {{"error", result.error()}});
      failure = std::move(classified.outcome);
      break;
    }
    if (failure) {
      persist_outcome(ctx, *failure);
      // A blocked save has its own status field, which stays until a commit succeeds; other
      // failures replace the last sync result.
      const bool blocked = failure->kind == SyncOutcome::Kind::SaveBlocked;
      update_status(*ctx.status, [&](Snapshot& s) {
        if (blocked) s.save_blocked = *failure;
        else s.last_sync = *failure;
      });
      if (blocked) emit_status_changed(ctx);
    }
  }
  // The buffer was drained above, so this brings the count back to 0.
  update_status(*ctx.status,
                [&](Snapshot& s) { s.queued_artifact_commits = static_cast<std::uint32_t>(buffer.path_count()); });
  emit_status_changed(ctx);
  return committed;
}

}  // namespace quorvel::sync::orchestrator
