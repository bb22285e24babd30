/*
 * Takes a closed task back to implementation on its existing feature branch. A check for the page
 * and the real re-open share one branch lookup, which tries the local refs before origin; the
 * re-open also fetches a branch found only there. The re-open tests the status under the task
 * lock, lets go of it to stop the sessions, then takes it again and repeats the test on a freshly
 * read record. The record is written before the worktree is made, and the implementer starts only
 * once the lock is free. Failures of those last two steps are logged, not returned.
 */
#include "workflow/reopen.hpp"

#include <mutex>
#include <system_error>

#include "observability/log.hpp"
#include "platform/process.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"
#include "workflow/launcher.hpp"
#include "workflow/task_md_stage.hpp"
#include "workflow/task_worktree.hpp"
#include "worktree/paths.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

// What git printed wins over the timeout note. The result is empty when git failed without
// printing anything and did not time out.
std::string git_failure_text(const platform::ProcessOutput& out) {
  std::string text = util::trim_copy(util::lossy_utf8(out.err));
  if (text.empty() && out.timed_out) text = "timed out waiting for the remote";
  return text;
}

// check_task_reopen tells a missing branch from a failed check by this prefix alone, so an error
// that means the branch is gone has to start with it.
constexpr const char* kBranchGone = "ERR_REOPEN_BRANCH_GONE:";
constexpr const char* kFollowUpHint =
    ", so there is nothing to re-open. Use \"Create follow-up task\" to continue from the base branch.";

// Reads the configuration only and contacts no remote. A failed call, or a URL that is blank after
// trimming, counts as having no origin.
bool has_origin(const fs::path& repo) {
  auto url = platform::run_git(repo, {"config", "--get", "remote.origin.url"});
  return url && url->success() && !util::trim(util::lossy_utf8(url->out)).empty();
}

}  // namespace

Result<ReopenBranch> find_reopen_branch(const fs::path& repo, const std::string& task_id) {
  const std::string branch = "feature/" + task_id;
  // The name goes into a ref path, an ls-remote pattern and later a fetch refspec, so it is
  // checked before any of them is built.
  if (!worktree::is_safe_branch_name(repo, branch))
    return fail("Failed to check the remote branch " + branch + ": not a valid branch name");
  // A branch still here is enough: nothing needs fetching, and origin is never asked.
  auto local = platform::run_git(repo, {"show-ref", "--verify", "--quiet", "refs/heads/" + branch});
  // A show-ref that could not be run is treated like a missing branch: the lookup goes on to
  // origin instead of failing here.
  if (local && local->success()) return ReopenBranch{branch, ReopenBranch::Place::Here};
  // The messages say where the branch was looked for; a branch removed here (cancelling a task
  // deletes its local branch) is never put down to origin.
  if (!has_origin(repo))
    return fail(std::string(kBranchGone) + "The branch " + branch +
                " no longer exists in this repository, and the project has no origin to fetch it from" + kFollowUpHint);
  // With --exit-code, ls-remote returns 2 when no ref matches; without it an absent branch would
  // look like success.
  auto listed = platform::run_git(repo, {"ls-remote", "--exit-code", "--heads", "origin", branch},
                                   platform::GitReach::Remote);
  if (!listed) return fail("Failed to invoke git ls-remote: " + listed.error());
  if (listed->success()) return ReopenBranch{branch, ReopenBranch::Place::Origin};
  // Exit code 2 means an absent branch only if git ended by itself. A timeout or a signal says
  // nothing about the branch, so both fall through to the failed-check error, which carries no
  // machine prefix.
  if (!listed->timed_out && listed->term_signal == 0 && listed->exit_code == 2)
    return fail(std::string(kBranchGone) + "The branch " + branch +
                " no longer exists in this repository, and origin does not have it either" + kFollowUpHint);
  return fail("Failed to check the remote branch " + branch + ": " + git_failure_text(*listed));
}

namespace {

// Makes sure the task's branch exists locally, fetching it from origin when it only exists there.
Status check_reopen_branch(const fs::path& repo, const std::string& task_id) {
  QV_TRY_ASSIGN(const ReopenBranch found, find_reopen_branch(repo, task_id));
  if (found.place == ReopenBranch::Place::Here) return ok();
  const std::string& branch = found.branch;
  // Naming the branch on both sides of the refspec creates the local branch without checking
  // anything out. Fetching only the name would leave no local branch to come back to.
  auto fetched = platform::run_git(repo, {"fetch", "origin", branch + ":" + branch}, platform::GitReach::Remote);
  if (!fetched) return fail("Failed to invoke git fetch: " + fetched.error());
  if (!fetched->success()) return fail("Failed to fetch the remote branch " + branch + ": " + git_failure_text(*fetched));
  return ok();
}

// Tests closed(), not one particular status. reopen_task calls it before stopping sessions, and
// reopen_task_core calls it again on the newer record.
Status check_reopenable(const tasks::StateJson& state) {
  if (state.status.closed()) return ok();
  return fail("Only archived tasks can be re-opened (task is '" + std::string(state.status.text()) + "')");
}

}  // namespace

Status reopen_task_core(const fs::path& repo, const fs::path& task_dir, const std::string& task_id, tasks::StateJson& state,
                        const std::optional<std::string>& instructions) {
  // Both checks come before the first change, so a refusal leaves the record as it was; with the
  // status first, an open task costs no git call.
  QV_TRY(check_reopenable(state));
  QV_TRY(check_reopen_branch(repo, task_id));

  // These describe the worktree of the closed run. reopen_task passes this same record to
  // ensure_task_worktree afterwards.
  state.worktree_path.reset();
  state.worktree_base_branch.reset();
  state.status = tasks::TaskStatus::Active;
  state.completed_at.reset();
  // Blank instructions count as none: "  " trims to nothing, `kept` stays empty and the event
  // stores null. " fix the tests " is kept as "fix the tests".
  std::optional<std::string> kept;
  if (instructions) {
    std::string trimmed = util::trim_copy(*instructions);
    if (!trimmed.empty()) kept = std::move(trimmed);
  }
  tasks::apply_loop_back(state, tasks::LoopBackActor::user(), "Task re-opened", kept);
  const std::string now = tasks::now_timestamp();
  state.events.push_back({{"type", "task_reopened"},
                          {"timestamp", now},
                          {"instructions", kept ? nlohmann::json(*kept) : nlohmann::json(nullptr)}});
  state.updated_at = now;
  return write_state_and_task_md_stage(task_dir, state, WhenTaskMdMissing::Skip);
}

// The four keys are present in each answer, with null for what does not apply.
nlohmann::ordered_json to_json(const ReopenCheck& check) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["branch"] = check.branch;
  out["foundOn"] = check.found ? nlohmann::ordered_json(*check.found == ReopenBranch::Place::Here ? "here" : "origin")
                               : nlohmann::ordered_json(nullptr);
  out["blocked"] = check.blocked ? nlohmann::ordered_json(*check.blocked) : nlohmann::ordered_json(nullptr);
  out["checkError"] = check.check_error ? nlohmann::ordered_json(*check.check_error) : nlohmann::ordered_json(nullptr);
  return out;
}

// A returned check has exactly one of `found`, `blocked` and `check_error` set; a task folder,
// repository path or record that cannot be read fails the whole call instead. No task lock is
// taken here, so the answer can be out of date by the time of the re-open, which checks again.
Result<ReopenCheck> check_task_reopen(const std::string& id, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, tasks::existing_task_dir(id, state));
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  QV_TRY_ASSIGN(const tasks::StateJson record, tasks::read_state_json(dir));
  ReopenCheck check{"feature/" + id, std::nullopt, std::nullopt, std::nullopt};
  if (!record.status.closed()) {
    check.blocked = "Only archived tasks can be re-opened (task is '" + std::string(record.status.text()) + "')";
    return check;
  }
  auto found = find_reopen_branch(repo, id);
  if (found) {
    check.found = found->place;
  } else if (found.error().starts_with(kBranchGone)) {
    // Cuts the prefix off, so "ERR_REOPEN_BRANCH_GONE:The branch feature/7 ..." reaches the page
    // as "The branch feature/7 ...".
    check.blocked = found.error().substr(std::string_view(kBranchGone).size());
  } else {
    check.check_error = found.error();
  }
  return check;
}

Result<tasks::TaskFull> reopen_task(const std::string& id, const std::optional<std::string>& instructions,
                             std::shared_ptr<platform::shell::AppHandle> app) {
  state::AppState& state = app->state();
  QV_TRY_ASSIGN(const fs::path dir, tasks::existing_task_dir(id, state));
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  // A task that is open again (re-opened from another window, or this request sent twice) is
  // refused before its sessions are stopped: its implementer goes on working.
  {
    std::lock_guard guard(*state.task_lock(id));
    QV_TRY_ASSIGN(const tasks::StateJson record, tasks::read_state_json(dir));
    QV_TRY(check_reopenable(record));
  }
  // Runs between the two lock scopes, so the record can change meanwhile; that is why it is read
  // and tested again below.
  QV_TRY(state.kill_sessions_for_task(id));

  std::string from_stage;
  {
    std::lock_guard guard(*state.task_lock(id));
    QV_TRY_ASSIGN(tasks::StateJson record, tasks::read_state_json(dir));
    // Taken before reopen_task_core loops the task back, because the event below reports the stage
    // it came from.
    from_stage = record.stage;
    QV_TRY(reopen_task_core(repo, dir, id, record, instructions));
    // Back on its feature branch in a worktree of its own.
    if (auto worktree = workflow::ensure_task_worktree(repo, id, dir, record, app.get()); !worktree)
      observability::log::warn(tasks::kTasksLogTarget, "[reopen_task] worktree recreation failed", {{"error", worktree.error()}});
  }

  (void)app->emit("quorvel:looped-back", nlohmann::json{{"actor", {{"kind", "user"}}},
                                                       {"fromStage", from_stage},
                                                       {"occurredAt", tasks::now_timestamp()},
                                                       {"reason", "Task re-opened"},
                                                       {"taskId", id},
                                                       {"toStage", "implementation"}});
  // The task lock is released: the launcher takes it for its own read-change-write.
  if (auto started = workflow::start_stage_agent_core(app, workflow::StartStageRequest{id, "implementation", {}, {}});
      !started)
    observability::log::warn(tasks::kTasksLogTarget, "[reopen_task] failed to auto-start implementer session", {{"error", started.error()}});
  // Read from disk again, so the answer includes what the steps above have written.
  return tasks::read_task_from_dir(dir);
}

}  // namespace quorvel::workflow
