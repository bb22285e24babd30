#include "worktree/sync_from_base.hpp"

#include <cstdio>

#include "util/utf8.hpp"
#include "worktree/git.hpp"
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

  if (Count local = count(worktree, range); local.run && local.run->success() && local.value == 0)
    return WorktreeSyncOutcome::already_up_to_date();

  (void)git(worktree, {"fetch", "origin", "--end-of-options", base}, {.reach = Reach::Remote});

  Count fetched = count(worktree, range);
  if (!fetched.run) return fail("Failed to invoke git rev-list after fetch: " + fetched.run.error());
  if (!fetched.run->success())
    return WorktreeSyncOutcome::conflict("rev-list after fetch failed: " + git_failure(*fetched.run));
  if (fetched.value == 0) return WorktreeSyncOutcome::already_up_to_date();

  const std::string message = "sync(" + std::string(task_id) + "): pull in " + base;

  auto diff = git(worktree, {"diff", "--name-only", "HEAD", "--"});
  if (!diff) return fail("Failed to invoke git diff --name-only HEAD: " + diff.error());
  if (diff->success()) {
    std::string blocking;
    for (std::string_view line : text_lines(diff->out)) {
      if (line.empty() || line.starts_with(".quorvel/")) continue;
      if (!blocking.empty()) blocking += ' ';
      blocking += util::lossy_utf8(line);
    }
    if (!blocking.empty())
      return WorktreeSyncOutcome::conflict(
          "merge failed: Your local changes to the following files would be overwritten by merge:\n  " + blocking);
  }

  auto head = run_git_capture(worktree, {"rev-parse", "HEAD"}, "git rev-parse");
  if (!head) return fail(head.error());
  auto base_commit = run_git_capture(worktree, {"rev-parse", base}, "git rev-parse");
  if (!base_commit) return fail(base_commit.error());

  auto merged = run_plumbing_merge_with_quorvel_isolation(worktree, *head, *base_commit, message);
  if (!merged) {
    if (merged.error().kind == PlumbingMergeFailure::Kind::Invocation) return fail(merged.error().text);
    return WorktreeSyncOutcome::conflict(merged.error().text);
  }
  return WorktreeSyncOutcome::merged(fetched.value);
}

}  // namespace quorvel::worktree
