#include "workflow/completion.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "config/config.hpp"
#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/task_sessions.hpp"
#include "state/track.hpp"
#include "tasks/cancel_delete.hpp"
#include "tasks/milestones.hpp"
#include "tasks/readme.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/time.hpp"
#include "workflow/artifact_commits.hpp"
#include "workflow/completion_report.hpp"
#include "workflow/sync_gate.hpp"
#include "workflow/task_worktree.hpp"
#include "worktree/autostash.hpp"
#include "worktree/current_branch.hpp"
#include "worktree/git.hpp"
#include "worktree/interrupted.hpp"
#include "worktree/journal.hpp"
#include "worktree/metadata_fold.hpp"
#include "worktree/moved_worktree.hpp"
#include "worktree/paths.hpp"
#include "worktree/remote_branches.hpp"
#include "worktree/remove_worktree.hpp"
#include "worktree/submodule_commits.hpp"
#include "worktree/squash_merge.hpp"
#include "worktree/sweep.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;
using worktree::SquashMergeOutcome;

namespace {

constexpr const char* kReleaseBlocked =
    "ERR_RELEASE_BLOCKED: the most recent merge attempt did not complete cleanly. Resolve the conflict or re-run "
    "release.";

// Uncommitted work in the worktree outside `.quorvel`: none, or a description of it.
bool has_uncommitted_work(const fs::path& wt) {
  auto status = worktree::git(wt, {"status", "--porcelain", worktree::kStatusUntracked, "--", ".", ":(exclude).quorvel"});
  // When git cannot tell, assume there is something to lose.
  return !status || !status->success() || !worktree::git_text(status->out).empty();
}

// The worktree has the task branch checked out and no operation of git's stopped half-way in it.
// The merge takes that branch, and removing the worktree ends whatever else it holds: commits on
// a detached HEAD (only its own history knew them) or a rebase's rewritten ones, and a stopped
// merge's files, which a sweep would commit with their conflict markers.
Status worktree_on_task_branch(const fs::path& wt, const std::string& task_id) {
  return worktree::on_task_branch(wt, task_id, "that completion merges", "complete the task again");
}

// Removes the task's worktree and branch unless that would throw away uncommitted work or work
// off the task branch; true only when the worktree directory is really gone.
bool remove_task_worktree(const fs::path& repo, const std::string& task_id, const tasks::StateJson& state,
                          const char* failure_warning) {
  auto wt = worktree::recorded_worktree_path(repo, state.worktree_path);
  std::error_code ec;
  if (wt && fs::is_directory(*wt, ec) && has_uncommitted_work(*wt)) {
    observability::log::warn(tasks::kTasksLogTarget, "[complete_task] worktree has uncommitted changes; keeping it",
              {{"worktree_path", wt->string()}});
    return false;
  }
  if (wt && fs::is_directory(*wt, ec)) {
    if (Status on_branch = worktree_on_task_branch(*wt, task_id); !on_branch) {
      observability::log::warn(tasks::kTasksLogTarget, "[complete_task] worktree is off its task branch; keeping it",
                               {{"worktree_path", wt->string()}, {"error", on_branch.error()}});
      return false;
    }
  }
  if (state.worktree_base_branch) {
    if (Status kept = worktree::check_submodule_commits_outlive_worktree(repo, task_id, *state.worktree_base_branch);
        !kept) {
      observability::log::warn(tasks::kTasksLogTarget, "[complete_task] keeping the worktree", {{"reason", kept.error()}});
      return false;
    }
  }
  if (Status removed = worktree::remove_worktree(repo, task_id, worktree::DeleteBranch::Yes); !removed) {
    observability::log::warn(tasks::kTasksLogTarget, failure_warning, {{"error", removed.error()}});
    return false;
  }
  if (fs::exists(fs::symlink_status(worktree::worktree_path_for(repo, task_id), ec))) {
    observability::log::warn(tasks::kTasksLogTarget, failure_warning, {{"error", "the worktree directory is still there"}});
    return false;
  }
  return true;
}

void forget_worktree(tasks::StateJson& state) {
  state.worktree_path.reset();
  state.worktree_base_branch.reset();
}

// No checkout of the repository, the project's or another worktree, is rebasing the base.
Status base_not_rebasing(const fs::path& repo, const std::string& base) {
  QV_TRY(worktree::branch_not_rebasing(repo, base));
  auto listed = worktree::git(repo, {"worktree", "list", "--porcelain", "-z"});
  if (!listed || !listed->success()) return ok();
  for (std::string_view field : worktree::nul_fields(listed->out)) {
    if (!field.starts_with("worktree ")) continue;
    const fs::path checkout(std::string(field.substr(9)));
    std::error_code ec;
    if (fs::is_directory(checkout, ec)) QV_TRY(worktree::branch_not_rebasing(checkout, base));
  }
  return ok();
}

// Git's state in the checkouts lets the merge take what the worktree shows and stay on the base.
// The worktree must have the task branch out with nothing stopped half-way in it, and the branch
// must not be out elsewhere (a worktree moved by hand: what is uncommitted there would be left out
// of the merge, and that checkout would stay). No checkout may be rebasing the base: once aborted,
// that rebase would put the base back where it was, without the squash commit, after the task's
// branch and worktree are gone. A submodule commit the task records must outlive the worktree.
// The builder puts these straight by hand and completes again: they are refusals, not a merge that
// failed, and record nothing.
Status ready_to_merge(const fs::path& repo, const std::string& task_id, const tasks::StateJson& state) {
  auto wt = worktree::recorded_worktree_path(repo, state.worktree_path);
  std::error_code ec;
  if (wt && fs::is_directory(*wt, ec)) {
    QV_TRY(worktree_on_task_branch(*wt, task_id));
  } else if (auto elsewhere = worktree::other_checkout_on(repo, worktree::feature_branch_for(task_id))) {
    return fail("The task branch " + worktree::feature_branch_for(task_id) + " is checked out in " +
                elsewhere->string() + ", outside the task's worktree " +
                state.worktree_path.value_or(worktree::worktree_path_for(repo, task_id).string()) +
                ": move that worktree back with git worktree move, or check out another branch there, then complete "
                "the task again");
  }
  if (state.worktree_base_branch) {
    QV_TRY(base_not_rebasing(repo, *state.worktree_base_branch));
    QV_TRY(worktree::check_submodule_commits_outlive_worktree(repo, task_id, *state.worktree_base_branch));
  }
  return ok();
}

// Commits what the agent left uncommitted so the squash merge carries it. When git refuses the
// commit (no identity configured on a fresh machine, signing that fails, a hook that says no) the
// merge would leave that work out while the task reads completed: the error stops the merge, and
// the worktree stays with the work in it.
Status sweep_before_merge(const fs::path& repo, const std::string& task_id, const tasks::StateJson& state) {
  auto wt = worktree::recorded_worktree_path(repo, state.worktree_path);
  std::error_code ec;
  if (!wt || !fs::is_directory(*wt, ec) || !has_uncommitted_work(*wt)) return ok();
  if (auto swept = worktree::commit_worktree_sweep(*wt, task_id, "release"); !swept) {
    observability::log::warn(tasks::kTasksLogTarget, "[complete_task] worktree sweep failed", {{"error", swept.error()}});
    return fail("The work left uncommitted in the task's worktree could not be committed, so it is not merged: " +
                swept.error());
  }
  return ok();
}

// The journal a killed completion of this task left, with its git side settled: a main checkout
// on the base follows a squash that landed, and the builder's set-aside changes are given back.
// None when there is nothing to take up. Error: settling's, the journal's.
Result<std::optional<worktree::OperationJournal>> resume_interrupted_completion(const fs::path& repo,
                                                                               const std::string& task_id) {
  QV_TRY_ASSIGN(auto journal, worktree::OperationJournal::adopt(repo, task_id, worktree::JournalOperation::CompleteTask));
  if (!journal) return journal;
  observability::log::warn(tasks::kTasksLogTarget, "[complete_task] taking up a completion an earlier run left unfinished",
                           {{"task_id", task_id}, {"step", journal->record().step}});
  worktree::OptionalSyncLock lock = worktree::acquire_sync_lock_or_warn(repo, "complete_task");
  if (auto settled = worktree::settle_interrupted_squash_merge(repo, *journal); !settled) return fail(settled.error());
  return journal;
}

// The steps after the record says completed: the README, and the record folded into the squash
// commit (or committed on its own). Then the completion's journal goes.
void finish_completed_task(const fs::path* repo, const fs::path& task_dir, const std::string& task_id,
                           const tasks::StateJson& state, worktree::OperationJournal* journal) {
  tasks::regenerate_readme(task_dir.parent_path().parent_path());
  if (!repo) return;
  if (journal) {
    if (Status saved = journal->step("metadata"); !saved)
      observability::log::warn(tasks::kTasksLogTarget, "[complete_task] journal write failed", {{"error", saved.error()}});
  }
  commit_completed_task_metadata(*repo, task_id, state, journal);
  if (journal) {
    if (Status done = journal->finish(); !done)
      observability::log::warn(tasks::kTasksLogTarget, "[complete_task] journal removal failed", {{"error", done.error()}});
  }
}

}  // namespace

void settle_interrupted_operations_at_open(const fs::path& repo, state::AppState& app_state) {
  // Worktrees that came with a project folder moved or copied whole are made this project's own
  // first: what follows (and the task diff, a completion) would else find them stale or, in a
  // copy, work in the original's repository.
  std::error_code ec;
  for (fs::directory_iterator it(worktree::worktrees_dir(repo), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    const fs::path task_dir = repo / ".quorvel" / "tasks" / id;
    Status adopted = ok();
    if (std::error_code dir_ec; tasks::validate_task_id(id) && fs::is_directory(task_dir, dir_ec)) {
      auto lock = app_state.task_lock(id);
      std::lock_guard guard(*lock);
      if (auto record = tasks::read_state_json(task_dir)) adopted = adopt_moved_task_worktree(repo, id, task_dir, *record);
    } else if (auto repaired = worktree::repair_moved_worktree(repo, id); !repaired) {
      adopted = fail(repaired.error());
    }
    if (!adopted)
      observability::log::warn(tasks::kTasksLogTarget, "Could not repair a worktree of a moved or copied project",
                               {{"worktree", id}, {"error", adopted.error()}});
  }
  worktree::settle_interrupted_operations(repo);
  for (const std::string& id : tasks::finish_interrupted_cancellations(repo, app_state))
    observability::log::info(tasks::kTasksLogTarget, "[cancel_task] settled a cancellation an earlier run left unfinished",
                             {{"task_id", id}});
  auto journals = worktree::list_journals(repo);
  if (!journals) return;
  for (const worktree::JournalName& name : *journals) {
    if (name.operation != worktree::JournalOperation::CompleteTask || !tasks::validate_task_id(name.id)) continue;
    auto lock = app_state.task_lock(name.id);
    std::lock_guard guard(*lock);
    auto journal = worktree::OperationJournal::adopt(repo, name.id, name.operation);
    if (!journal || !*journal) continue;
    const fs::path task_dir = repo / ".quorvel" / "tasks" / name.id;
    auto record = tasks::read_state_json(task_dir);
    // A completion stopped before its record said completed is finished by the task's next
    // completion, which the builder asks for; one stopped after only lacks its trailing steps.
    if (!record || record->status != tasks::TaskStatus::Completed) continue;
    observability::log::warn(tasks::kTasksLogTarget, "[complete_task] finishing a completion an earlier run left unfinished",
                             {{"task_id", name.id}});
    finish_completed_task(&repo, task_dir, name.id, *record, &**journal);
  }
}

Status check_task_completable(const tasks::StateJson& state) {
  if (state.status == tasks::TaskStatus::Completed) return fail("Task is already completed");
  // A cancelled task's worktree and branch are gone: "completing" it would merge nothing and mark
  // it both cancelled and completed.
  QV_TRY(tasks::refuse_closed_task(state.id, state, "complete the task"));
  if (state.stage != "release")
    return fail("Cannot complete task: task is in '" + state.stage + "' stage, expected 'release'");
  return ok();
}

Status complete_task_worktree_cleanup(const fs::path& repo, const fs::path& task_dir, const std::string& task_id,
                                      tasks::StateJson& state, platform::shell::AppHandle* app,
                                      worktree::OperationJournal* journal) {
  if (!state.worktree_base_branch) return ok();
  const std::string base = *state.worktree_base_branch;

  if (config::effective_completion_mode(repo / ".quorvel") == "pull_request") {
    if (remove_task_worktree(repo, task_id, state, "[complete_task] PR-mode worktree remove failed")) {
      forget_worktree(state);
      state.updated_at = tasks::now_timestamp();
      state.events.push_back(
          {{"type", "worktree_removed"}, {"timestamp", state.updated_at}, {"reason", "pull_request_mode"}});
    }
    return tasks::write_state_json(task_dir, state);
  }

  Status swept = sweep_before_merge(repo, task_id, state);
  // After the sweep, which may record a submodule's new commit: refused before anything lands.
  if (swept) swept = worktree::check_submodule_commits_outlive_worktree(repo, task_id, base);
  auto merged = swept ? worktree::merge_worktree(repo, task_id, base, journal)
                      : Result<SquashMergeOutcome>(fail(swept.error()));
  const std::string merged_at = tasks::now_timestamp();
  state.updated_at = merged_at;
  std::optional<nlohmann::json> blocked;
  if (!merged) {
    state.events.push_back(
        {{"type", "worktree_merge_failed"}, {"timestamp", merged_at}, {"base_branch", base}, {"error", merged.error()}});
    blocked = nlohmann::json{
        {"taskId", task_id}, {"reason", "merge_failed"}, {"detail", merged.error()}, {"paths", nlohmann::json::array()}};
  } else if (merged->kind == SquashMergeOutcome::Kind::Conflict) {
    const auto paths = parse_conflict_paths(merged->message);
    state.events.push_back({{"type", "worktree_merge_conflict"},
                            {"timestamp", merged_at},
                            {"base_branch", base},
                            {"message", merged->message},
                            {"paths", paths}});
    blocked = nlohmann::json{{"taskId", task_id}, {"reason", "conflict"}, {"detail", merged->message}, {"paths", paths}};
  } else {
    nlohmann::json event = {{"type", "worktree_merged"}, {"timestamp", merged_at}, {"base_branch", base}};
    if (merged->kind == SquashMergeOutcome::Kind::NothingToMerge) {
      event["note"] = "nothing_to_merge";
    } else {
      // The squash commit itself is described, whatever the main checkout has checked out.
      report_merge(repo, merged->commit, base, task_id);
      if (auto stats = merge_statistics(repo, merged->commit)) {
        event["files_changed"] = stats->files_changed;
        event["lines_added"] = stats->lines_added;
        event["lines_removed"] = stats->lines_removed;
      }
      event["commit"] = merged->commit;
    }
    state.events.push_back(std::move(event));

    if (remove_task_worktree(repo, task_id, state, "[complete_task] worktree remove failed")) {
      forget_worktree(state);
      state.events.push_back({{"type", "worktree_removed"}, {"timestamp", tasks::now_timestamp()}});
    }
    const std::string branch = worktree::feature_branch_for(task_id);
    auto remote = worktree::delete_feature_branch_on_remote(repo, task_id, worktree::DeleteRemote::Yes);
    if (remote.kind == worktree::RemoteBranchDeletion::Kind::Deleted)
      state.events.push_back({{"type", "remote_branch_deleted"}, {"timestamp", tasks::now_timestamp()}, {"branch", branch}});
    else if (remote.kind == worktree::RemoteBranchDeletion::Kind::Failed)
      state.events.push_back({{"type", "remote_branch_delete_failed"},
                              {"timestamp", tasks::now_timestamp()},
                              {"branch", branch},
                              {"reason", remote.detail}});
    platform::shell::emit_to(app, "quorvel:base-branch-advanced", {{"baseBranch", base}});
  }

  Status written = tasks::write_state_json(task_dir, state);
  if (blocked) platform::shell::emit_to(app, "quorvel:release-blocked", *blocked);
  return written;
}

Status check_release_unblocked(const tasks::StateJson& state) {
  for (auto it = state.events.rbegin(); it != state.events.rend(); ++it) {
    if (!it->is_object()) continue;
    auto type = it->find("type");
    if (type == it->end() || !type->is_string()) continue;
    const auto& text = type->get_ref<const std::string&>();
    if (text == "worktree_merged" || text == "pull_request_opened") break;
    if (text == "worktree_merge_conflict") return fail(kReleaseBlocked);
    if (text == "worktree_merge_failed") {
      // The builder sees what git said, not only that the merge did not go through.
      auto error = it->find("error");
      if (error == it->end() || !error->is_string() || error->get_ref<const std::string&>().empty())
        return fail(kReleaseBlocked);
      return fail(std::string(kReleaseBlocked) + " The merge failed: " + error->get<std::string>());
    }
  }
  return ok();
}

Status complete_task_core(const fs::path& task_dir, tasks::StateJson& state) {
  if (Status completable = check_task_completable(state); !completable) return completable;
  QV_TRY(check_release_unblocked(state));
  const std::string now = tasks::now_timestamp();
  state.status = tasks::TaskStatus::Completed;
  state.completed_at = now;
  state.updated_at = now;
  state.events.push_back({{"type", "task_completed"}, {"timestamp", now}, {"actor", nullptr}});
  return tasks::write_state_json(task_dir, state);
}

Result<tasks::TaskFull> complete_task(const std::string& id, platform::shell::AppHandle& app) {
  state::AppState& state = app.state();
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  // Refused before anything is stopped: a page that still offers the completion after the task was
  // sent back (from another window, or by its agent) leaves the implementer at work. A completed
  // record goes on: a completion a kill interrupted is finished below.
  {
    std::lock_guard guard(*state.task_lock(id));
    auto record = tasks::read_state_json(*dir);
    if (!record) return fail(record.error());
    if (record->status != tasks::TaskStatus::Completed) QV_TRY(check_task_completable(*record));
  }
  // The stopped agents' readers record their end first: read after them, the completed record is
  // the last change and goes into the completion's commit.
  if (auto killed = state::stop_task_sessions_and_wait(state, id); !killed) return fail(killed.error());
  auto repo = state.get_repo_path();

  std::string created_at;
  {
    auto lock = state.task_lock(id);
    std::lock_guard guard(*lock);
    // A completion of this task that a kill interrupted is taken up where it stopped: its git
    // side settled first, then the steps it did not reach.
    std::optional<worktree::OperationJournal> journal;
    if (repo) {
      auto resumed = resume_interrupted_completion(*repo, id);
      if (!resumed) return fail(resumed.error());
      journal = std::move(*resumed);
    }
    auto record = tasks::read_state_json(*dir);
    if (!record) return fail(record.error());
    created_at = record->created_at;
    const bool only_tail_left = journal && record->status == tasks::TaskStatus::Completed;
    if (!only_tail_left) {
      // Refused before anything is merged or removed.
      if (Status completable = check_task_completable(*record); !completable) return fail(completable.error());
      if (repo && record->worktree_base_branch &&
          config::effective_completion_mode(*repo / ".quorvel") != "pull_request")
        QV_TRY(ready_to_merge(*repo, id, *record));
      if (repo && !journal && record->worktree_base_branch) {
        // Written before the first change, removed after the last: a kill in between leaves the
        // next completion, or the project's next open, what it needs to finish. A task without a
        // worktree has no git work to take up.
        worktree::JournalRecord begun{.operation = worktree::JournalOperation::CompleteTask, .id = id, .step = "merge"};
        begun.base_branch = record->worktree_base_branch;
        auto begun_journal = worktree::OperationJournal::begin(*repo, std::move(begun));
        if (!begun_journal) return fail(begun_journal.error());
        journal = std::move(*begun_journal);
      }
      if (repo) {
        if (Status cleaned = complete_task_worktree_cleanup(*repo, *dir, id, *record, &app, journal ? &*journal : nullptr);
            !cleaned)
          observability::log::warn(tasks::kTasksLogTarget, "[complete_task] worktree cleanup state write failed", {{"error", cleaned.error()}});
      }
      if (Status completed = complete_task_core(*dir, *record); !completed) {
        // Refused (the merge was blocked) or unwritten: nothing is left to finish, unless the
        // builder's changes are still set aside, which the next run gives back.
        if (journal && worktree::leftover_autostashes(*repo, id).empty()) (void)journal->finish();
        return fail(completed.error());
      }
    }
    finish_completed_task(repo ? &*repo : nullptr, *dir, id, *record, journal ? &*journal : nullptr);
  }

  nlohmann::json props = {{"task_id", id}};
  if (auto created = util::parse_rfc3339(created_at)) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(util::elapsed(*created, util::now())).count();
    if (ms > 0) props["duration_ms"] = ms;
  }
  state::track_from_state(state, "task.completed", props);
  tasks::try_emit_aha_moment(state, id);
  return tasks::read_task_from_dir(*dir);
}

}  // namespace quorvel::workflow
