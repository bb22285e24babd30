/*
 * Merges a base commit into a worktree's HEAD while keeping HEAD's own `.quorvel`, building git
 * objects first and moving HEAD and the checkout last. `run_merge_tree` yields a merged tree,
 * `build_tree_with_task_subtree` swaps one subtree in a temporary index, and `git_commit_tree`
 * wraps the result in a commit that no ref names yet. `run_plumbing_merge_with_quorvel_isolation`
 * runs these in order, checks for untracked files in the way, then moves HEAD and calls
 * `refresh_worktree_to_head`. Until that move, a failure leaves the branch, the index and the
 * files as they were.
 */
#include "worktree/plumbing_merge.hpp"

#include <algorithm>
#include <system_error>

#include "util/utf8.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git.hpp"
#include "worktree/sync_from_base.hpp"
#include "worktree/temp_index.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

// Only the haystack is lowered, so the needle must already be lower case. Bytes outside A-Z pass
// unchanged, whatever the locale.
bool contains_ascii_ci(std::string_view haystack, std::string_view lower_needle) {
  std::string lowered(haystack);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered.find(lower_needle) != std::string::npos;
}

// A conflicted-file record: "<mode> <object> <stage>\t<path>". The path as git names it, bytes
// that are not UTF-8 included: a conflict on such a file is as real as any other.
std::optional<std::string_view> conflict_record_path(std::string_view field) {
  // The first tab ends the head, so a path that itself holds tabs stays whole: "100644 abc 2", a
  // tab, then "src/a.txt" gives "src/a.txt". The result is a view into `field` and lives no longer
  // than its text.
  const std::size_t tab = field.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view head = field.substr(0, tab);
  std::size_t first = head.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = head.find(' ', first + 1);
  if (second == std::string_view::npos || head.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
  std::string_view stage = head.substr(second + 1);
  if (stage.size() != 1 || stage[0] < '0' || stage[0] > '9') return std::nullopt;
  return field.substr(tab + 1);
}

// Paths that `to` adds over `from` and that something on disk already occupies (the path itself,
// or a leading component that is not a directory), joined by blanks.
Result<std::string> untracked_files_in_the_way(const fs::path& worktree, std::string_view from, std::string_view to) {
  // With `--no-renames` the new name of a renamed file counts as added, so it is checked too. `-z`
  // keeps unusual names unquoted, ready to be used as paths on disk.
  auto added = git(worktree, {"diff-tree", "-r", "-z", "--name-only", "--no-renames", "--diff-filter=A",
                              std::string(from), std::string(to), "--", ".", ":(exclude).quorvel"});
  if (!added) return fail("Failed to invoke git diff-tree: " + added.error());
  if (!added->success()) return fail("git diff-tree failed: " + git_failure(*added));
  std::string blocking;
  for (auto field : nul_fields(added->out)) {
    if (field.empty()) continue;
    const fs::path rel{std::string(field)};
    bool occupied = false;
    fs::path at = worktree;
    std::error_code ec;
    for (auto part = rel.begin(); part != rel.end() && !occupied; ++part) {
      at /= *part;
      const auto type = fs::symlink_status(at, ec).type();
      if (type == fs::file_type::not_found || type == fs::file_type::none) break;
      // For "a/b.txt", a directory at `a` lets the walk go on, while a file or a link there blocks
      // it. At the last part anything present blocks, even a directory. The status is taken
      // without following links, so a link to a directory counts as occupied.
      occupied = std::next(part) == rel.end() || type != fs::file_type::directory;
    }
    if (!occupied) continue;
    if (!blocking.empty()) blocking += ' ';
    blocking += util::lossy_utf8(field);
  }
  return blocking;
}

}  // namespace

std::string merge_tree_tooling_message() {
  return "quorvel needs git 2.38 or newer to merge changes between branches, but the installed git could not run "
         "`git merge-tree --write-tree`. Update git with your package manager (for example `sudo apt install git` on "
         "Debian and Ubuntu, `sudo dnf install git` on Fedora) and try again.";
}

// Works on commits alone and touches neither index nor files. Whatever cannot be read as a clean
// merge or a conflict, including git failing to start or printing no tree, comes back as the
// prepared `tooling` outcome.
MergeTreeOutcome run_merge_tree(const fs::path& dir, std::string_view ours, std::string_view theirs) {
  MergeTreeOutcome tooling{.message = merge_tree_tooling_message()};
  auto out = git(dir, {"merge-tree", "--write-tree", "-z", std::string(ours), std::string(theirs)});
  if (!out) return tooling;
  if (out->success()) {
    std::string_view stdout_text = out->out;
    std::string_view first = stdout_text.substr(0, stdout_text.find('\0'));
    if (!util::is_valid_utf8(first)) return tooling;
    std::string tree = util::trim_copy(first);
    if (tree.empty()) return tooling;
    return {.kind = MergeTreeOutcome::Kind::Clean, .tree = std::move(tree)};
  }
  // Exit 1 is a conflict unless git is too old to know the options (it then prints its usage).
  const bool conflict = out->exited_with(1) && !contains_ascii_ci(out->err, "usage: git merge-tree") &&
                        !contains_ascii_ci(out->err, "unknown option") && !contains_ascii_ci(out->err, "unknown switch");
  if (!conflict) return tooling;

  MergeTreeOutcome result{.kind = MergeTreeOutcome::Kind::Conflicted, .stderr_text = util::lossy_utf8(out->err)};
  const auto fields = nul_fields(out->out);
  if (!fields.empty() && util::is_valid_utf8(fields[0])) {
    std::string tree = util::trim_copy(fields[0]);
    // The tree is kept even for a conflict, because the caller can still use it when only
    // `.quorvel` paths clash.
    if (!tree.empty()) result.tree = std::move(tree);
  }
  // Field 0 is the tree; the records follow up to an empty field, after which come git's messages,
  // which must not be parsed as paths.
  for (std::size_t i = 1; i < fields.size() && !fields[i].empty(); ++i) {
    auto path = conflict_record_path(fields[i]);
    if (!path) continue;
    // Git prints one record per stage, so a file with stages 1, 2 and 3 appears three times but is
    // listed once, in order of first appearance.
    if (std::find(result.paths.begin(), result.paths.end(), *path) == result.paths.end())
      result.paths.emplace_back(*path);
  }
  return result;
}

// Paths are raw bytes and become valid UTF-8 only here, for display. With blank stderr the text
// starts directly at the heading, and the last trim drops the line end after the final path.
std::string format_merge_tree_conflict_message(std::string_view stderr_text, const std::vector<std::string>& paths) {
  std::string text = util::trim_copy(stderr_text);
  if (!paths.empty()) {
    if (!text.empty()) text += '\n';
    text += "Conflicted paths:\n";
    for (const auto& p : paths) text += "  " + util::lossy_utf8(p) + "\n";
  }
  return util::trim_copy(text);
}

bool conflicts_confined_to_quorvel(const std::vector<std::string>& paths) {
  // The empty check matters: `all_of` is true for an empty list, so a conflict whose paths could
  // not be read would otherwise pass as confined. The slash in the prefix keeps out names such as
  // ".quorvel-worktrees/x".
  return !paths.empty() &&
         std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with(".quorvel/"); });
}

// Each git call gets the temporary index through `index->options()`, so the worktree's real index
// stays unchanged. The order is fixed: load `base`, drop the entries under `subtree`, fill it from
// the chosen source, write the tree.
Result<std::string> build_tree_with_task_subtree(const fs::path& dir, std::string_view index_name,
                                                 std::string_view base, std::string_view subtree,
                                                 const SubtreeFill& fill) {
  auto index = TempIndex::take(dir, index_name);
  if (!index) return fail(index.error());

  auto read = git(dir, {"read-tree", std::string(base)}, index->options());
  if (!read)
    return fail(std::string(index_name == kFoldMetadataIndex ? "Failed to invoke git read-tree on base commit: "
                                                             : "Failed to invoke git read-tree on merged tree: ") +
                read.error());
  if (!read->success()) {
    index->discard();
    return fail("git read-tree " + std::string(base) + " failed: " + git_failure(*read));
  }

  auto listed = git(dir, {"ls-files", "-z", "--", std::string(subtree)}, index->options());
  if (!listed) return fail("Failed to invoke git ls-files on temp index: " + listed.error());
  if (listed->success()) {
    std::string input;
    // The separators are put back because `update-index -z --stdin` expects NUL-ended names.
    // Passing them on stdin keeps a large subtree clear of the command line's length limit.
    for (auto field : nul_fields(listed->out)) {
      if (field.empty()) continue;
      input.append(field);
      input.push_back('\0');
    }
    if (!input.empty()) {
      // `--force-remove` drops an entry even though its file still exists on disk; the file itself
      // stays.
      auto removed = git(dir, {"update-index", "-z", "--force-remove", "--stdin"}, index->options(input));
      if (!removed) return fail("Failed to spawn git update-index --force-remove: " + removed.error());
      if (!removed->success()) {
        index->discard();
        return fail("git update-index --force-remove failed in temp index: " + git_failure(*removed));
      }
    }
  }

  switch (fill.kind) {
    case SubtreeFill::Kind::WorkingTree: {
      // A subtree missing on disk is an error here: its entries have just left the index, so `git
      // add` finds nothing that matches.
      auto added = git(dir, {"add", "--", std::string(subtree)}, index->options());
      if (!added) return fail("Failed to invoke git add on temp index: " + added.error());
      if (!added->success()) {
        index->discard();
        return fail("git add -- " + std::string(subtree) + " failed in temp index: " + git_failure(*added));
      }
      break;
    }
    case SubtreeFill::Kind::TreeIsh: {
      // `read-tree --prefix` refuses to overlay entries already present, hence the removal above.
      // The prefix is fixed, so this kind only suits a `subtree` of `.quorvel`; an entry `tasks/x`
      // in `tree_ish` lands at `.quorvel/tasks/x`.
      auto prefixed = git(dir, {"read-tree", "--prefix=.quorvel/", fill.tree_ish}, index->options());
      if (!prefixed) return fail("Failed to invoke git read-tree --prefix=.quorvel/: " + prefixed.error());
      if (!prefixed->success()) {
        index->discard();
        return fail("git read-tree --prefix=.quorvel/ " + fill.tree_ish + " failed: " + git_failure(*prefixed));
      }
      break;
    }
    case SubtreeFill::Kind::Nothing:
      break;
  }

  auto written = git(dir, {"write-tree"}, index->options());
  // The tree now lives in the object store, so the index can go before the result is checked, on
  // success and failure alike.
  index->discard();
  if (!written) return fail("Failed to invoke git write-tree: " + written.error());
  if (!written->success()) return fail("git write-tree failed: " + git_failure(*written));
  return git_text(written->out);
}

Result<std::string> patch_quorvel_subtree_to_head(const fs::path& dir, std::string_view merged_tree,
                                                  std::string_view head) {
  const std::string spec = std::string(head) + ":.quorvel";
  auto verified = git(dir, {"rev-parse", "--verify", spec});
  if (!verified) return fail("Failed to invoke git rev-parse " + spec + ": " + verified.error());
  // A failed `rev-parse` is taken to mean that `head` has no `.quorvel`, not as an error; the
  // default `fill` is then passed on.
  SubtreeFill fill;
  if (verified->success()) fill = {SubtreeFill::Kind::TreeIsh, spec};
  return build_tree_with_task_subtree(dir, kSyncMergeIndex, merged_tree, ".quorvel", fill);
}

// Creates the commit object and returns its id without moving a ref. Parents keep the order given,
// and the message goes through stdin so its line breaks and leading dashes need no care.
Result<std::string> git_commit_tree(const fs::path& dir, std::string_view tree, const std::vector<std::string>& parents,
                                    std::string_view message) {
  std::vector<std::string> args = {"commit-tree", std::string(tree)};
  for (const auto& parent : parents) args.insert(args.end(), {"-p", parent});
  auto out = git(dir, std::move(args), {.stdin_data = std::string(message)});
  if (!out) return fail("Failed to spawn git commit-tree: " + out.error());
  if (!out->success()) return fail("git commit-tree failed: " + git_failure(*out));
  return git_text(out->out);
}

namespace {

// This kind covers more than clashing content: unusable tooling and failed git steps are reported
// with it too, so callers must read the text to tell them apart.
std::unexpected<PlumbingMergeFailure> conflict(std::string text) {
  return std::unexpected(PlumbingMergeFailure{PlumbingMergeFailure::Kind::Conflict, std::move(text)});
}

std::unexpected<PlumbingMergeFailure> invocation(std::string text) {
  return std::unexpected(PlumbingMergeFailure{PlumbingMergeFailure::Kind::Invocation, std::move(text)});
}

}  // namespace

// `head` must be the commit HEAD is on, since it serves as merge side, first parent and expected
// old value of the ref. An error from the final refresh arrives after HEAD has already moved.
std::expected<void, PlumbingMergeFailure> run_plumbing_merge_with_quorvel_isolation(
    const fs::path& worktree, std::string_view head, std::string_view base, std::string_view message,
    const std::function<Status(std::string_view new_commit)>& before_moving_head) {

  MergeTreeOutcome merged = run_merge_tree(worktree, head, base);
  std::string tree;
  switch (merged.kind) {
    case MergeTreeOutcome::Kind::ToolingError:
      return conflict(std::string(kGitToolingPrefix) + " " + merged.message);
    case MergeTreeOutcome::Kind::Conflicted:
      // A clash only in `.quorvel/tasks/1/a` goes on, because that whole subtree is replaced
      // below, conflict markers included. Adding `src/x.cpp` to the list stops the merge.
      if (!conflicts_confined_to_quorvel(merged.paths))
        return conflict(format_merge_tree_conflict_message(merged.stderr_text, merged.paths));
      if (!merged.tree) return invocation("merge failed: merge-tree produced no tree: " + util::trim_copy(merged.stderr_text));
      tree = *merged.tree;
      break;
    case MergeTreeOutcome::Kind::Clean:
      tree = *merged.tree;
      break;
  }

  // Done for clean merges as well, so changes to `.quorvel` on the base side never enter the
  // result.
  auto patched = patch_quorvel_subtree_to_head(worktree, tree, head);
  if (!patched) return conflict("merge failed: patch .quorvel subtree: " + patched.error());
  auto commit = git_commit_tree(worktree, *patched, {std::string(head), std::string(base)}, message);
  if (!commit) return conflict("merge failed: commit-tree: " + commit.error());

  // `read-tree --reset -u` below would overwrite untracked files in its way: refuse first, while
  // nothing has moved yet.
  auto in_the_way = untracked_files_in_the_way(worktree, head, *commit);
  if (!in_the_way) return invocation(in_the_way.error());
  if (!in_the_way->empty())
    return conflict("merge failed: The following untracked working tree files would be overwritten by merge:\n  " +
                    *in_the_way);

  // The callback learns the commit id while no ref names it yet; its error stops the merge with
  // HEAD still in place.
  if (before_moving_head) {
    if (Status ready = before_moving_head(*commit); !ready) return invocation(ready.error());
  }
  // Passing the old value makes git refuse if HEAD has left `head` meanwhile, so a commit made in
  // between is not dropped from the branch.
  auto moved = git(worktree, {"update-ref", "HEAD", *commit, std::string(head)});
  if (!moved) return invocation("Failed to invoke git update-ref HEAD: " + moved.error());
  if (!moved->success())
    return conflict("post-sync index cleanup failed: update-ref HEAD failed: " + git_failure(*moved));
  return refresh_worktree_to_head(worktree);
}

// Makes index and tracked files match HEAD, discarding local changes to them. The guard must be
// taken before `read-tree` writes files, and it stays in scope until the function returns.
std::expected<void, PlumbingMergeFailure> refresh_worktree_to_head(const fs::path& worktree) {
  auto guard = QuorvelSymlinkGuard::stash(worktree);
  if (!guard) return invocation(guard.error());
  auto reset = git(worktree, {"read-tree", "--reset", "-u", "HEAD"});
  if (!reset) return invocation("Failed to invoke git read-tree --reset -u HEAD: " + reset.error());
  if (!reset->success())
    return conflict("post-sync index cleanup failed: read-tree HEAD failed: " + git_failure(*reset));
  // Comes after `read-tree`, which has just rebuilt the index entries these marks belong to.
  if (Status marked = reapply_skip_worktree_to_quorvel_index(worktree); !marked)
    return conflict("post-sync index cleanup failed: " + marked.error());
  return {};
}

}  // namespace quorvel::worktree
