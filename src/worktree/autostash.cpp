#include "worktree/autostash.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "worktree/git.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

// Whether tracked paths outside `.quorvel/` differ from HEAD in the index or the working tree.
// Asked first because `git stash push` and `git checkout` refuse a pathspec that matches no path
// in the index ("did not match any file(s) known to git"), which is the normal state of a
// repository that tracks nothing outside `.quorvel/`: there nothing is to be stashed or reset.
// Unknown (git failed) counts as changed, so the command itself runs and reports.
bool changed_outside_state_dir(const fs::path& repo) {
  auto status = git(repo, outside_state_dir({"status", "--porcelain", "-z", "--untracked-files=no"}));
  return !status || !status->success() || !status->out.empty();
}

struct StashEntry {
  std::string commit;
  std::string subject;
};

// The stash, newest first.
std::vector<StashEntry> stash_entries(const fs::path& repo) {
  std::vector<StashEntry> entries;
  auto listed = git(repo, {"stash", "list", "--format=%H%x09%gs"});
  if (!listed || !listed->success()) return entries;
  for (std::string_view line : text_lines(listed->out)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    entries.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  return entries;
}

// "stash@{n}" of the entry, or none when it is no longer in the stash.
std::optional<std::string> stash_ref_of(const fs::path& repo, std::string_view commit) {
  const auto entries = stash_entries(repo);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].commit == commit) return "stash@{" + std::to_string(i) + "}";
  return std::nullopt;
}

// Whether every path the entry changed already has the entry's content in the working tree.
bool already_applied(const fs::path& repo, const std::string& commit) {
  auto changed = git(repo, {"diff", "--name-only", "-z", commit + "^1", commit});
  if (!changed || !changed->success()) return false;
  std::vector<std::string> args = {"diff", "--quiet", commit, "--"};
  bool any = false;
  for (auto path : nul_fields(changed->out)) {
    if (path.empty()) continue;
    args.emplace_back(":(literal)" + std::string(path));
    any = true;
  }
  if (!any) return false;
  auto same = git(repo, args);
  return same && same->success();
}

// The blob a revision holds at a path; empty when it holds none there.
std::string blob_at(const fs::path& repo, const std::string& revision, std::string_view path) {
  auto out = git(repo, {"rev-parse", "--verify", "--quiet", revision + ":" + std::string(path)});
  return out && out->success() ? git_text(out->out) : std::string();
}

// The blob the working tree holds at a path; empty when there is no file.
std::string worktree_blob(const fs::path& repo, std::string_view path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(repo / path, ec))) return {};
  auto out = git(repo, {"hash-object", "--", std::string(path)});
  return out && out->success() ? git_text(out->out) : std::string("?");
}

// A `git stash push` with a pathspec stores its entry, stages the changes, then writes the files
// back to HEAD's content and the index last: killed on the way, it leaves each changed path half
// put back (the edit only in the index, or only in the entry), which a pop then refuses or takes
// for the builder's own content. When every path that differs from HEAD holds, in the index and
// in the working tree, only HEAD's or the entry's content (nothing the builder wrote since), those
// paths are put back to HEAD so the entry can be popped whole. Anything else is left as it is.
void put_back_half_stashed(const fs::path& repo, const std::string& commit) {
  std::vector<std::string> paths;
  for (const bool cached : {false, true}) {
    std::vector<std::string> args = {"diff", "--name-only", "-z", "--no-renames"};
    if (cached) args.push_back("--cached");
    args.push_back("HEAD");
    auto changed = git(repo, outside_state_dir(std::move(args)));
    if (!changed || !changed->success()) return;
    for (auto path : nul_fields(changed->out))
      if (!path.empty() && std::ranges::find(paths, path) == paths.end()) paths.emplace_back(path);
  }
  if (paths.empty()) return;
  std::vector<std::string> in_head, not_in_head;
  for (const std::string& path : paths) {
    const std::string head = blob_at(repo, "HEAD", path);
    const std::string stashed = blob_at(repo, commit, path);
    const std::string staged_in_entry = blob_at(repo, commit + "^2", path);
    const auto known = [&](const std::string& blob) { return blob == head || blob == stashed || blob == staged_in_entry; };
    if (!known(blob_at(repo, "", path)) || !known(worktree_blob(repo, path))) return;
    (head.empty() ? not_in_head : in_head).push_back(":(literal)" + path);
  }
  if (!in_head.empty()) {
    std::vector<std::string> args = {"checkout", "--force", "HEAD", "--"};
    args.insert(args.end(), in_head.begin(), in_head.end());
    (void)git(repo, args);
  }
  if (!not_in_head.empty()) {
    std::vector<std::string> args = {"rm", "-q", "-f", "--ignore-unmatch", "--"};
    args.insert(args.end(), not_in_head.begin(), not_in_head.end());
    (void)git(repo, args);
  }
}

// A path whose staged content in a stash entry is the entry's own: it differs both from the
// commit the entry was made on and from the entry's working-tree side. A pop without --index gives
// back only that working-tree side, so this content would be gone. (--index is no way out: the
// entry's staged side also holds whatever was staged under `.quorvel/`, which was never set aside,
// and git then refuses the whole pop.)
struct StagedOnly {
  std::string path;
  std::string mode;
  std::string blob;
  std::string base_blob;  // what the entry's own base held there; empty for none
};

std::vector<StagedOnly> staged_only_content(const fs::path& repo, const std::string& commit) {
  std::vector<StagedOnly> found;
  auto staged = git(repo, outside_state_dir({"diff", "--name-only", "-z", "--no-renames", commit + "^1", commit + "^2"}));
  if (!staged || !staged->success()) return found;
  for (auto path : nul_fields(staged->out)) {
    if (path.empty()) continue;
    const std::string index_blob = blob_at(repo, commit + "^2", path);
    if (index_blob.empty() || index_blob == blob_at(repo, commit, path)) continue;
    auto listed = git(repo, {"ls-tree", "-z", commit + "^2", "--", ":(literal)" + std::string(path)});
    if (!listed || !listed->success()) continue;
    const std::string_view entry = listed->out;  // "<mode> blob <id>\t<path>"
    const std::size_t blank = entry.find(' ');
    if (blank == std::string_view::npos || entry.substr(blank + 1, 5) != "blob ") continue;
    found.push_back({std::string(path), std::string(entry.substr(0, blank)), index_blob, blob_at(repo, commit + "^1", path)});
  }
  return found;
}

// Stages that content again where the checkout's HEAD still holds what the entry's base held (the
// merge left the path alone); where the merge changed the path, its staging no longer fits.
void restage(const fs::path& repo, const std::vector<StagedOnly>& entries) {
  for (const StagedOnly& entry : entries) {
    if (blob_at(repo, "HEAD", entry.path) != entry.base_blob) continue;
    (void)git(repo, {"update-index", "--add", "--cacheinfo", entry.mode + "," + entry.blob + "," + entry.path});
  }
}

}  // namespace

std::string autostash_label(std::string_view task_id) {
  return "quorvel autostash while completing task " + std::string(task_id);
}

std::optional<std::string> current_stash_sha(const fs::path& repo) {
  auto out = git(repo, {"rev-parse", "--verify", "--quiet", "refs/stash"});
  if (!out || !out->success()) return std::nullopt;
  std::string sha = git_text(out->out);
  if (sha.empty()) return std::nullopt;
  return sha;
}

Result<AutostashState> autostash_non_quorvel(const fs::path& repo, std::string_view task_id) {
  if (!changed_outside_state_dir(repo)) return AutostashState{};
  const auto before = current_stash_sha(repo);
  auto pushed = git(repo, outside_state_dir({"stash", "push", "--quiet", "-m", autostash_label(task_id)}));
  if (!pushed) return fail("Failed to invoke git stash push: " + pushed.error());
  if (!pushed->success()) return fail("git stash push (autostash) failed: " + git_failure(*pushed));
  const auto after = current_stash_sha(repo);
  if (!after || after == before) return AutostashState{};
  return AutostashState{true, *after};
}

Status AutostashState::restore(const fs::path& repo) const {
  if (!stashed) return ok();
  // This entry, wherever it now stands in the stash.
  const std::string ref = stash_ref_of(repo, commit).value_or("stash@{0}");
  const std::vector<StagedOnly> staged = staged_only_content(repo, commit);
  auto popped = git(repo, {"stash", "pop", "--quiet", ref});
  if (!popped) return fail("Failed to invoke git stash pop: " + popped.error());
  if (popped->success()) {
    restage(repo, staged);
    return ok();
  }
  const std::string why = git_failure(*popped);
  // Whatever the failed pop left behind goes; the entry itself stays in the stash.
  if (changed_outside_state_dir(repo)) (void)git(repo, outside_state_dir({"checkout", "--force", "HEAD"}));
  return fail(
      "merge applied but a transient local change to the main checkout could not be re-applied cleanly; it is "
      "preserved in `git stash` (" + ref + ") for manual recovery: " + why);
}

void AutostashState::restore_best_effort(const fs::path& repo) const {
  if (Status restored = restore(repo); !restored)
    std::fprintf(stderr, "[quorvel] merge_worktree: failed to restore autostash after a merge failure: %s\n",
                 restored.error().c_str());
}

std::vector<AutostashState> leftover_autostashes(const fs::path& repo, std::string_view task_id) {
  const std::string label = ": " + autostash_label(task_id);
  std::vector<AutostashState> found;
  for (const auto& entry : stash_entries(repo))
    if (entry.subject.ends_with(label)) found.push_back({true, entry.commit});
  return found;
}

Status give_back_autostash(const fs::path& repo, const AutostashState& entry) {
  if (already_applied(repo, entry.commit)) {
    if (auto ref = stash_ref_of(repo, entry.commit)) (void)git(repo, {"stash", "drop", "--quiet", *ref});
    return ok();
  }
  put_back_half_stashed(repo, entry.commit);
  return entry.restore(repo);
}

}  // namespace quorvel::worktree
