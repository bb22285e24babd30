#include "worktree/squash_merge.hpp"

#include <cstdio>

#include "util/file_text.hpp"
#include "util/utf8.hpp"
#include "worktree/autostash.hpp"
#include "worktree/git.hpp"
#include "worktree/journal.hpp"
#include "worktree/paths.hpp"
#include "worktree/plumbing_merge.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

std::string also_rollback(std::string text, const fs::path& repo, std::string_view base_branch,
                          std::string_view base_commit, std::string_view new_commit) {
  if (Status rolled = rollback_base_ref(repo, base_branch, base_commit, new_commit); !rolled)
    text += "; ALSO failed to roll back the base ref: " + rolled.error();
  return text;
}

bool ref_exists(const fs::path& repo, const std::string& ref) {
  auto out = git(repo, {"rev-parse", "--verify", "--quiet", ref});
  return out && out->success();
}

// The line of the squash message that names this task's branch and its base.
std::string squash_marker(std::string_view task_id, std::string_view base_branch) {
  return "Squashed merge of " + feature_branch_for(task_id) + " into " + std::string(base_branch) + ".";
}

// A branch deleted by hand while its worktree still exists: made again at the commit the
// worktree's HEAD last held, from git's own record of it.
bool recreate_feature_branch(const fs::path& repo, std::string_view task_id) {
  auto checked = checked_worktree_path(repo, task_id);
  if (!checked) return false;
  const fs::path wt = *checked;
  std::error_code ec;
  if (!fs::is_directory(wt, ec)) return false;
  // git will not read a reflog through a HEAD whose branch is gone, so its last line is read here:
  // "<old> <new> <who> <when>\t<what>".
  auto git_dir = run_git_capture(wt, {"rev-parse", "--absolute-git-dir"}, "git rev-parse --absolute-git-dir");
  if (!git_dir) return false;
  auto log = util::read_text_file(fs::path(*git_dir) / "logs/HEAD");
  if (!log) return false;
  const auto lines = text_lines(*log);
  if (lines.empty()) return false;
  const std::string_view entry = lines.back();
  const std::size_t first = entry.find(' ');
  if (first == std::string_view::npos) return false;
  const std::string last(entry.substr(first + 1, entry.find(' ', first + 1) - first - 1));
  if (last.empty() || last.find_first_not_of('0') == std::string::npos) return false;
  auto made = git(repo, {"branch", "--end-of-options", feature_branch_for(task_id), last});
  if (!made || !made->success()) return false;
  std::fprintf(stderr, "[quorvel] merge_worktree: recreated %s at %s from its worktree's history\n",
               feature_branch_for(task_id).c_str(), last.c_str());
  return true;
}

}  // namespace

std::optional<fs::path> other_checkout_on(const fs::path& repo, const std::string& branch) {
  auto listed = git(repo, {"worktree", "list", "--porcelain", "-z"});
  if (!listed || !listed->success()) return std::nullopt;
  std::optional<fs::path> path;
  bool on_branch = false;
  bool prunable = false;
  for (std::string_view field : nul_fields(listed->out)) {
    if (field.empty()) {  // the end of one worktree's entry
      if (path && on_branch && !prunable) return path;
      path.reset();
      on_branch = prunable = false;
    } else if (field.starts_with("worktree ")) {
      path = fs::path(std::string(field.substr(9)));
    } else if (field == "branch refs/heads/" + branch) {
      on_branch = true;
    } else if (field.starts_with("prunable")) {
      prunable = true;
    }
  }
  if (path && on_branch && !prunable) return path;
  return std::nullopt;
}

std::optional<std::string> landed_squash(const fs::path& repo, std::string_view task_id, std::string_view base_branch) {
  auto found = run_git_capture(repo, {"log", "-1", "--format=%H", "-F", "--grep=" + squash_marker(task_id, base_branch),
                                      "refs/heads/" + std::string(base_branch), "--"},
                               "git log");
  if (!found || found->empty()) return std::nullopt;
  return *found;
}

std::optional<std::string> read_task_title(const fs::path& repo, std::string_view task_id) {
  auto text = util::read_text_file(repo / ".quorvel/tasks" / std::string(task_id) / "task.md");
  if (!text) return std::nullopt;
  for (std::string_view line : text_lines(*text)) {
    if (!line.starts_with("# ")) continue;
    std::string title = util::trim_copy(line.substr(2));
    if (title.empty()) return std::nullopt;
    return title;
  }
  return std::nullopt;
}

std::string build_squash_commit_message(std::string_view task_id, const std::optional<std::string>& title,
                                        std::string_view base_branch) {
  const std::string trimmed = title ? util::trim_copy(*title) : std::string();
  const std::string subject = trimmed.empty() ? "Complete task " + std::string(task_id)
                                              : trimmed + " (" + std::string(task_id) + ")";
  return subject + "\n\nSquashed merge of " + feature_branch_for(task_id) + " into " + std::string(base_branch) +
         ". All intermediate commits made on the feature branch are collapsed into this single commit.";
}

Status rollback_base_ref(const fs::path& repo, std::string_view base_branch, std::string_view base_commit,
                         std::string_view new_commit) {
  auto rolled = git(repo, {"update-ref", "refs/heads/" + std::string(base_branch), std::string(base_commit),
                           std::string(new_commit)});
  if (!rolled) return fail("Failed to invoke git update-ref (rollback): " + rolled.error());
  if (!rolled->success())
    return fail("rollback of refs/heads/" + std::string(base_branch) + " to " + std::string(base_commit) +
                " failed (ref moved underneath us?): " + git_failure(*rolled));
  return ok();
}

Status verify_post_merge_invariant(const fs::path& repo, std::string_view base_branch, std::string_view base_commit,
                                   std::string_view new_commit) {
  // A submodule's checkout is the builder's: neither the stash nor read-tree moves it, so one the
  // builder moved on, or whose recorded commit the task changed, differs from HEAD as it did before.
  auto diff = git(repo, outside_state_dir({"diff", "--quiet", "--ignore-submodules=all", "HEAD"}));
  if (!diff) return fail("Failed to invoke git diff --quiet HEAD: " + diff.error());
  if (diff->success()) return ok();
  std::string text;
  if (diff->exited_with(1)) {
    text = "post-merge invariant failed: main checkout does not match merge commit " + std::string(new_commit) +
           " (non-.quorvel/* paths differ from HEAD after read-tree)";
  } else {
    const std::string code = diff->term_signal == 0 ? "Some(" + std::to_string(diff->exit_code) + ")" : "None";
    text = "post-merge invariant check errored (git diff --quiet HEAD exit " + code + "): " + git_failure(*diff);
  }
  return fail(also_rollback(std::move(text), repo, base_branch, base_commit, new_commit));
}

Result<SquashMergeOutcome> merge_worktree(const fs::path& repo, std::string_view task_id,
                                          std::string_view base_branch, OperationJournal* journal) {
  using Kind = SquashMergeOutcome::Kind;
  if (!is_valid_worktree_id(task_id)) return fail("Invalid worktree id: " + std::string(task_id));
  const std::string base(base_branch);
  const std::string feature = feature_branch_for(task_id);
  if (Status checked = check_branch_name(repo, base); !checked) return fail(checked.error());
  if (Status checked = check_branch_name(repo, feature); !checked) return fail(checked.error());
  if (!ref_exists(repo, "refs/heads/" + base))
    return fail("The base branch " + base + " no longer exists: choose the task's base branch again");

  if (!ref_exists(repo, "refs/heads/" + feature) && !recreate_feature_branch(repo, task_id)) {
    // Gone after an earlier completion moved the base: that squash is this completion's merge.
    if (auto landed = landed_squash(repo, task_id, base)) return SquashMergeOutcome{Kind::Merged, {}, *landed, true};
    return fail("The task branch " + feature + " no longer exists and " + base +
                " holds no squash merge of it: loop the task back to implementation to redo its work");
  }

  auto counted = git(repo, {"rev-list", "--count", "--end-of-options", base + ".." + feature});
  if (!counted) return fail("Failed to invoke git rev-list: " + counted.error());
  if (!counted->success()) return fail("git rev-list failed: " + git_failure(*counted));
  if (parse_u32(git_text(counted->out)).value_or(0) == 0) return SquashMergeOutcome{Kind::NothingToMerge, {}, {}};

  // The lock is held from the read of the base to its update: a background sync that committed in
  // between would make the compare-and-swap below fail, and the completion with it.
  OptionalSyncLock lock = acquire_sync_lock_or_warn(repo, "merge_worktree");
  auto base_commit = run_git_capture(repo, {"rev-parse", base}, "git rev-parse");
  if (!base_commit) return fail(base_commit.error());
  auto feature_commit = run_git_capture(repo, {"rev-parse", feature}, "git rev-parse");
  if (!feature_commit) return fail(feature_commit.error());

  MergeTreeOutcome merged = run_merge_tree(repo, *base_commit, *feature_commit);
  std::string tree;
  switch (merged.kind) {
    case MergeTreeOutcome::Kind::ToolingError:
      return SquashMergeOutcome{Kind::Conflict, merged.message, {}};
    case MergeTreeOutcome::Kind::Conflicted:
      if (!conflicts_confined_to_quorvel(merged.paths))
        return SquashMergeOutcome{Kind::Conflict, format_merge_tree_conflict_message(merged.stderr_text, merged.paths),
                                  {}};
      if (!merged.tree) return fail("git merge-tree produced no tree: " + util::trim_copy(merged.stderr_text));
      tree = *merged.tree;
      break;
    case MergeTreeOutcome::Kind::Clean:
      tree = *merged.tree;
      break;
  }
  auto patched = patch_quorvel_subtree_to_head(repo, tree, *base_commit);
  if (!patched) return fail(patched.error());

  // This task's own squash already on the base (an earlier completion moved the base and was
  // stopped before recording it): merging again would change nothing, so that commit is the merge.
  if (auto tip_tree = run_git_capture(repo, {"rev-parse", *base_commit + "^{tree}"}, "git rev-parse");
      tip_tree && *tip_tree == *patched) {
    if (auto landed = landed_squash(repo, task_id, base)) return SquashMergeOutcome{Kind::Merged, {}, *landed, true};
  }

  const std::string message = build_squash_commit_message(task_id, read_task_title(repo, task_id), base);
  auto new_commit = git_commit_tree(repo, *patched, {*base_commit}, message);
  if (!new_commit) return fail(new_commit.error());

  // Only now, with the commit made, does anything outside the object database change.
  auto checked_out = run_git_capture(repo, {"symbolic-ref", "--short", "-q", "HEAD"}, "git symbolic-ref HEAD");
  const bool on_base = checked_out && *checked_out == base;
  // Moving a base branch that another checkout has out would leave that checkout's index and
  // files at the old commit: it would show the task's changes undone, for its next commit to
  // record. Nothing has changed yet but unreferenced objects.
  if (!on_base) {
    if (auto elsewhere = other_checkout_on(repo, base))
      return fail("The base branch " + base + " is checked out in another worktree, " + elsewhere->string() +
                  ": switch that worktree to another branch, or check out " + base +
                  " in the project, then complete the task again");
  }

  // From here a kill leaves the base, the checkout or the stash half-way: the journal tells the
  // next run where the base was and where it was going.
  if (journal) {
    journal->record().base_branch = base;
    journal->record().old_head = *base_commit;
    journal->record().new_head = *new_commit;
    if (Status saved = journal->step("squash-merge"); !saved) return fail(saved.error());
  }

  AutostashState stash;
  if (on_base) {
    auto stashed = autostash_non_quorvel(repo, task_id);
    if (!stashed) return fail(stashed.error());
    stash = *stashed;
  }

  // Compare-and-swap: a base branch that moved since the merge was computed is not overwritten.
  auto moved = git(repo, {"update-ref", "refs/heads/" + base, *new_commit, *base_commit});
  if (!moved) {
    stash.restore_best_effort(repo);
    return fail("Failed to invoke git update-ref: " + moved.error());
  }
  if (!moved->success()) {
    stash.restore_best_effort(repo);
    return fail("git update-ref refs/heads/" + base + " failed: " + git_failure(*moved));
  }
  if (!on_base) return SquashMergeOutcome{Kind::Merged, {}, *new_commit};

  auto refreshed = git(repo, {"read-tree", "-m", "-u", *base_commit, *new_commit});
  if (!refreshed || !refreshed->success()) {
    stash.restore_best_effort(repo);
    std::string text = refreshed ? "git read-tree -m -u " + *base_commit + " " + *new_commit +
                                       " failed: " + git_failure(*refreshed)
                                 : "Failed to invoke git read-tree -m -u: " + refreshed.error();
    return fail(also_rollback(std::move(text), repo, base, *base_commit, *new_commit));
  }
  if (Status verified = verify_post_merge_invariant(repo, base, *base_commit, *new_commit); !verified) {
    stash.restore_best_effort(repo);
    return fail(verified.error());
  }
  if (Status restored = stash.restore(repo); !restored) return fail(restored.error());
  return SquashMergeOutcome{Kind::Merged, {}, *new_commit};
}

}  // namespace quorvel::worktree
