// A stage agent and its task's worktree: pulling the base branch in on demand, recording how it
// reconciled a drift from an approval snapshot, and acknowledging a resolved release conflict.

#include <fmt/format.h>

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "mcp/tools/workflow/agent_phase.hpp"
#include "state/app_state.hpp"
#include "tasks/task_ids.hpp"
#include "workflow/sync_outcomes.hpp"

namespace quorvel::mcp::tools {

using workflow::SyncWorktreeNowOutcome;
using nlohmann::json;

namespace {

// Conflicts and transient problems are instructions for the agent, not failures of the call.
std::string sync_instruction(const SyncWorktreeNowOutcome& outcome) {
  // Holds a reference into the outcome, so the outcome must outlive the formatting below; the
  // returned string is a copy of its own.
  const std::string& base = outcome.base_branch;
  // There is no default case. Conflict leaves the switch for the final return, which therefore
  // also ends the function for a kind not listed here.
  switch (outcome.kind) {
    case SyncWorktreeNowOutcome::Kind::Synced:
      return fmt::format("Synced: pulled {} commit(s) from {} into your worktree. You are up to date \u2014 continue "
                         "your work.",
                         outcome.merged_commits, base);
    case SyncWorktreeNowOutcome::Kind::AlreadyUpToDate:
      return fmt::format("Already up to date with {} \u2014 nothing to pull. Continue your work.", base);
    case SyncWorktreeNowOutcome::Kind::SoftFailure:
      return fmt::format("Sync hit a transient issue against {}: {}. This is non-blocking \u2014 it is safe to retry the "
                         "sync or to proceed with your work.",
                         base, outcome.message);
    case SyncWorktreeNowOutcome::Kind::Conflict:
      break;
  }
  return fmt::format("Sync surfaced a merge conflict against {} that could not be auto-resolved: {}. You own the "
                     "resolution: edit the conflicted files in place, stage them (git add), commit the merge, then "
                     "continue. Do not wait on anyone else to resolve it.",
                     base, outcome.message);
}

}  // namespace

// Resolves the repository before loading the task, so a call without an open repository fails
// first. The sync itself happens in the workflow core; this handler only turns its outcome into
// text the agent can act on.
ToolOutcome handle_sync_worktree(ToolCall& call) {
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(call.args(), "task_id"));
  QV_TRY_ASSIGN(const std::filesystem::path repo, call.state().get_repo_path());
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));
  auto outcome = workflow::sync_worktree_now_core(repo, task.id, task.dir, task.record, call.app().get());
  if (!outcome) {
    // The core reports a task without a worktree as an error, recognised here by its exact text.
    // The two strings must stay identical: if the core's wording changes, this harmless case
    // becomes a failed call.
    if (outcome.error() == "Task does not use a worktree")
      return text_content("No worktree for this task \u2014 there is nothing to sync. Proceed with your work.");
    // Only errors of the sync as such arrive here; a merge conflict or a transient problem is a
    // successful outcome with its own kind.
    return fail(outcome.error());
  }
  return text_content(sync_instruction(*outcome));
}

// Records which way the agent settled the drift and why. Nothing in the worktree is changed here:
// the sweep or revert is the agent's own work, and the reply sends it on to ask for a fresh
// approval.
ToolOutcome handle_resolve_worktree_drift(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view action, str_arg(args, "action"));
  QV_TRY_ASSIGN(const std::string_view rationale, str_arg(args, "rationale"));
  // Checked before the task is loaded, so an unknown action leaves no event behind.
  if (action != "sweep" && action != "revert")
    return fail(fmt::format("action must be 'sweep' or 'revert' (got '{}')", action));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));

  const std::string now = tasks::now_timestamp();
  // Stage and phase are taken once, ahead of the write, so that the event, the frontend message
  // and the reply agree on them.
  const std::string stage = task.record.stage;
  const std::uint32_t phase = task.record.phase;
  // The write comes before the frontend message: if it fails, the call returns here and no
  // listener hears of a resolution that was not recorded.
  QV_TRY(append_and_write(task, now,
                          {json{{"type", "worktree_drift_resolved"},
                                {"stage", stage},
                                {"phase", phase},
                                {"action", action},
                                {"rationale", rationale},
                                {"timestamp", now}}}));
  emit_to_frontend(call.app(), "mcp:worktree-drift-resolved", {{"taskId", task.id}, {"stage", stage}, {"action", action}});
  // The event keeps the raw phase counter, while the text for the agent passes it through
  // agent_phase_number. Anything comparing the two must allow for that conversion.
  return text_content(fmt::format(
      "Worktree drift resolved via {} for {} (phase {}). Re-call quorvel_request_phase_approval (or "
      "quorvel_request_review for the stage-advance path) to offer the builder a fresh approval.",
      action, stage, agent_phase_number(phase)));
}

// Stores the agent's statement that the conflict is resolved, with its summary and the current
// stage. No merge is run and the task is not marked completed here; a later release attempt still
// has to do that part.
ToolOutcome handle_merge_conflict_resolved(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view summary, str_arg(args, "summary"));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));

  const std::string now = tasks::now_timestamp();
  QV_TRY(append_and_write(task, now,
                          {json{{"type", "worktree_merge_conflict_acknowledged"},
                                {"timestamp", now},
                                {"summary", summary},
                                {"stage", task.record.stage}}}));
  // Uses the release-blocked event with cleared set to true, so a listener must look at that flag
  // before treating the event as a new block.
  emit_to_frontend(call.app(), "quorvel:release-blocked", {{"taskId", task.id}, {"cleared", true}, {"summary", summary}});
  return text_content(fmt::format(
      "Merge conflict acknowledged for {}: {}. Release-blocked banner cleared; the next release attempt must still "
      "produce a worktree_merged event before the task can be marked completed.",
      task.id, summary));
}

}  // namespace quorvel::mcp::tools
