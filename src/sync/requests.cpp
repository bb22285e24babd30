/*
 * Turns each sync command into work on the handle in the shared slot. The commands that need the
 * running sync go through one helper, which locks the slot, rejects a poisoned lock or an empty
 * slot, and then calls the handle. Pulls, pushes and the offline switch are sent as requests,
 * while status, cancelling and snoozing call the handle directly. Probes run after the lock is
 * released, and the log is read straight from the repository, so it needs no slot.
 */
#include "sync/requests.hpp"

#include <algorithm>
#include <limits>

#include "config/config.hpp"
#include "sync/event_log.hpp"
#include "sync/pull_push.hpp"
#include "sync/readiness.hpp"
#include "util/utf8.hpp"

namespace quorvel::sync::orchestrator {

namespace fs = std::filesystem;

namespace {

// Runs `fn(handle)` with the slot locked: "sync orchestrator mutex poisoned: {}" when the lock is
// unusable, the not-running text when the slot is empty.
template <class F>
auto with_handle(OrchestratorSlot& slot, F&& fn) -> decltype(fn(std::declval<SyncOrchestratorHandle&>())) {
  // `access` lives until the return, so `fn` runs entirely under the lock and its result must not
  // refer into the handle.
  auto access = slot.lock();
  if (access.poisoned()) return fail(std::string("sync orchestrator mutex poisoned: ") + platform::kPoisonedLockCause);
  if (!*access) return fail(kSyncNotRunning);
  return fn(**access);
}

}  // namespace

Result<state::SyncStateSnapshot> get_sync_status(OrchestratorSlot& slot) {
  return with_handle(slot, [](SyncOrchestratorHandle& h) -> Result<state::SyncStateSnapshot> { return h.current_state(); });
}

Status trigger_pull(OrchestratorSlot& slot) {
  return with_handle(slot, [](SyncOrchestratorHandle& h) { return h.send(SyncRequest::pull("trigger_pull")); });
}

Status trigger_push(OrchestratorSlot& slot) {
  return with_handle(slot, [](SyncOrchestratorHandle& h) { return h.send(SyncRequest::push("trigger_push")); });
}

Status trigger_sync(OrchestratorSlot& slot) {
  return with_handle(slot, [](SyncOrchestratorHandle& h) -> Status {
    // Both sends happen under one lock, so no other command using this slot can put a request
    // between them.
    QV_TRY(h.send(SyncRequest::pull("trigger_sync")));
    return h.send(SyncRequest::push("trigger_sync"));
  });
}

Result<std::string> cancel_sync(OrchestratorSlot& slot) {
  return with_handle(slot, [](SyncOrchestratorHandle& h) -> Result<std::string> {
    const CancelReport r = h.cancel_waiting();
    const std::string still = r.running ? "; the pull or push already running finishes on its own" : "";
    if (r.cancelled == 0)
      return r.running ? "Nothing was waiting to be cancelled" + still : std::string("Nothing to cancel: no pull or push is waiting or running");
    return "Cancelled " + std::to_string(r.cancelled) + (r.cancelled == 1 ? " waiting request" : " waiting requests") + still;
  });
}

Status set_offline_override(OrchestratorSlot& slot, bool enabled) {
  return with_handle(slot, [&](SyncOrchestratorHandle& h) { return h.send(SyncRequest::set_offline_override(enabled)); });
}

Status set_offline_mode(OrchestratorSlot& slot, const fs::path& repo, bool enabled) {
  // The disk write comes first: if it fails, the sync is not told, so it never runs with a setting
  // that a restart would lose.
  QV_TRY(config::set_offline_override_on_disk(repo / ".quorvel", enabled));
  return set_offline_override(slot, enabled);
}

Status snooze_push_nudge(OrchestratorSlot& slot, std::uint64_t seconds) {
  return with_handle(slot, [&](SyncOrchestratorHandle& h) -> Status {
    // Clamping precedes the signed cast: 2^63 seconds becomes 2^63 - 1, where a bare cast would
    // give a negative number.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    h.snooze_push_nudge(static_cast<std::int64_t>(std::min(seconds, max)));
    return ok();
  });
}

Result<state::ReadinessReport> run_readiness_probes(OrchestratorSlot& slot, const fs::path& repo) {
  QV_TRY_ASSIGN(const std::string base, with_handle(slot, [](SyncOrchestratorHandle& h) -> Result<std::string> {
                  (void)h.send(SyncRequest::run_readiness_probes());  // the sync refreshes its own report
                  // An empty string stands for "no base branch" and becomes nullopt below. The
                  // name is copied out, so nothing refers to the handle once the slot is unlocked.
                  return h.current_state().base_branch.value_or("");
                }));
  // Probed here as well, after the slot is released: the answer is this run's report.
  return readiness::run_readiness_probes_with_base(repo, base.empty() ? std::nullopt : std::optional(base));
}

state::ReadinessReport probe_publish_readiness(const fs::path& repo, const std::optional<std::string>& base_branch) {
  std::optional<std::string> branch;
  if (base_branch && !util::trim(*base_branch).empty()) branch = util::trim_copy(*base_branch);
  if (!branch) branch = detect_default_branch(repo);
  return readiness::run_readiness_probes_with_base(repo, branch);
}

std::vector<state::SyncOutcome> get_sync_log(const fs::path& repo, std::optional<std::uint32_t> limit) {
  auto entries = event_log::read_log(repo / ".quorvel");
  const std::size_t n = limit.value_or(50);
  // With 60 entries and no limit, the first 10 go and 50 stay. A limit of 0 empties the list, and
  // the size test keeps the subtraction from reaching before the beginning.
  if (entries.size() > n) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(n));
  return entries;
}

}  // namespace quorvel::sync::orchestrator
