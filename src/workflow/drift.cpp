/*
 * Hashes the output of `git status` and pairs it with the HEAD commit, so that two looks at a
 * worktree can be compared by two strings. One entry point stores the pair on an event, and
 * another reads it back, takes a fresh pair the same way and compares them. A difference is first
 * tested against what an approval stopped halfway would leave, then sorted by which half changed.
 * Only a forward move of HEAD with an equal digest is settled here; other drift is handed to an
 * agent through the events appended to the task's state.
 */
#include "workflow/drift.hpp"

#include <system_error>

#include "util/sha256.hpp"
#include "util/utf8.hpp"
#include "workflow/rev_counts.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"
#include "worktree/temp_index.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

// Goes into the "worktree_drift_resolved" event, and its claims are the conditions that make
// `routine` true below, so the text and that test have to change together.
constexpr std::string_view kRoutineRationale =
    "Routine sync drift: HEAD fast-forwarded (stale HEAD is a strict ancestor of current) with a byte-identical "
    "dirty-status digest; swept forward automatically without waking an agent.";

// A worktree path from a task record is used only where worktrees live: git run in a directory
// of someone else's choosing would obey that directory's configuration.
std::optional<fs::path> usable_worktree(const std::optional<std::string>& recorded) {
  return worktree::recorded_worktree_path(recorded);
}

// Without a phase the key is left out, not written as null.
void add_phase(nlohmann::json& event, std::optional<std::uint32_t> phase) {
  if (phase) event["phase"] = *phase;
}

// Whether the difference from the snapshot is only what an approval committing the pending work as
// `message` leaves when it is stopped after its staging (`same_head`) or after its commit.
bool stopped_after_own_step(const fs::path& worktree, const std::string& stale_head, const std::string& stale_digest,
                            bool same_head, std::string_view message) {
  // A git command that cannot be run in either branch answers false, so the difference is then
  // recorded as drift.
  if (same_head) {
    // Something is staged, and the status against an index as HEAD has it (a temporary one; the
    // repository's own is left alone) is the snapshot's.
    auto staged = worktree::git(worktree, {"diff", "--cached", "--quiet"});
    // `--quiet` makes git exit with 1 when something is staged, so success means the index equals
    // HEAD and no staging step explains the difference.
    if (!staged || staged->success()) return false;
    auto index = worktree::TempIndex::take(worktree, "quorvel-approval-index");
    if (!index) return false;
    bool same = false;
    // With HEAD's tree as the index, staged work reads as unstaged again: a modified file that
    // staging turned from " M" into "M " shows as " M", as it did in the snapshot.
    auto read = worktree::git(worktree, {"read-tree", "HEAD"}, index->options());
    if (read && read->success()) {
      // The arguments must stay those of compute_worktree_snapshot, without `-z`, or equal states
      // would hash differently.
      auto unstaged = worktree::git(worktree, {"status", "--porcelain", worktree::kStatusUntracked}, index->options());
      same = unstaged && unstaged->success() && util::sha256_hex(unstaged->out) == stale_digest;
    }
    // Reached whether or not `read-tree` worked; no return may come between taking the index and
    // this.
    index->discard();
    return same;
  }
  // HEAD is the approval's commit, right on top of the snapshot, and nothing is left.
  // Without the signature lines a builder's log.showSignature would put before the parents.
  auto head = worktree::git(worktree, {"log", "-1", "--no-show-signature", "--format=%P%x00%B", "HEAD"});
  if (!head || !head->success()) return false;
  const std::string_view out = head->out;
  const std::size_t cut = out.find('\0');
  // `%P` lists all parents separated by spaces, so a merge commit never equals the single stale
  // hash. Both messages are trimmed because git ends the body with a newline.
  if (cut == std::string_view::npos || util::trim(out.substr(0, cut)) != stale_head ||
      util::trim(out.substr(cut + 1)) != util::trim(message))
    return false;
  // Emptiness is tested here instead of the digest, since the commit has absorbed the pending work
  // that the digest described.
  auto left = worktree::git(worktree, worktree::outside_state_dir({"status", "--porcelain", "-z", worktree::kStatusUntracked}));
  return left && left->success() && left->out.empty();
}

}  // namespace

std::optional<WorktreeSnapshot> compute_worktree_snapshot(const fs::path& worktree) {
  std::error_code ec;
  if (!fs::is_directory(worktree, ec)) return std::nullopt;
  // Checked here too, before the first git call, because this function can be called with a path
  // that did not pass through usable_worktree.
  if (!worktree::recorded_worktree_path(worktree.string())) return std::nullopt;
  auto head = worktree::git(worktree, {"rev-parse", "HEAD"});
  if (!head || !head->success()) return std::nullopt;
  WorktreeSnapshot snapshot;
  snapshot.head = worktree::git_text(head->out);
  if (snapshot.head.empty()) return std::nullopt;
  auto status = worktree::git(worktree, {"status", "--porcelain", worktree::kStatusUntracked});
  if (!status || !status->success()) return std::nullopt;
  snapshot.status_digest = util::sha256_hex(status->out);
  // A worktree with nothing to report still gets through, as hashing no bytes also yields 64 hex
  // digits.
  if (snapshot.status_digest.empty()) return std::nullopt;
  return snapshot;
}

void attach_worktree_snapshot_to_event(nlohmann::json& event, const std::optional<std::string>& worktree_path) {
  if (!worktree_path || !event.is_object()) return;
  auto path = usable_worktree(worktree_path);
  if (!path) return;
  auto snapshot = compute_worktree_snapshot(*path);
  if (!snapshot) return;
  // Both keys are set together or not at all; the comparison proceeds without a check when either
  // is absent.
  event["worktree_head"] = snapshot->head;
  event["worktree_status_digest"] = snapshot->status_digest;
}

DriftAnswer recover_or_proceed_against_snapshot(tasks::StateJson& state, const nlohmann::json& arming_event,
                                                const std::optional<std::string>& worktree_path,
                                                std::string_view stage, std::optional<std::uint32_t> phase,
                                                std::string_view timestamp, std::string_view own_commit) {
  if (!arming_event.is_object()) return DriftAnswer::Proceed;
  auto head_it = arming_event.find("worktree_head");
  auto digest_it = arming_event.find("worktree_status_digest");
  if (head_it == arming_event.end() || digest_it == arming_event.end() || !head_it->is_string() ||
      !digest_it->is_string())
    return DriftAnswer::Proceed;
  const std::string stale_head = head_it->get<std::string>();
  const std::string stale_digest = digest_it->get<std::string>();

  std::string current_head, current_digest, what_changed;
  bool routine = false;
  // A path that was given but is not usable leaves `path` empty and ends in the "git status check
  // failed" case, apart from a path that was never recorded.
  std::optional<fs::path> path = worktree_path ? usable_worktree(worktree_path) : std::nullopt;
  if (!worktree_path) {
    what_changed = "worktree path missing";
  } else if (auto snapshot = path ? compute_worktree_snapshot(*path) : std::nullopt; !snapshot) {
    what_changed = "git status check failed";
  } else {
    current_head = snapshot->head;
    current_digest = snapshot->status_digest;
    const bool same_head = current_head == stale_head;
    const bool same_digest = current_digest == stale_digest;
    if (same_head && same_digest) return DriftAnswer::Proceed;
    // `*path` is valid here because a snapshot exists only when `path` does.
    if (!own_commit.empty() && stopped_after_own_step(*path, stale_head, stale_digest, same_head, own_commit))
      return DriftAnswer::Proceed;
    if (same_head) {
      what_changed = "dirty status";
    } else if (same_digest) {
      what_changed = "HEAD";
      // With history A-B-C, a snapshot at A and HEAD now at C is routine; if HEAD went to a commit
      // that does not descend from A, the agent gets it.
      routine = is_fast_forward_ancestor(*path, stale_head, current_head);
    } else {
      what_changed = "HEAD and dirty status";
    }
  }

  // The two current values stay empty strings when no fresh snapshot could be taken.
  nlohmann::json detected = {{"type", "worktree_drift_detected"},
                             {"stage", stage},
                             {"stale_worktree_head", stale_head},
                             {"stale_worktree_status_digest", stale_digest},
                             {"current_worktree_head", current_head},
                             {"current_worktree_status_digest", current_digest},
                             {"what_changed", what_changed},
                             {"timestamp", timestamp}};
  add_phase(detected, phase);
  state.events.push_back(std::move(detected));

  if (routine) {
    nlohmann::json resolved = {{"type", "worktree_drift_resolved"}, {"stage", stage},
                               {"action", "sweep"},                 {"resolved_by", "auto"},
                               {"rationale", kRoutineRationale},    {"timestamp", timestamp}};
    add_phase(resolved, phase);
    state.events.push_back(std::move(resolved));
    return DriftAnswer::SweptAutomatically;
  }
  nlohmann::json resumed = {{"type", "work_resumed"},
                            {"stage", stage},
                            {"note", "automatic — worktree drift recovery"},
                            {"timestamp", timestamp}};
  add_phase(resumed, phase);
  state.events.push_back(std::move(resumed));
  return DriftAnswer::AgentReconciles;
}

}  // namespace quorvel::workflow
