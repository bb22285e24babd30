/*
 * Asks git which branch a checkout has out, and reads the state git keeps in the checkout's git
 * directory to refuse work while an operation is stopped there. Both the check of the main
 * repository and that of a task's worktree first rule out stopped operations and conflicts, then
 * look at what HEAD names. The order matters because a rebase detaches HEAD: asked the other way
 * round, a stopped rebase would be reported as a mere detached HEAD. Nothing is cached or changed,
 * so an answer holds for the moment it was asked.
 */
#include "worktree/current_branch.hpp"

#include <system_error>

#include "util/file_text.hpp"
#include "util/redact.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

// Git's messages can quote a remote's URL with a password in it, so the text is redacted before it
// enters an error.
std::string error_text(const platform::ProcessOutput& out) { return util::redact_credentials(git_failure(out)); }

// The checkout's own git folder, where git keeps the state of an operation it stopped in.
Result<fs::path> git_folder(const fs::path& repo) {
  // Asked of git rather than built as `.git` below the checkout: in a linked worktree `.git` is a
  // file, and the markers lie in that worktree's own git directory.
  auto dir = git(repo, {"rev-parse", "--absolute-git-dir"});
  if (!dir) return fail("failed to spawn git rev-parse: " + dir.error());
  if (!dir->success()) return fail("git rev-parse failed: " + error_text(*dir));
  return fs::path(util::trim_copy(util::lossy_utf8(dir->out)));
}

}  // namespace

Result<std::string> get_current_branch(const std::filesystem::path& repo) {
  // On a detached HEAD this succeeds and prints the literal "HEAD", so callers must not take that
  // answer for a branch name. On a branch without commits it fails.
  auto out = git(repo, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!out) return fail("Failed to run git rev-parse: " + out.error());
  if (!out->success())
    return fail("git rev-parse --abbrev-ref HEAD failed: " + util::trim_copy(util::lossy_utf8(out->err)));
  std::string branch = util::trim_copy(util::lossy_utf8(out->out));
  if (branch.empty()) return fail("git returned an empty branch name");
  return branch;
}

Status branch_not_rebasing(const fs::path& repo, const std::string& branch) {
  QV_TRY_ASSIGN(const fs::path git_dir, git_folder(repo));
  // Git's two rebase backends keep their state in different folders. HEAD is detached during a
  // rebase, so the branch is known from `head-name`, which holds for example "refs/heads/main" and
  // a line feed, hence the trim. A folder without a readable `head-name` is passed over.
  for (const char* folder : {"rebase-merge", "rebase-apply"}) {
    auto head_name = util::read_text_file(git_dir / folder / "head-name");
    if (head_name && util::trim_copy(*head_name) == "refs/heads/" + branch)
      return fail("a rebase of " + branch + " is in progress in " + repo.string() +
                  ": finish it with git rebase --continue or abandon it with git rebase --abort");
  }
  return ok();
}

namespace {

// No operation of git's stopped half-way in the checkout, and no path it still counts as
// conflicted.
Status no_operation_stopped(const fs::path& repo) {
  const std::string where = repo.string();
  QV_TRY_ASSIGN(const fs::path git_dir, git_folder(repo));

  struct Operation {
    const char* marker;
    const char* text;
  };
  // The first match is the one reported, so the rebase folders come first: a rebase stopped on a
  // conflict can leave MERGE_HEAD or CHERRY_PICK_HEAD too, and advice to end a merge or
  // cherry-pick would then mislead.
  static constexpr Operation kOperations[] = {
      {"rebase-merge", "a rebase is in progress in {}: finish it with git rebase --continue or abandon it with git rebase --abort"},
      {"rebase-apply", "a rebase is in progress in {}: finish it with git rebase --continue or abandon it with git rebase --abort"},
      {"MERGE_HEAD", "a merge is in progress in {}: finish it with git commit or abandon it with git merge --abort"},
      {"CHERRY_PICK_HEAD", "a cherry-pick is in progress in {}: finish it with git cherry-pick --continue or abandon it with git cherry-pick --abort"},
      {"REVERT_HEAD", "a revert is in progress in {}: finish it with git revert --continue or abandon it with git revert --abort"},
      {"BISECT_LOG", "a bisect is in progress in {}: finish it with git bisect reset"},
  };
  // `text` must contain "{}": without it `find` gives npos and `replace` throws.
  auto named = [&](std::string_view text) {
    std::string out(text);
    out.replace(out.find("{}"), 2, where);
    return out;
  };
  std::error_code ec;
  // Just a definite "not found" passes. A marker that cannot be examined has another type and
  // refuses as well.
  for (const Operation& op : kOperations)
    if (fs::symlink_status(git_dir / op.marker, ec).type() != fs::file_type::not_found) return fail(named(op.text));

  // Conflicts can be left without any of those (a stash that did not apply cleanly).
  auto unmerged = git(repo, {"ls-files", "--unmerged", "-z"});
  if (!unmerged) return fail("failed to spawn git ls-files: " + unmerged.error());
  if (!unmerged->success()) return fail("git ls-files failed: " + error_text(*unmerged));
  if (!unmerged->out.empty())
    return fail(named("{} has unresolved conflicts: resolve them and mark them with git add, or undo them"));
  return ok();
}

}  // namespace

Status repository_settled(const fs::path& repo) {
  QV_TRY(no_operation_stopped(repo));
  // A commit on a detached HEAD belongs to no branch: the next checkout of one leaves it behind,
  // and the records it holds give way to that branch's older ones.
  auto head = git(repo, {"symbolic-ref", "-q", "HEAD"});
  if (!head) return fail("failed to spawn git symbolic-ref: " + head.error());
  // With `-q`, status 1 and no message means that HEAD is not a symbolic ref; other failures are
  // git's own and are reported below. A branch without commits passes, since its name is enough
  // here.
  if (head->exited_with(1))
    return fail("HEAD is detached in " + repo.string() + ": check out a branch to have the records committed on it");
  if (!head->success()) return fail("git symbolic-ref failed: " + error_text(*head));
  return ok();
}

Result<std::string> checked_out_ref(const std::filesystem::path& checkout) {
  auto head = git(checkout, {"symbolic-ref", "-q", "HEAD"});
  if (!head) return fail("Failed to invoke git symbolic-ref: " + head.error());
  if (!head->success() && !head->exited_with(1)) return fail("git symbolic-ref HEAD failed: " + git_failure(*head));
  // Empty stands for a detached HEAD, which is an answer here and not an error; the caller decides
  // whether it is acceptable.
  return head->success() ? git_text(head->out) : std::string();
}

Status on_task_branch(const fs::path& worktree, std::string_view task_id, std::string_view purpose,
                      std::string_view retry) {
  // Its own words for a detached HEAD below, rather than the records' ones.
  QV_TRY(no_operation_stopped(worktree));
  const std::string branch = feature_branch_for(task_id);
  QV_TRY_ASSIGN(const std::string ref, checked_out_ref(worktree));
  if (ref == "refs/heads/" + branch) return ok();
  // 11 is the length of "refs/heads/", so "refs/heads/main" reads "main checked out"; a ref
  // outside that namespace is shown whole.
  const std::string held =
      ref.empty() ? "a detached HEAD" : (ref.starts_with("refs/heads/") ? ref.substr(11) : ref) + " checked out";
  return fail("The task's worktree " + worktree.string() + " has " + held + ", not the task branch " + branch + " " +
              std::string(purpose) + ": check out " + branch + " there, with any work to keep, then " +
              std::string(retry));
}

}  // namespace quorvel::worktree
