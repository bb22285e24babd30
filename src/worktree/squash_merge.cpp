#include "worktree/squash_merge.hpp"

#include <cstdio>

#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"
#include "worktree/plumbing_merge.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kOutsideStateDir = {"--", ".", ":(exclude).quorvel"};

std::vector<std::string> with_outside_state_dir(std::vector<std::string> args) {
  args.insert(args.end(), kOutsideStateDir.begin(), kOutsideStateDir.end());
  return args;
}

// Whether tracked paths outside `.quorvel/` differ from HEAD in the index or the working tree.
// Asked first because `git stash push` and `git checkout` refuse a pathspec that matches no path
// in the index ("did not match any file(s) known to git"), which is the normal state of a
// repository that tracks nothing outside `.quorvel/`: there nothing is to be stashed or reset.
// Unknown (git failed) counts as changed, so the command itself runs and reports.
bool changed_outside_state_dir(const fs::path& repo) {
  auto status = git(repo, with_outside_state_dir({"status", "--porcelain", "-z", "--untracked-files=no"}));
  return !status || !status->success() || !status->out.empty();
}

std::string also_rollback(std::string text, const fs::path& repo, std::string_view base_branch,
                          std::string_view base_commit, std::string_view new_commit) {
  if (Status rolled = rollback_base_ref(repo, base_branch, base_commit, new_commit); !rolled)
    text += "; ALSO failed to roll back the base ref: " + rolled.error();
  return text;
}

}  // namespace

std::optional<std::string> read_task_title(const fs::path& repo, std::string_view task_id) {
  auto text = util::read_text_inside_project(repo / ".quorvel/tasks" / std::string(task_id) / "task.md");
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

std::optional<std::string> current_stash_sha(const fs::path& repo) {
  auto out = git(repo, {"rev-parse", "--verify", "--quiet", "refs/stash"});
  if (!out || !out->success()) return std::nullopt;
  std::string sha = git_text(out->out);
  if (sha.empty()) return std::nullopt;
  return sha;
}

Result<AutostashState> autostash_non_quorvel(const fs::path& repo) {
  if (!changed_outside_state_dir(repo)) return AutostashState{false};
  const auto before = current_stash_sha(repo);
  auto pushed = git(repo, with_outside_state_dir({"stash", "push", "--quiet"}));
  if (!pushed) return fail("Failed to invoke git stash push: " + pushed.error());
  if (!pushed->success()) return fail("git stash push (autostash) failed: " + git_failure(*pushed));
  const auto after = current_stash_sha(repo);
  return AutostashState{after.has_value() && after != before};
}

Status AutostashState::restore(const fs::path& repo) const {
  if (!stashed) return ok();
  auto popped = git(repo, {"stash", "pop", "--quiet"});
  if (!popped) return fail("Failed to invoke git stash pop: " + popped.error());
  if (popped->success()) return ok();
  const std::string why = git_failure(*popped);
  // Whatever the failed pop left behind goes; the entry itself stays in the stash.
  if (changed_outside_state_dir(repo)) (void)git(repo, with_outside_state_dir({"checkout", "--force", "HEAD"}));
  return fail(
      "merge applied but a transient local change to the main checkout could not be re-applied cleanly; it is "
      "preserved in `git stash` (stash@{0}) for manual recovery: " +
      why);
}

void AutostashState::restore_best_effort(const fs::path& repo) const {
  if (Status restored = restore(repo); !restored)
    std::fprintf(stderr, "[quorvel] merge_worktree: failed to restore autostash after a merge failure: %s\n",
                 restored.error().c_str());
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
  auto diff = git(repo, with_outside_state_dir({"diff", "--quiet", "HEAD"}));
  if (!diff) return fail("Failed to invoke git diff --quiet HEAD: " + diff.error());
  if (diff->success()) return ok();
  std::string text;
  if (diff->term_signal == 0 && !diff->timed_out && diff->exit_code == 1) {
    text = "post-merge invariant failed: main checkout does not match merge commit " + std::string(new_commit) +
           " (non-.quorvel/* paths differ from HEAD after read-tree)";
  } else {
    const std::string code = diff->term_signal == 0 ? "Some(" + std::to_string(diff->exit_code) + ")" : "None";
    text = "post-merge invariant check errored (git diff --quiet HEAD exit " + code + "): " + git_failure(*diff);
  }
  return fail(also_rollback(std::move(text), repo, base_branch, base_commit, new_commit));
}

Result<SquashMergeOutcome> merge_worktree(const fs::path& repo, std::string_view task_id,
                                          std::string_view base_branch) {
  using Kind = SquashMergeOutcome::Kind;
  if (!is_valid_worktree_id(task_id)) return fail("Invalid worktree id: " + std::string(task_id));
  const std::string base(base_branch);
  const std::string feature = feature_branch_for(task_id);
  if (Status checked = check_branch_name(repo, base); !checked) return fail(checked.error());
  if (Status checked = check_branch_name(repo, feature); !checked) return fail(checked.error());

  auto counted = git(repo, {"rev-list", "--count", "--end-of-options", base + ".." + feature});
  if (!counted) return fail("Failed to invoke git rev-list: " + counted.error());
  if (!counted->success()) return fail("git rev-list failed: " + git_failure(*counted));
  if (parse_u32(git_text(counted->out)).value_or(0) == 0) return SquashMergeOutcome{Kind::NothingToMerge, {}, {}};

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
  const std::string message = build_squash_commit_message(task_id, read_task_title(repo, task_id), base);
  auto new_commit = git_commit_tree(repo, *patched, {*base_commit}, message);
  if (!new_commit) return fail(new_commit.error());

  // Only now, with the commit made, does anything outside the object database change.
  OptionalSyncLock lock = acquire_sync_lock_or_warn(repo, "merge_worktree");
  auto checked_out = run_git_capture(repo, {"symbolic-ref", "--short", "-q", "HEAD"}, "git symbolic-ref HEAD");
  const bool on_base = checked_out && *checked_out == base;

  AutostashState stash;
  if (on_base) {
    auto stashed = autostash_non_quorvel(repo);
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
