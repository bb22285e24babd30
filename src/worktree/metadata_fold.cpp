#include "worktree/metadata_fold.hpp"

#include "worktree/git.hpp"
#include "worktree/journal.hpp"
#include "worktree/paths.hpp"
#include "worktree/plumbing_merge.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

// The newest "worktree_merged" or "pull_request_opened" event, when it is a merge that made a
// squash commit.
const nlohmann::json* squash_merge_event(const std::vector<nlohmann::json>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (!it->is_object()) continue;
    auto type = it->find("type");
    if (type == it->end() || !type->is_string()) continue;
    const auto& text = type->get_ref<const std::string&>();
    if (text == "pull_request_opened") return nullptr;
    if (text != "worktree_merged") continue;
    auto note = it->find("note");
    if (note != it->end() && note->is_string() && note->get_ref<const std::string&>() == "nothing_to_merge")
      return nullptr;
    return &*it;
  }
  return nullptr;
}

std::optional<std::string> string_key(const nlohmann::json* event, const char* key) {
  if (!event) return std::nullopt;
  auto value = event->find(key);
  if (value == event->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::optional<std::string> squash_base_branch_for_fold(const std::vector<nlohmann::json>& events) {
  return string_key(squash_merge_event(events), "base_branch");
}

std::optional<std::string> squash_commit_for_fold(const std::vector<nlohmann::json>& events) {
  return string_key(squash_merge_event(events), "commit");
}

Status fold_task_metadata_into_commit(const fs::path& repo, std::string_view task_id, std::string_view branch,
                                      std::string_view squash_commit, OperationJournal* journal) {
  if (!is_valid_worktree_id(task_id)) return fail("Invalid worktree id: " + std::string(task_id));
  const std::string name(branch);
  if (Status checked = check_branch_name(repo, name); !checked) return fail(checked.error());

  auto commit = run_git_capture(repo, {"rev-parse", name}, "git rev-parse");
  if (!commit) return fail(commit.error());
  // Only this completion's own squash commit is rewritten, and only while nobody can have it:
  // a commit someone else made meanwhile, or one already pushed, stays as it is.
  if (*commit != squash_commit)
    return fail("the tip of " + name + " is " + *commit + ", not the squash commit " + std::string(squash_commit));
  const std::string tracking = "refs/remotes/origin/" + name;
  if (auto known = git(repo, {"rev-parse", "--verify", "--quiet", tracking}); known && known->success()) {
    auto pushed = git(repo, {"merge-base", "--is-ancestor", *commit, tracking});
    if (pushed && pushed->success()) return fail("the squash commit " + *commit + " is already on origin/" + name);
  }

  auto parent = run_git_capture(repo, {"rev-parse", *commit + "^"}, "git rev-parse");
  if (!parent) return fail(parent.error());
  auto old_tree = run_git_capture(repo, {"rev-parse", *commit + "^{tree}"}, "git rev-parse");
  if (!old_tree) return fail(old_tree.error());
  auto message = run_git_capture(repo, {"log", "-1", "--format=%B", *commit}, "git log -1 --format=%B");
  if (!message) return fail(message.error());

  const std::string subtree = ".quorvel/tasks/" + std::string(task_id);
  auto tree = build_tree_with_task_subtree(repo, kFoldMetadataIndex, *commit, subtree,
                                           SubtreeFill{SubtreeFill::Kind::WorkingTree, {}});
  if (!tree) return fail(tree.error());
  if (*tree == *old_tree) return ok();
  auto folded = git_commit_tree(repo, *tree, {*parent}, *message);
  if (!folded) return fail(folded.error());

  OptionalSyncLock lock = acquire_sync_lock_or_warn(repo, "fold_task_metadata_into_commit");
  // A kill between the branch's move and the index refresh below leaves the checkout's index on
  // the replaced commit for the task's files: the journal lets the next run refresh it.
  if (journal) {
    journal->record().notes["folded"] = *folded;
    if (Status saved = journal->step("fold"); !saved) return fail(saved.error());
  }
  auto checked_out = run_git_capture(repo, {"symbolic-ref", "--short", "-q", "HEAD"}, "git symbolic-ref HEAD");
  const std::string ref = "refs/heads/" + name;
  auto moved = git(repo, {"update-ref", ref, *folded, *commit});
  if (!moved) return fail("Failed to invoke git update-ref: " + moved.error());
  if (!moved->success()) return fail("git update-ref " + ref + " failed: " + git_failure(*moved));
  if (!checked_out || *checked_out != name) return ok();

  // Only the task's own entries of the checkout's index follow the rewritten commit: whatever
  // else the builder has staged stays staged.
  auto refreshed = git(repo, {"reset", "-q", *folded, "--", subtree});
  if (!refreshed || !refreshed->success()) {
    (void)git(repo, {"update-ref", ref, *commit, *folded});
    if (!refreshed) return fail("Failed to invoke git reset: " + refreshed.error());
    return fail("git reset " + *folded + " -- " + subtree + " failed: " + git_failure(*refreshed));
  }
  return ok();
}

}  // namespace quorvel::worktree
