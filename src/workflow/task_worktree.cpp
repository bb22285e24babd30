#include "workflow/task_worktree.hpp"

#include <system_error>

#include "config/config.hpp"
#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"
#include "workflow/loop_back.hpp"
#include "workflow/sync_gate.hpp"
#include "workflow/sync_outcomes.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git.hpp"
#include "worktree/interrupted.hpp"
#include "worktree/moved_worktree.hpp"
#include "worktree/paths.hpp"
#include "worktree/sync_from_base.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorktreeLogTarget = "quorvel::agent";

std::string branch_strategy(const fs::path& repo, const tasks::ParsedTaskFile& task) {
  std::string strategy = task.frontmatter.quorvel.branch_strategy
                             ? *task.frontmatter.quorvel.branch_strategy
                             : config::effective_default_branch_strategy(repo / ".quorvel");
  if (strategy == "new-branch") strategy = "current";
  return strategy;
}

// A worktree that git already has for the task on `feature/<id>`: what a creation left behind
// when the state.json write after it failed. Taking it over keeps every later start from failing
// on a directory that "already exists".
std::optional<worktree::WorktreeInfo> registered_task_worktree(const fs::path& repo, const std::string& task_id,
                                                               const std::string& base) {
  const fs::path expected = worktree::worktree_path_for(repo, task_id);
  std::error_code ec;
  if (!fs::is_directory(expected, ec)) return std::nullopt;
  const fs::path canonical = fs::canonical(expected, ec);
  if (ec) return std::nullopt;
  auto listed = worktree::git(repo, {"worktree", "list", "--porcelain"});
  if (!listed || !listed->success()) return std::nullopt;
  const std::string branch_line = "branch refs/heads/" + worktree::feature_branch_for(task_id);
  std::optional<fs::path> current;
  for (std::string_view rest = listed->out; !rest.empty();) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.starts_with("worktree ")) {
      std::error_code path_ec;
      current = fs::weakly_canonical(fs::path(std::string(line.substr(9))), path_ec);
    } else if (line == branch_line && current == canonical) {
      return worktree::WorktreeInfo{canonical, worktree::feature_branch_for(task_id), base};
    }
  }
  return std::nullopt;
}

// Records a new (or adopted) worktree in the task's history and state.json.
Status record_created_worktree(const fs::path& task_dir, tasks::StateJson& state, const worktree::WorktreeInfo& info) {
  const std::string now = tasks::now_timestamp();
  const std::string path = util::lossy_utf8(info.path.string());
  state.worktree_path = path;
  state.worktree_base_branch = info.base_branch;
  state.updated_at = now;
  state.events.push_back({{"type", "worktree_created"},
                          {"timestamp", now},
                          {"path", path},
                          {"branch", info.branch},
                          {"base_branch", info.base_branch}});
  return tasks::write_state_json(task_dir, state);
}

}  // namespace

Status adopt_moved_task_worktree(const fs::path& repo, const std::string& task_id, const fs::path& task_dir,
                                 tasks::StateJson& state) {
  auto repaired = worktree::repair_moved_worktree(repo, task_id);
  if (!repaired) return fail(repaired.error());
  if (*repaired)
    observability::log::info(kWorktreeLogTarget, "Repaired the links of a task's worktree that came with a moved or copied project",
                             {{"task_id", task_id}});
  if (!state.worktree_path || worktree::recorded_worktree_path(repo, state.worktree_path)) return ok();
  const fs::path recorded = fs::path(*state.worktree_path).lexically_normal();
  if (recorded.filename() != task_id || recorded.parent_path().filename() != std::string(worktree::kWorktreesDirName))
    return ok();
  // Only a checkout whose git is this repository's: a copy's worktree still on the original's
  // records would commit into the original.
  if (!worktree::worktree_links_here(repo, task_id)) return ok();
  const fs::path here = worktree::worktree_path_for(repo, task_id);
  if (!worktree::worktree_fill_finished(repo, here)) return ok();
  state.worktree_path = util::lossy_utf8(here.string());
  state.updated_at = tasks::now_timestamp();
  return tasks::write_state_json(task_dir, state);
}

Result<fs::path> ensure_task_worktree(const fs::path& repo, const std::string& task_id, const fs::path& task_dir,
                                      tasks::StateJson& state, platform::shell::AppHandle* app) {
  auto text = tasks::read_task_md(task_dir);
  if (!text) return fail(text.error());
  auto parsed = tasks::parse_task_file(*text);
  if (!parsed) return fail(parsed.error());
  if (branch_strategy(repo, *parsed) != "worktree") return repo;

  // A project folder moved or copied whole still records its task's worktree at the old place,
  // and git's links and the `.quorvel` link of the worktree that came with it name that place
  // too: the worktree is this project's own again before anything below takes it for stale.
  QV_TRY(adopt_moved_task_worktree(repo, task_id, task_dir, state));

  // A recorded worktree counts only while it is a directory under .quorvel-worktrees/; anything
  // else is cleared as stale, so no agent and no git command ever runs in a directory named by
  // a shared file.
  std::optional<fs::path> worktree = worktree::recorded_worktree_path(repo, state.worktree_path);
  std::error_code ec;
  if (state.worktree_path && (!worktree || !fs::is_directory(*worktree, ec))) {
    const std::string missing = *state.worktree_path;
    const std::string now = tasks::now_timestamp();
    state.worktree_path.reset();
    state.worktree_base_branch.reset();
    state.updated_at = now;
    state.events.push_back({{"type", "worktree_stale_cleared"}, {"timestamp", now}, {"missing_path", missing}});
    if (Status written = tasks::write_state_json(task_dir, state); !written) return fail(written.error());
    worktree.reset();
  }
  // A worktree folder whose `.git` is gone (deleted by hand and made again, or emptied) is no
  // checkout: the agent's git would reach the main checkout above it and commit there. What is
  // in it may be the builder's, so it is left for the builder rather than removed.
  if (worktree && !worktree::own_git_dir(*worktree))
    return fail("The task's worktree folder " + worktree->string() +
                " is no longer a git checkout (its .git is gone): move out anything you want to keep and delete the "
                "folder, then start the stage again");

  if (!state.worktree_path) {
    std::string base = util::trim_copy(state.worktree_base_branch_override.value_or(""));
    if (base.empty()) base = config::effective_base_branch(repo / ".quorvel", repo);
    // A detached checkout names no branch to start from.
    if (base == "HEAD")
      return fail("The repository's HEAD is detached and the project names no base branch: check out a branch, or "
                  "set defaults.base_branch in .quorvel/config.yaml, then start the stage again");
    // A creation that a kill stopped half-way is undone, and a registered worktree is adopted only
    // when its fill finished: one without its files or its `.quorvel` link would commit the
    // deletion of every project file. Both are made again on the kept branch.
    if (Status undone = worktree::undo_interrupted_creation(repo, task_id); !undone) return fail(undone.error());
    std::optional<worktree::WorktreeInfo> info = registered_task_worktree(repo, task_id, base);
    if (info && !worktree::worktree_fill_finished(repo, info->path)) {
      observability::log::warn(kWorktreeLogTarget, "Removing the task's worktree whose fill never finished; it is made again",
                               {{"task_id", task_id}});
      if (Status removed = worktree::remove_unfinished_worktree(repo, task_id); !removed) return fail(removed.error());
      info.reset();
    }
    if (info) {
      observability::log::info(kWorktreeLogTarget, "Adopting the task's existing worktree", {{"task_id", task_id}});
    } else {
      // A worktree directory deleted by hand stays registered with git, which then refuses to
      // add it again: forget registrations whose directories are gone.
      if (!fs::exists(worktree::worktree_path_for(repo, task_id), ec)) {
        if (auto pruned = worktree::git(repo, {"worktree", "prune"}); !pruned || !pruned->success())
          observability::log::warn(kWorktreeLogTarget, "git worktree prune failed", {{"task_id", task_id}});
      }
      const auto assets = config::effective_worktree_assets(repo / ".quorvel").value_or(std::vector<std::string>{});
      auto created = worktree::create_worktree(repo, task_id, base, assets);
      if (!created) return fail(created.error());
      info = std::move(*created);
    }
    if (Status written = record_created_worktree(task_dir, state, *info); !written) return fail(written.error());
  } else if (state.worktree_base_branch) {
    // Sync an existing worktree. A conflict does not stop the start here: the gate judges it.
    const std::string base = *state.worktree_base_branch;
    auto outcome = worktree::sync_worktree_from_base(task_id, base, *worktree);
    if (outcome)
      workflow::record_sync_result(state, task_id, base, *outcome, app);
    else
      workflow::record_sync_invocation_failure(state, task_id, base, outcome.error(), app);
    if (Status written = tasks::write_state_json(task_dir, state); !written) return fail(written.error());
  }

  if (state.stage == "review" || state.stage == "release") {
    auto gate = workflow::sync_gate(repo, task_id, task_dir, state, app);
    if (!gate) {
      const workflow::SyncGateError& refused = gate.error();
      const std::string from_stage = state.stage;
      auto looped =
          workflow::loop_back_core(task_dir, state, tasks::LoopBackActor::user(), refused.loop_back_reason(), refused.message);
      if (!looped) return fail(looped.error());
      const std::string why =
          std::string(kSyncConflictPrefix) + " feature branch cannot auto-merge with " + refused.base_branch;
      // A release whose merge failure was already looped back in this visit: nothing was written,
      // so there is nothing new to announce.
      if (app && *looped == workflow::LoopBackOutcome::Applied)
        (void)app->emit("quorvel:looped-back", workflow::looped_back_payload(task_id, from_stage, tasks::LoopBackActor::user(),
                                                                          why, tasks::now_timestamp()));
      return fail(why + " — launch refused, task routed back to implementer.");
    }
  }
  return worktree::resolve_working_dir(repo, state.worktree_path);
}

}  // namespace quorvel::workflow
