#include "worktree/sync_from_base.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/interrupted.hpp"
#include "worktree/journal.hpp"
#include "worktree/paths.hpp"
#include "worktree/plumbing_merge.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

// `git rev-list --count <range>`: the count, 0 for output that is no number, none when git could
// not run or failed.
struct Count {
  Result<platform::ProcessOutput> run;
  std::uint32_t value = 0;
};

Count count(const fs::path& worktree, const std::string& range) {
  Count c{git(worktree, {"rev-list", "--count", "--end-of-options", range})};
  if (c.run && c.run->success()) c.value = parse_u32(git_text(c.run->out)).value_or(0);
  return c;
}

}  // namespace

Result<WorktreeSyncOutcome> sync_worktree_from_base(std::string_view task_id, std::string_view base_branch,
                                                    const fs::path& worktree, const SyncLockTiming& lock_timing) {
  const std::string base(base_branch);
  const std::string task_branch = feature_branch_for(task_id);
  if (Status checked = check_branch_name(worktree, base); !checked) return fail(checked.error());
  const std::string range = task_branch + ".." + base;

  OptionalSyncLock lock;
  if (auto taken = acquire_sync_lock(worktree, lock_timing)) {
    lock = std::move(*taken);
  } else if (taken.error().starts_with(kSyncLockTimeoutPrefix)) {
    return WorktreeSyncOutcome::conflict(taken.error());
  } else {
    std::fprintf(stderr, "[quorvel] sync lock unavailable, proceeding without serialisation: %s\n",
                 taken.error().c_str());
  }

  // A sync of this worktree that a kill stopped half-way is finished before anything else.
  if (Status finished = finish_interrupted_sync(worktree, task_id); !finished) return fail(finished.error());

  if (Count local = count(worktree, range); local.run && local.run->success() && local.value == 0)
    return WorktreeSyncOutcome::already_up_to_date();

  (void)git(worktree, {"fetch", "origin", "--end-of-options", base}, {.reach = Reach::Remote});

  Count fetched = count(worktree, range);
  if (!fetched.run) return fail("Failed to invoke git rev-list after fetch: " + fetched.run.error());
  if (!fetched.run->success())
    return WorktreeSyncOutcome::conflict("rev-list after fetch failed: " + git_failure(*fetched.run));
  if (fetched.value == 0) return WorktreeSyncOutcome::already_up_to_date();

  const std::string message = "sync(" + std::string(task_id) + "): pull in " + base;

  // Names as they are, as the untracked files a merge would overwrite are named: without -z git
  // quotes one with a letter beyond ASCII ("caf\303\251.txt").
  auto diff = git(worktree, {"diff", "--name-only", "-z", "HEAD", "--"});
  if (!diff) return fail("Failed to invoke git diff --name-only HEAD: " + diff.error());
  if (diff->success()) {
    std::string blocking;
    for (std::string_view name : nul_fields(diff->out)) {
      if (name.empty() || name.starts_with(".quorvel/")) continue;
      if (!blocking.empty()) blocking += ' ';
      blocking += util::lossy_utf8(name);
    }
    if (!blocking.empty())
      return WorktreeSyncOutcome::conflict(
          "merge failed: Your local changes to the following files would be overwritten by merge:\n  " + blocking);
  }

  auto head = run_git_capture(worktree, {"rev-parse", "HEAD"}, "git rev-parse");
  if (!head) return fail(head.error());
  auto base_commit = run_git_capture(worktree, {"rev-parse", base}, "git rev-parse");
  if (!base_commit) return fail(base_commit.error());

  // The journal is written before HEAD moves and removed once index, files and link follow it.
  std::optional<OperationJournal> journal;
  auto write_journal = [&](std::string_view new_commit) -> Status {
    JournalRecord record{.operation = JournalOperation::SyncFromBase, .id = std::string(task_id), .step = "move-head"};
    record.base_branch = base;
    record.old_head = *head;
    record.new_head = std::string(new_commit);
    std::error_code ec;
    if (fs::is_symlink(worktree / ".quorvel", ec)) record.notes["link"] = fs::read_symlink(worktree / ".quorvel", ec).string();
    QV_TRY_ASSIGN(journal, OperationJournal::begin(worktree, std::move(record)));
    return ok();
  };
  auto merged = run_plumbing_merge_with_quorvel_isolation(worktree, *head, *base_commit, message, write_journal);
  if (journal) {
    // Left in place only when HEAD moved and what follows it did not: the next run finishes that.
    auto now = run_git_capture(worktree, {"rev-parse", "HEAD"}, "git rev-parse");
    if (merged || (now && *now == *head)) (void)journal->finish();
  }
  if (!merged) {
    if (merged.error().kind == PlumbingMergeFailure::Kind::Invocation) return fail(merged.error().text);
    return WorktreeSyncOutcome::conflict(merged.error().text);
  }
  return WorktreeSyncOutcome::merged(fetched.value);
}

}  // namespace quorvel::worktree
