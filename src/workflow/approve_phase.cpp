#include "workflow/approve_phase.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>

#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "state/task_sessions.hpp"
#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"
#include "workflow/drift.hpp"
#include "workflow/workflow_common.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git.hpp"
#include "worktree/interrupted.hpp"
#include "worktree/paths.hpp"
#include "worktree/sweep.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAllPhasesApproved = "All phases approved — implementation ready for review.";

bool phase_already_approved(const tasks::StateJson& state, std::uint32_t phase) {
  return newest_phase_event(state, "phase_approved", phase) != nullptr;
}

// The pathspec that keeps `.quorvel` out of the phase commit, needed when the worktree has no
// excludes file of its own.
std::vector<std::string> phase_pathspec(const fs::path& worktree_dir) {
  if (worktree::worktree_has_quorvel_excludes(worktree_dir)) return {};
  return {"--", ".", ":!.quorvel"};
}

// Refusals of the phase commit that git can tell without changing anything, asked before the
// task's agent is stopped so that a refusal leaves the agent running and nothing half-done: the
// worktree is ready for the commit (worktree::ready_for_sweep) and, with changes to commit, git
// knows who commits. Anything else the commit step reports itself.
Status check_phase_commit_possible(const fs::path& worktree_dir, const std::string& task_id) {
  QV_TRY(worktree::ready_for_sweep(worktree_dir, task_id));
  std::vector<std::string> status = {"status", "--porcelain", "-z", worktree::kStatusUntracked};
  std::ranges::copy(phase_pathspec(worktree_dir), std::back_inserter(status));
  auto changed = worktree::git(worktree_dir, status);
  if (!changed || !changed->success() || changed->out.empty()) return ok();
  for (const char* who : {"GIT_AUTHOR_IDENT", "GIT_COMMITTER_IDENT"}) {
    auto ident = worktree::git(worktree_dir, {"var", who});
    if (ident && !ident->success())
      return fail("Cannot commit the phase's work in worktree " + worktree_dir.string() + ": " + worktree::git_failure(*ident));
  }
  return ok();
}

std::string phase_commit_message(const std::string& task_id, std::uint32_t phase, const std::string& title) {
  std::string message = "feat(" + task_id + "): phase " + std::to_string(std::uint64_t{phase} + 1);
  // A title holding a NUL byte (a plan committed with one) ends there: git keeps none in a
  // message, and no program argument can hold one, yet the phase's work is still committed.
  if (!title.empty()) message += " — " + title.substr(0, title.find('\0'));
  return message;
}

}  // namespace

Result<std::optional<std::string>> commit_phase_work(const fs::path& worktree_dir, const std::string& task_id,
                                                     std::uint32_t phase, const std::string& title) {
  if (Status ready = worktree::ready_for_sweep(worktree_dir, task_id); !ready) return fail(ready.error());
  // Nothing is committed from the state a stopped base sync left: it is finished first.
  if (Status finished = worktree::finish_interrupted_sync_before_commit(worktree_dir, task_id, "approve_phase");
      !finished)
    return fail(finished.error());
  // What the builder's own ignore file keeps out is kept out of the phase's commit too.
  QV_TRY(worktree::refresh_quorvel_excludes(worktree_dir));
  // "--sparse": as the sweep, so that work outside a sparse main checkout's cone is committed.
  std::vector<std::string> add = {"add", "-A", "--sparse"};
  std::ranges::copy(phase_pathspec(worktree_dir), std::back_inserter(add));
  auto added = worktree::git(worktree_dir, add);
  if (!added) return fail("Failed to invoke git add -A: " + added.error());
  if (!added->success())
    return fail("git add -A failed in worktree " + worktree_dir.string() + ": " + worktree::git_failure(*added));

  auto staged = worktree::git(worktree_dir, {"diff", "--cached", "--quiet"});
  if (!staged) return fail("Failed to invoke git diff --cached: " + staged.error());
  if (staged->success()) return std::optional<std::string>{};

  auto committed = worktree::git(worktree_dir, {"commit", "-m", phase_commit_message(task_id, phase, title)});
  if (!committed) return fail("Failed to invoke git commit: " + committed.error());
  if (!committed->success())
    return fail("git commit failed in worktree " + worktree_dir.string() + ": " + worktree::git_failure(*committed));

  auto head = worktree::git(worktree_dir, {"rev-parse", "--short", "HEAD"});
  if (!head) return fail("Failed to invoke git rev-parse: " + head.error());
  if (!head->success()) return fail("git rev-parse --short HEAD failed: " + worktree::git_failure(*head));
  return std::optional<std::string>{util::trim_copy(head->out)};
}

std::string phase_title_for(const fs::path& task_dir, const nlohmann::json* gate, std::uint32_t phase) {
  if (gate) {
    auto it = gate->find("phase_title");
    if (it != gate->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  auto text = tasks::read_task_md(task_dir);
  if (!text) return {};
  const std::string prefix = "### Phase " + std::to_string(std::uint64_t{phase} + 1) + ":";
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view content = line;
    const std::string_view trimmed = util::trim(content);
    if (!trimmed.empty())
      content.remove_prefix(static_cast<std::size_t>(trimmed.data() - content.data()));
    else
      content = {};
    if (content.starts_with(prefix)) return util::trim_copy(content.substr(prefix.size()));
  }
  return {};
}

Status approve_phase_core_with_options(const fs::path& task_dir, const std::string& task_id, std::uint32_t phase,
                                       const std::optional<std::vector<std::uint32_t>>& checked,
                                       platform::shell::AppHandle* app) {
  auto read = tasks::read_state_json(task_dir);
  if (!read) return fail(read.error());
  tasks::StateJson& state = *read;
  QV_TRY(tasks::refuse_closed_task(task_id, state, "approve phase " + std::to_string(phase + 1)));
  if (phase_already_approved(state, phase)) return ok();

  const std::string now = tasks::now_timestamp();
  std::optional<nlohmann::json> gate;
  if (const nlohmann::json* found = newest_phase_event(state, "phase_awaiting_approval", phase)) gate = *found;
  const std::string title = phase_title_for(task_dir, gate ? &*gate : nullptr, phase);
  const std::optional<fs::path> worktree_dir =
      worktree::recorded_worktree_path(repo_of_task_dir(task_dir), state.worktree_path);

  if (gate && recover_or_proceed_against_snapshot(state, *gate, path_text(worktree_dir), "implementation", phase, now,
                                                  phase_commit_message(task_id, phase, title)) ==
                  DriftAnswer::AgentReconciles) {
    state.updated_at = now;
    if (Status written = tasks::write_state_json(task_dir, state); !written) return written;
    if (app)
      (void)app->emit("quorvel:worktree-drift-recovered",
                      {{"taskId", task_id}, {"phase", phase}, {"stage", "implementation"}, {"occurredAt", now}});
    return ok();
  }

  std::error_code ec;
  if (worktree_dir && fs::is_directory(*worktree_dir, ec)) {
    if (auto committed = commit_phase_work(*worktree_dir, task_id, phase, title); !committed)
      return fail(committed.error());
  }

  state.events.push_back({{"type", "phase_approved"},
                          {"phase", phase},
                          {"phase_title", title},
                          {"approved_by", "user"},
                          {"timestamp", now}});
  state.events.push_back({{"type", "manual_tests_checks_persisted"},
                          {"phase", phase},
                          {"checked_indices", checked.value_or(std::vector<std::uint32_t>{})},
                          {"timestamp", now}});
  // The counter moves on from where it stands, whichever phase was approved; it stops at the
  // largest count rather than wrapping to 0.
  if (state.phase != UINT32_MAX) ++state.phase;
  const bool final_phase = state.phase >= state.total_phases;
  nlohmann::json work_complete;
  if (final_phase) {
    work_complete = {{"type", "stage_work_complete"},
                     {"stage", "implementation"},
                     {"summary", kAllPhasesApproved},
                     {"timestamp", now}};
    attach_worktree_snapshot_to_event(work_complete, path_text(worktree_dir));
    state.events.push_back(work_complete);
    tasks::get_stage_mut(state, "implementation").status = tasks::StageStatus::AwaitingApproval;
  }
  state.updated_at = now;
  if (Status written = tasks::write_state_json(task_dir, state); !written) return written;

  if (app) {
    (void)app->emit("quorvel:phase-approved", {{"taskId", task_id},
                                               {"phase", phase},
                                               {"newPhase", state.phase},
                                               {"totalPhases", state.total_phases},
                                               {"isFinalPhase", final_phase},
                                               {"occurredAt", now}});
    if (final_phase)
      (void)app->emit("quorvel:stage-work-complete",
                      {{"taskId", task_id}, {"stage", "implementation"}, {"summary", kAllPhasesApproved}});
  }
  return ok();
}

Result<tasks::TaskFull> approve_phase(const std::string& id, std::uint32_t phase,
                               const std::optional<std::vector<std::uint32_t>>& checked,
                               platform::shell::AppHandle& app) {
  state::AppState& state = app.state();
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  bool approved_before = false;
  std::optional<fs::path> worktree_dir;
  {
    std::unique_lock lock(*state.task_lock(id));
    auto record = tasks::read_state_json(*dir);
    if (!record) return fail(record.error());
    // A refused approval stops nothing: a closed task's agent may still run (closed in another
    // window or by a pull), and its approval is refused before the stop below.
    if (Status open = tasks::refuse_closed_task(id, *record, "approve phase " + std::to_string(phase + 1)); !open)
      return fail(open.error());
    approved_before = phase_already_approved(*record, phase);
    worktree_dir = worktree::recorded_worktree_path(repo_of_task_dir(*dir), record->worktree_path);
  }
  if (!approved_before) {
    std::error_code ec;
    if (worktree_dir && fs::is_directory(*worktree_dir, ec)) {
      if (Status possible = check_phase_commit_possible(*worktree_dir, id); !possible) return fail(possible.error());
    }
    if (auto killed = state::kill_agent_sessions_for_task(state, id); !killed) return fail(killed.error());
  }
  {
    std::unique_lock lock(*state.task_lock(id));
    if (Status approved = approve_phase_core_with_options(*dir, id, phase, checked, &app); !approved)
      return fail(approved.error());
  }
  state::track_from_state(state, "phase.approved", {{"task_id", id}, {"phase", phase}});
  return tasks::read_task_from_dir(*dir);
}

}  // namespace quorvel::workflow
