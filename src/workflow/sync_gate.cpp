/*
 * Decides whether a task may go on after a sync with its base branch has failed. sync_gate looks
 * at the newest sync event, retries the merge once if that one failed and the worktree is clean,
 * records the new outcome, and blocks only on a lasting conflict or a git tooling problem. In its
 * other cases the task passes. parse_conflict_paths works apart from the gate and turns a conflict
 * text into a list of files.
 */
#include "workflow/sync_gate.hpp"

#include <algorithm>
#include <system_error>

#include "observability/sentry.hpp"
#include "util/utf8.hpp"
#include "workflow/sync_outcomes.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"
#include "worktree/sync_from_base.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;
using worktree::WorktreeSyncOutcome;

namespace {

bool is_sync_event_type(std::string_view type) {
  return type == "worktree_synced" || type == "worktree_sync_skipped" || type == "worktree_sync_conflict" ||
         type == "worktree_sync_invocation_failed";
}

// The newest of the four sync events decides whether the worktree counts as in step.
bool newest_sync_failed(const tasks::EventList& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (!it->is_object()) continue;
    // Entries without a string type are passed over, since get_ref would throw on another kind of
    // value.
    auto type = it->find("type");
    if (type == it->end() || !type->is_string()) continue;
    const auto& text = type->get_ref<const std::string&>();
    if (!is_sync_event_type(text)) continue;
    return text == "worktree_sync_conflict" || text == "worktree_sync_invocation_failed";
  }
  return false;
}

}  // namespace

std::string SyncGateError::loop_back_reason() const {
  if (kind == Kind::GitTooling) return "Cannot merge with base branch `" + base_branch + "` — git needs updating";
  return "Sync conflict on base branch `" + base_branch + "`";
}

std::expected<void, SyncGateError> sync_gate(const fs::path& repo, std::string_view task_id, const fs::path& task_dir,
                                            tasks::StateJson& state, platform::shell::AppHandle* app) {
  if (!state.worktree_path || state.events.empty()) return {};
  if (!newest_sync_failed(state.events)) return {};
  std::error_code ec;
  auto worktree_dir = worktree::recorded_worktree_path(repo, state.worktree_path);
  // The error_code overload makes a path that cannot be examined count as no directory instead of
  // throwing.
  if (!worktree_dir || !fs::is_directory(*worktree_dir, ec)) return {};
  // Only a clean worktree is retried: anything the agent left uncommitted is its to resolve.
  auto status = worktree::git(*worktree_dir, {"status", "--porcelain", worktree::kStatusUntracked});
  if (!status || !status->success() || !status->out.empty()) return {};
  if (!state.worktree_base_branch) return {};
  const std::string base = *state.worktree_base_branch;

  auto retried = worktree::sync_worktree_from_base(task_id, base, *worktree_dir);
  // A retry that could not be run passes and adds no event, so the old failure stays the newest
  // one and the next call tries again.
  if (!retried) return {};
  // Recorded before the verdict: after a successful retry the newest event is a good one, and the
  // next call passes without another merge.
  record_sync_result(state, task_id, base, *retried, app);
  if (Status written = tasks::write_state_json(task_dir, state); !written)
    observability::sentry::report_error("tasks.sync_retry.write_state", written.error());

  if (retried->kind != WorktreeSyncOutcome::Kind::Conflict) return {};
  const std::string& message = retried->message;
  if (message.starts_with(worktree::kGitToolingPrefix)) {
    std::string detail = util::trim_copy(std::string_view(message).substr(worktree::kGitToolingPrefix.size()));
    return std::unexpected(SyncGateError{SyncGateError::Kind::GitTooling, std::move(detail), base});
  }
  // A transient failure passes, yet it was recorded above as a conflict event, so the next call
  // retries.
  if (is_transient_sync_message(message)) return {};
  return std::unexpected(SyncGateError{SyncGateError::Kind::Conflict, message, base});
}

std::vector<std::string> parse_conflict_paths(std::string_view text) {
  std::vector<std::string> paths;
  auto add = [&](std::string_view candidate) {
    std::string path = util::trim_copy(candidate);
    if (path.empty() || std::find(paths.begin(), paths.end(), path) != paths.end()) return;
    paths.push_back(std::move(path));
  };
  const auto lines = worktree::text_lines(text);
  bool in_section = false;
  for (const auto& line : lines) {
    if (!in_section) {
      if (util::trim(line) == "Conflicted paths:") in_section = true;
      continue;
    }
    if (line.empty()) continue;
    // The first non-blank line without a two-space indent ends the block; blank lines inside it do
    // not.
    if (!line.starts_with("  ")) break;
    add(std::string_view(line).substr(2));
  }
  for (const auto& line : lines) {
    std::string_view trimmed = util::trim(line);
    if (!trimmed.starts_with("CONFLICT")) continue;
    // The last " in " is used, and 4 is its length: "CONFLICT (content): Merge conflict in
    // src/a.cpp" gives "src/a.cpp".
    std::size_t at = trimmed.rfind(" in ");
    if (at == std::string_view::npos) continue;
    add(trimmed.substr(at + 4));
  }
  return paths;
}

}  // namespace quorvel::workflow
