#include "worktree/interrupted.hpp"

#include <algorithm>
#include <system_error>

#include "observability/log.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"
#include "worktree/autostash.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git.hpp"
#include "worktree/journal.hpp"
#include "worktree/paths.hpp"
#include "worktree/plumbing_merge.hpp"
#include "worktree/sync_lock.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "quorvel::worktree";

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  const auto type = fs::symlink_status(p, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool succeeds(const fs::path& dir, std::vector<std::string> args) {
  auto out = git(dir, std::move(args));
  return out && out->success();
}

// git's records of the worktree at `path`: the one whose "gitdir" names it, and one that a kill
// left without "gitdir" while still "locked" for its initialisation (named after the id, with a
// number when the name was taken).
std::vector<fs::path> records_of(const fs::path& common, const fs::path& path, std::string_view id) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(common / "worktrees", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path record = it->path();
    auto gitdir = util::read_text_file(record / "gitdir");
    if (gitdir) {
      if (fs::path(util::trim_copy(*gitdir)).lexically_normal() == (path / ".git").lexically_normal())
        found.push_back(record);
      continue;
    }
    const std::string name = record.filename().string();
    const bool named_for_id =
        name.starts_with(id) && name.find_first_not_of("0123456789", id.size()) == std::string::npos;
    if (named_for_id && exists_no_follow(record / "locked")) found.push_back(record);
  }
  return found;
}

// The worktree's `.quorvel` is the link to the project's state directory again. Whatever git
// checked out in its place while the link was away goes (files from a commit, not the project's).
void relink_state_dir(const fs::path& worktree, const fs::path& state_dir) {
  std::error_code ec;
  if (state_dir.empty() || !fs::exists(state_dir, ec)) return;
  if (Status linked = replace_quorvel_with_symlink(worktree / ".quorvel", state_dir); !linked)
    observability::log::warn(kTarget, "Could not put the worktree's .quorvel link back", {{"error", linked.error()}});
}

// A merge commit at HEAD whose changes the index does not hold: the index still equals the first
// parent and the files equal the index. Committing from here would revert what the merge brought.
bool stopped_before_refresh(const fs::path& worktree) {
  if (!succeeds(worktree, {"rev-parse", "--verify", "--quiet", "HEAD^2"})) return false;
  return succeeds(worktree, {"diff", "--cached", "--quiet", "HEAD^1", "--"}) &&
         !succeeds(worktree, {"diff", "--cached", "--quiet", "HEAD", "--"}) &&
         succeeds(worktree, {"diff", "--quiet", "--"});
}

Status refreshed(const fs::path& worktree) {
  if (auto done = refresh_worktree_to_head(worktree); !done)
    return fail("Could not finish the interrupted sync of " + worktree.string() + ": " + done.error().text);
  return ok();
}

bool is_ancestor_or_same(const fs::path& repo, const std::string& ancestor, const std::string& descendant) {
  return succeeds(repo, {"merge-base", "--is-ancestor", ancestor, descendant});
}

struct PathChange {
  std::string before;  // blob ids; empty when the path is absent on that side
  std::string after;
  std::string path;
};

// The paths outside `.quorvel/` that differ between two commits.
Result<std::vector<PathChange>> changes_between(const fs::path& repo, const std::string& from, const std::string& to) {
  auto out = git(repo, outside_state_dir({"diff-tree", "-r", "-z", "--no-renames", from, to}));
  if (!out) return fail("Failed to invoke git diff-tree: " + out.error());
  if (!out->success()) return fail("git diff-tree failed: " + git_failure(*out));
  const auto fields = nul_fields(out->out);
  std::vector<PathChange> changes;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    // ":<mode> <mode> <blob> <blob> <status>"
    const std::string_view meta = fields[i];
    if (meta.size() < 2 || meta.front() != ':') continue;
    std::vector<std::string_view> parts;
    for (std::size_t at = 1; at <= meta.size();) {
      const std::size_t space = std::min(meta.find(' ', at), meta.size());
      parts.push_back(meta.substr(at, space - at));
      at = space + 1;
    }
    if (parts.size() < 4) continue;
    auto blob = [](std::string_view id) { return id.find_first_not_of('0') == std::string_view::npos ? std::string() : std::string(id); };
    changes.push_back({blob(parts[2]), blob(parts[3]), std::string(fields[i + 1])});
  }
  return changes;
}

// The checkout update of a squash merge (its index still at `from`) when git refuses the
// two-tree merge because a kill left some files already at `to`: every changed path must hold
// either side's content, as a killed update leaves them; then each takes `to`'s.
Status force_checkout_forward(const fs::path& repo, const std::string& from, const std::string& to) {
  QV_TRY_ASSIGN(const auto changes, changes_between(repo, from, to));
  std::vector<std::string> present, gone;
  for (const PathChange& c : changes) {
    std::error_code ec;
    const fs::path file = repo / c.path;
    std::string now;
    if (fs::exists(fs::symlink_status(file, ec))) {
      auto hashed = run_git_capture(repo, {"hash-object", "--", c.path}, "git hash-object");
      if (!hashed) return fail(hashed.error());
      now = *hashed;
    }
    if (now != c.before && now != c.after)
      return fail("Cannot finish bringing the main checkout to the squash commit: " + c.path +
                  " holds content that is neither the base's nor the task's");
    (c.after.empty() ? gone : present).push_back(":(literal)" + c.path);
  }
  if (!present.empty()) {
    std::vector<std::string> args = {"checkout", to, "--"};
    args.insert(args.end(), present.begin(), present.end());
    if (auto out = git(repo, args); !out || !out->success())
      return fail("git checkout " + to + " failed: " + (out ? git_failure(*out) : out.error()));
  }
  if (!gone.empty()) {
    std::vector<std::string> args = {"rm", "-q", "-f", "--ignore-unmatch", "--"};
    args.insert(args.end(), gone.begin(), gone.end());
    if (auto out = git(repo, args); !out || !out->success())
      return fail("git rm failed: " + (out ? git_failure(*out) : out.error()));
  }
  return ok();
}

// The main checkout follows a squash commit that reached its branch while its index stayed at
// the base commit.
Status bring_checkout_forward(const fs::path& repo, const std::string& base_commit, const std::string& squash) {
  const bool at_base = succeeds(repo, outside_state_dir({"diff", "--cached", "--quiet", base_commit}));
  const bool at_squash = succeeds(repo, outside_state_dir({"diff", "--cached", "--quiet", squash}));
  if (!at_base || at_squash) return ok();
  observability::log::warn(kTarget, "Bringing the main checkout to a squash commit an interrupted completion left it behind",
            {{"commit", squash}});
  if (succeeds(repo, {"read-tree", "-m", "-u", base_commit, squash})) return ok();
  return force_checkout_forward(repo, base_commit, squash);
}

}  // namespace

Result<bool> settle_interrupted_squash_merge(const fs::path& repo, const OperationJournal& journal) {
  const JournalRecord& r = journal.record();
  bool landed = false;
  if (r.base_branch && r.old_head && r.new_head) {
    auto tip = run_git_capture(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + *r.base_branch},
                               "git rev-parse");
    auto folded = r.notes.find("folded");
    const bool fold_landed = folded != r.notes.end() && tip && is_ancestor_or_same(repo, folded->second, *tip);
    landed = tip && (fold_landed || is_ancestor_or_same(repo, *r.new_head, *tip));
    auto checked_out = run_git_capture(repo, {"symbolic-ref", "--short", "-q", "HEAD"}, "git symbolic-ref HEAD");
    if (landed && checked_out && *checked_out == *r.base_branch) {
      QV_TRY(bring_checkout_forward(repo, *r.old_head, *r.new_head));
      if (fold_landed) {
        const std::string subtree = ".quorvel/tasks/" + r.id;
        (void)git(repo, {"reset", "-q", folded->second, "--", subtree});
      }
    }
  }
  for (const AutostashState& left : leftover_autostashes(repo, r.id)) {
    observability::log::warn(kTarget, "Giving back the builder's changes an interrupted completion had set aside",
              {{"task_id", r.id}, {"stash", left.commit}});
    QV_TRY(give_back_autostash(repo, left));
  }
  return landed;
}

Status remove_unfinished_worktree(const fs::path& repo, std::string_view id) {
  QV_TRY_ASSIGN(const fs::path path, checked_worktree_path(repo, id));
  QV_TRY_ASSIGN(const fs::path common, git_common_dir(repo));
  const std::vector<fs::path> records = records_of(common, path, id);
  std::error_code ec;
  if (!records.empty() && exists_no_follow(path)) {
    // Twice forced: git refuses to remove a worktree still locked for its initialisation.
    (void)git(repo, {"worktree", "remove", "-f", "-f", path.string()});
    if (exists_no_follow(path)) fs::remove_all(path, ec);  // removes the `.quorvel` link as a link
    if (ec) return fail("Failed to remove the half-made worktree " + path.string() + ": " + util::os_error(ec));
  }
  for (const fs::path& record : records) fs::remove_all(record, ec);
  (void)git(repo, {"worktree", "prune"});
  return ok();
}

Status undo_interrupted_creation(const fs::path& repo, std::string_view id) {
  // Checked even with nothing to undo: what callers do next with this id's worktree (adopt it,
  // make it) must not happen at a place that leads out of the repository either.
  QV_TRY_ASSIGN(const fs::path path, checked_worktree_path(repo, id));
  QV_TRY_ASSIGN(auto journal, OperationJournal::adopt(repo, id, JournalOperation::CreateWorktree));
  if (!journal) return ok();
  observability::log::warn(kTarget, "Removing a worktree whose creation was interrupted; it is made again",
                           {{"path", path.string()}});
  // A directory that was there before the creation began is not ours to remove.
  if (journal->record().notes.contains("pathExisted")) {
    QV_TRY_ASSIGN(const fs::path common, git_common_dir(repo));
    std::error_code ec;
    for (const fs::path& record : records_of(common, path, id)) fs::remove_all(record, ec);
    (void)git(repo, {"worktree", "prune"});
  } else if (exists_no_follow(path)) {
    // The creation began here, so whatever stands at the path is its half-made worktree, known to
    // git or not yet.
    std::error_code ec;
    (void)git(repo, {"worktree", "remove", "-f", "-f", path.string()});
    if (exists_no_follow(path)) fs::remove_all(path, ec);
    if (ec) return fail("Failed to remove the half-made worktree " + path.string() + ": " + util::os_error(ec));
    QV_TRY(remove_unfinished_worktree(repo, id));
  } else {
    QV_TRY(remove_unfinished_worktree(repo, id));
  }
  return journal->finish();
}

bool worktree_fill_finished(const fs::path& repo, const fs::path& worktree) {
  auto git_dir = run_git_capture(worktree, {"rev-parse", "--absolute-git-dir"}, "git rev-parse --absolute-git-dir");
  std::error_code ec;
  if (!git_dir || !fs::exists(fs::path(*git_dir) / "index", ec)) return false;
  return !fs::exists(repo / ".quorvel", ec) || fs::is_symlink(worktree / ".quorvel", ec);
}

Status finish_interrupted_sync(const fs::path& worktree, std::string_view id) {
  QV_TRY_ASSIGN(auto journal, OperationJournal::adopt(worktree, id, JournalOperation::SyncFromBase));
  if (!journal) {
    if (!stopped_before_refresh(worktree)) return ok();
    observability::log::warn(kTarget, "Finishing a sync that stopped before the worktree's files followed its HEAD",
              {{"worktree", worktree.string()}});
    QV_TRY(refreshed(worktree));
    QV_TRY_ASSIGN(const fs::path common, git_common_dir(worktree));
    relink_state_dir(worktree, common.parent_path() / ".quorvel");
    return ok();
  }
  const JournalRecord& r = journal->record();
  auto head = run_git_capture(worktree, {"rev-parse", "HEAD"}, "git rev-parse");
  if (head && r.new_head && *head == *r.new_head) {
    observability::log::warn(kTarget, "Finishing a sync of the worktree that was interrupted after HEAD moved",
              {{"worktree", worktree.string()}, {"head", *head}});
    QV_TRY(refreshed(worktree));
  } else if (head && r.old_head && *head != *r.old_head) {
    observability::log::warn(kTarget, "An interrupted sync cannot be finished: the worktree's HEAD has moved on since",
              {{"worktree", worktree.string()}, {"head", *head}});
  }
  auto link = r.notes.find("link");
  if (link != r.notes.end()) relink_state_dir(worktree, link->second);
  return journal->finish();
}

Status finish_interrupted_sync_before_commit(const fs::path& worktree, std::string_view id, std::string_view who) {
  OptionalSyncLock lock = acquire_sync_lock_or_warn(worktree, who);
  return finish_interrupted_sync(worktree, id);
}

void settle_interrupted_operations(const fs::path& repo) {
  auto journals = list_journals(repo);
  if (!journals) return;
  for (const JournalName& name : *journals) {
    Status settled = ok();
    switch (name.operation) {
      case JournalOperation::CreateWorktree:
        settled = undo_interrupted_creation(repo, name.id);
        break;
      case JournalOperation::SyncFromBase: {
        auto wt = checked_worktree_path(repo, name.id);
        std::error_code ec;
        if (!wt) {
          settled = fail(wt.error());
        } else if (fs::is_directory(*wt, ec)) {
          OptionalSyncLock lock = acquire_sync_lock_or_warn(repo, "settle_interrupted_operations");
          settled = finish_interrupted_sync(*wt, name.id);
        } else if (auto gone = OperationJournal::adopt(repo, name.id, name.operation); gone && *gone) {
          settled = (*gone)->finish();  // the worktree went meanwhile: nothing left to finish
        }
        break;
      }
      case JournalOperation::CompleteTask: {
        auto journal = OperationJournal::adopt(repo, name.id, name.operation);
        if (!journal) {
          settled = fail(journal.error());
        } else if (*journal) {
          OptionalSyncLock lock = acquire_sync_lock_or_warn(repo, "settle_interrupted_operations");
          auto landed = settle_interrupted_squash_merge(repo, **journal);
          if (!landed) settled = fail(landed.error());
        }
        break;
      }
      case JournalOperation::CancelTask:
        break;  // the task's record tells what is left: settled where tasks are known
    }
    if (!settled)
      observability::log::warn(kTarget, "Could not settle an operation an earlier run left unfinished",
                {{"task_id", name.id}, {"operation", std::string(journal_operation_name(name.operation))},
                 {"error", settled.error()}});
  }
}

}  // namespace quorvel::worktree
