#include "sync/pull_push.hpp"

#include <set>
#include <vector>

#include "observability/log.hpp"
#include "platform/file_lock.hpp"
#include "sync/commit_helper.hpp"
#include "sync/git_text.hpp"
#include "util/state_locks.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "worktree/current_branch.hpp"
#include "worktree/git.hpp"

namespace quorvel::sync::orchestrator {

namespace fs = std::filesystem;
using state::SyncOutcome;
using Snapshot = state::SyncStateSnapshot;

namespace {

constexpr std::chrono::seconds kPushOverdueAfter{1800};

Result<platform::ProcessOutput> remote_git(const SyncContext& ctx, std::vector<std::string> args) {
  return worktree::git(ctx.repo, std::move(args),
                       {.reach = worktree::Reach::Remote, .remote_timeout = ctx.remote_timeout});
}

std::vector<std::string> push_args(const std::string& branch) {
  return {"push", "origin", "--end-of-options", branch + ":" + branch};
}

worktree::OptionalSyncLock take_lock(const SyncContext& ctx, LockUse use) {
  if (use == LockUse::HeldByCaller) return std::nullopt;
  auto lock = worktree::acquire_sync_lock(ctx.repo, ctx.lock_timing);
  if (!lock) return std::nullopt;  // goes on without it
  return std::move(*lock);
}

// The locks guarding the project's files that bringing the base branch forward to origin's
// changes (a task's, a backlog item's, the memory's, a chat's or build's record, the settings, the
// README, what the scaffold fills in).
Result<std::set<std::string>> locks_of_files_changed_by_pull(const fs::path& repo, const std::string& base) {
  constexpr std::string_view kState = ".quorvel/";
  auto out = worktree::git(repo, {"diff", "--name-only", "-z", "--no-renames", "--end-of-options", base, "origin/" + base,
                                  "--", std::string(kState)});
  if (!out) return fail(out.error());
  if (!out->success()) return fail(git_error_text(*out));
  std::set<std::string> names;
  std::string_view rest(out->out);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    std::string_view path = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!path.starts_with(kState)) continue;
    path.remove_prefix(kState.size());
    for (std::string& name : util::state_locks::guarding(path)) names.insert(std::move(name));
  }
  return names;
}

// The locks of the records a pull changes. Each writer of a record holds its lock from its read to
// its write; a colleague's change brought in between would be overwritten by that write, and
// committed back. None when one is held: the pull waits for its next turn. Every lock is only
// tried, never waited for, so no order among them can deadlock with a writer holding one and
// waiting for another. A lock file that cannot be used is passed over, as its holders pass over it.
std::optional<std::vector<platform::LockFile>> hold_records_changed_by_pull(const SyncContext& ctx, const std::string& base) {
  std::vector<platform::LockFile> held;
  auto names = locks_of_files_changed_by_pull(ctx.repo, base);
  if (!names) return held;  // the merge then goes as it always could
  for (const std::string& name : *names) {
    auto taken = platform::try_lock_state_file(ctx.quorvel_dir, name);
    if (!taken) continue;
    if (!*taken) {
      observability::log::info(kLogTarget, "pull deferred: a record it changes is being changed here", {{"lock", name}});
      return std::nullopt;
    }
    held.push_back(std::move(**taken));
  }
  return held;
}

// Records an outcome and stores it with `apply` under the status lock.
template <class F>
void record(const SyncContext& ctx, const SyncOutcome& outcome, F&& apply) {
  persist_outcome(ctx, outcome);
  update_status(*ctx.status, [&](Snapshot& s) { apply(s); });
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> ahead_behind_counts(const fs::path& repo, const std::string& branch) {
  // One walk counts both sides: "<only in branch>\t<only in origin's>".
  auto out = worktree::git(repo, {"rev-list", "--left-right", "--count", "--end-of-options", branch + "...origin/" + branch});
  if (!out || !out->success()) return {0, 0};
  const std::string whole = util::lossy_utf8(out->out);
  const std::string_view text = util::trim(whole);
  const std::size_t tab = text.find('\t');
  if (tab == std::string_view::npos) return {0, 0};
  return {worktree::parse_u32(text.substr(0, tab)).value_or(0), worktree::parse_u32(util::trim(text.substr(tab + 1))).value_or(0)};
}

void run_pull_once(const SyncContext& ctx, const std::string& base, std::string_view reason, LockUse lock_use) {
  (void)reason;  // every reason pulls the same way
  if (base.empty() || ctx.is_halted()) return;
  set_syncing(ctx);
  worktree::OptionalSyncLock lock = take_lock(ctx, lock_use);

  std::optional<std::string> fetch_error;
  if (Status own = commit_helper::own_repository(ctx.repo); !own) {
    fetch_error = "fetch skipped: " + own.error();
  } else if (auto fetched = remote_git(ctx, {"fetch", "origin", "--end-of-options", base}); !fetched) {
    fetch_error = "fetch spawn failed: " + fetched.error();
  } else if (!fetched->success()) {
    fetch_error = "fetch failed: " + git_error_text(*fetched);
  }
  // Halted while the fetch waited on the remote: nothing more runs (no probes, no merge).
  if (ctx.is_halted()) return;
  if (fetch_error) {
    const std::string& text = *fetch_error;
    const SyncOutcome outcome = SyncOutcome::soft_failure(text, ctx.now_iso());
    record(ctx, outcome, [&](Snapshot& s) {
      s.last_sync = outcome;
      s.syncing = false;
    });
    if (!pause_if_hard_failure(ctx, text, base)) emit_status_changed(ctx);
    return;
  }

  const auto [ahead, behind] = ahead_behind_counts(ctx.repo, base);
  const util::SysTime now = ctx.wall_now();
  update_status(*ctx.status, [&](Snapshot& s) {
    s.commits_ahead = ahead;
    s.commits_behind = behind;
    s.last_check_at = readiness::iso_seconds(now);
    if (!(ahead > 0 && behind > 0)) s.diverged = false;
    evaluate_push_overdue(s, now);
  });

  auto current = worktree::get_current_branch(ctx.repo);
  const bool on_base = current && *current == base;

  std::optional<SyncOutcome> outcome;
  if (ahead == 0 && behind == 0) {
    outcome = SyncOutcome::already_up_to_date(ctx.now_iso());
  } else if (ahead == 0) {
    // Only behind: bring the base branch forward, in the working tree when it is checked out,
    // else by moving the ref alone. Not into a working tree whose `.quorvel/` is gone: the merge
    // would make the folder again holding only what the collaborators changed, and every other
    // record would then count as deleted.
    const Status state_dir = on_base ? commit_helper::project_in_place(ctx.repo) : ok();
    // Only the checkout's files change; moving the ref alone changes none.
    std::optional<std::vector<platform::LockFile>> records_held;
    if (state_dir && on_base) records_held = hold_records_changed_by_pull(ctx, base);
    if (!state_dir) {
      outcome = SyncOutcome::soft_failure("merge skipped: " + state_dir.error(), ctx.now_iso());
    } else if (on_base && !records_held) {
      // Left behind, as the counts say; the next pull brings it.
    } else {
      auto moved = on_base ? worktree::git(ctx.repo, {"merge", "--ff-only", "--end-of-options", "origin/" + base})
                           : remote_git(ctx, {"fetch", "origin", "--end-of-options", base + ":" + base});
      if (!moved)
        outcome = SyncOutcome::soft_failure(
            (on_base ? "merge spawn failed: " : "base ref fast-forward spawn failed: ") + moved.error(), ctx.now_iso());
      else if (!moved->success())
        outcome = SyncOutcome::conflict(git_error_text(*moved), ctx.now_iso());
      else
        outcome = SyncOutcome::synced(behind, ctx.now_iso());
    }
  }
  if (outcome) {
    record(ctx, *outcome, [&](Snapshot& s) {
      s.last_sync = *outcome;
      if (outcome->kind == SyncOutcome::Kind::Synced) s.commits_behind = 0;
    });
  }
  update_status(*ctx.status, [](Snapshot& s) { s.syncing = false; });
  emit_status_changed(ctx);
}

std::optional<SyncOutcome> run_push_once(const SyncContext& ctx, const std::string& branch, std::string_view reason) {
  if (branch.empty() || ctx.is_halted()) return std::nullopt;
  set_syncing(ctx);
  worktree::OptionalSyncLock lock = take_lock(ctx, LockUse::Take);

  std::optional<std::uint32_t> ahead_before;
  {
    auto access = ctx.status->lock();
    if (!access.poisoned()) ahead_before = access->commits_ahead;
  }

  SyncOutcome outcome;
  std::function<void(Snapshot&)> changes = [](Snapshot&) {};
  Status own = commit_helper::own_repository(ctx.repo);
  if (own) own = worktree::branch_not_rebasing(ctx.repo, branch);
  auto pushed = own ? remote_git(ctx, push_args(branch)) : Result<platform::ProcessOutput>(fail(own.error()));
  // Halted while the push waited on the remote: nothing more runs (no pull, no second push).
  if (ctx.is_halted()) return std::nullopt;
  if (!own) {
    outcome = SyncOutcome::soft_failure("push skipped: " + own.error(), ctx.now_iso());
  } else if (!pushed) {
    outcome = SyncOutcome::soft_failure("push spawn failed: " + pushed.error(), ctx.now_iso());
  } else if (pushed->success()) {
    const auto counts = ahead_behind_counts(ctx.repo, branch);
    const std::uint32_t commits = ahead_before.value_or(0) == 0 ? 1 : *ahead_before;
    outcome = SyncOutcome::pushed(commits, ctx.now_iso());
    changes = [counts](Snapshot& s) {
      s.commits_ahead = counts.first;
      s.diverged = false;
    };
  } else {
    const std::string text = git_error_text(*pushed);
    const bool moved_on = text.find("non-fast-forward") != std::string::npos ||
                          text.find("rejected") != std::string::npos || text.find("fetch first") != std::string::npos;
    if (moved_on) {
      // Origin moved on: take its commits, then try once more.
      run_pull_once(ctx, branch, reason, LockUse::HeldByCaller);
      auto retried = remote_git(ctx, push_args(branch));
      if (!retried) {
        outcome = SyncOutcome::soft_failure("push retry spawn failed: " + retried.error(), ctx.now_iso());
      } else if (retried->success()) {
        // The counts are taken again so the status does not keep showing the pushed commits.
        const auto counts = ahead_behind_counts(ctx.repo, branch);
        outcome = SyncOutcome::pushed(1, ctx.now_iso());
        changes = [counts](Snapshot& s) {
          s.commits_ahead = counts.first;
          s.commits_behind = counts.second;
          s.diverged = false;
        };
      } else {
        (void)remote_git(ctx, {"fetch", "origin", "--end-of-options", branch});
        const auto [ahead, behind] = ahead_behind_counts(ctx.repo, branch);
        const bool diverged = ahead > 0 && behind > 0;
        outcome = diverged ? SyncOutcome::diverged(branch, ahead, behind, ctx.now_iso())
                           : SyncOutcome::soft_failure(git_error_text(*retried), ctx.now_iso());
        changes = [ahead, behind, diverged](Snapshot& s) {
          s.diverged = diverged;
          s.commits_ahead = ahead;
          s.commits_behind = behind;
        };
      }
    } else if (auto hook = detect_hook_failure(text)) {
      outcome = SyncOutcome::hook_failed(hook->hook, hook->output, ctx.now_iso());
    } else {
      outcome = SyncOutcome::push_failed(text, ctx.now_iso());
    }
  }

  record(ctx, outcome, [&](Snapshot& s) {
    s.last_push = outcome;
    changes(s);
  });
  const util::SysTime now = ctx.wall_now();
  update_status(*ctx.status, [&](Snapshot& s) {
    s.syncing = false;
    evaluate_push_overdue(s, now);
  });
  emit_status_changed(ctx);
  return outcome;
}

void evaluate_push_overdue(Snapshot& s, util::SysTime now) {
  s.push_overdue_since = std::nullopt;
  if (s.commits_ahead == 0) return;
  if (s.push_nudge_snoozed_until) {
    auto until = util::parse_rfc3339(*s.push_nudge_snoozed_until);
    if (until && *until > now) return;
  }
  const std::string* reference = nullptr;
  using K = SyncOutcome::Kind;
  if (s.last_push && (s.last_push->kind == K::Pushed || s.last_push->kind == K::PushFailed))
    reference = &s.last_push->at;
  else if (s.last_sync && (s.last_sync->kind == K::Synced || s.last_sync->kind == K::AlreadyUpToDate))
    reference = &s.last_sync->at;
  else if (s.last_check_at)
    reference = &*s.last_check_at;
  if (!reference) return;
  auto at = util::parse_rfc3339(*reference);
  if (!at || *at > now) return;
  if (std::chrono::duration_cast<std::chrono::seconds>(util::elapsed(*at, now)) >= kPushOverdueAfter)
    s.push_overdue_since = *reference;
}

std::optional<HookFailure> detect_hook_failure(std::string_view text) {
  const std::string trimmed = util::trim_copy(text);
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = util::lower_ascii(trimmed);
  for (std::string_view hook : {"prepare-commit-msg", "pre-merge-commit", "pre-commit", "commit-msg", "post-commit",
                                "pre-push", "pre-rebase"}) {
    if (lower.find(hook) != std::string::npos) return HookFailure{std::string(hook), trimmed};
  }
  if (lower.find("hook") != std::string::npos) return HookFailure{"git hook", trimmed};
  return std::nullopt;
}

bool pause_if_hard_failure(const SyncContext& ctx, std::string_view git_error, const std::string& base) {
  switch (readiness::classify_push_stderr(git_error)) {
    case readiness::PushErrorClass::AuthFailure:
      pause_on_hard_failure(ctx, state::OfflineReason::AuthMissing, base);
      return true;
    case readiness::PushErrorClass::PermissionDenied:
      pause_on_hard_failure(ctx, state::OfflineReason::PushDenied, base);
      return true;
    case readiness::PushErrorClass::Neither: return false;
  }
  return false;
}

void pause_on_hard_failure(const SyncContext& ctx, state::OfflineReason reason, const std::string& base) {
  update_status(*ctx.status, [&](Snapshot& s) {
    s.mode = state::SyncMode::offline(reason, s.queued_artifact_commits);
  });
  const state::ReadinessReport report = readiness::run_readiness_probes_with_base(
      ctx.repo, base.empty() ? std::nullopt : std::optional<std::string>(base), ctx.probe_options());
  update_status(*ctx.status, [&](Snapshot& s) { s.readiness = report; });
  emit_onboarding_needed(ctx, report);
  emit_status_changed(ctx);
}

std::optional<std::string> detect_default_branch(const fs::path& repo) {
  auto out = worktree::git(repo, {"symbolic-ref", "--short", "-q", "HEAD"});
  if (!out || !out->success()) return std::nullopt;
  std::string name = util::trim_copy(util::lossy_utf8(out->out));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace quorvel::sync::orchestrator
