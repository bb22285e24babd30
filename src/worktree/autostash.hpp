#pragma once

// Setting aside the builder's own uncommitted changes in the main checkout while a completion
// moves it to the squash commit, and giving them back. The stash entry carries a label naming the
// task, so that an entry a killed completion could not give back is found and given back by the
// next run instead of lying unnoticed in the stash.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::worktree {

// "quorvel autostash while completing task <id>".
std::string autostash_label(std::string_view task_id);

// Whether this merge put local changes of the main checkout into the stash, and which entry.
struct AutostashState {
  bool stashed = false;
  std::string commit;  // the entry's commit
  // Pops exactly this entry. Error when the pop conflicts (the entry is kept).
  Status restore(const std::filesystem::path& repo) const;
  // restore, with a failure only written to standard error.
  void restore_best_effort(const std::filesystem::path& repo) const;
};

// Stashes the checkout's tracked changes outside `.quorvel/` under the task's label (untracked
// files stay in place); with no such change git is not asked to stash at all.
Result<AutostashState> autostash_non_quorvel(const std::filesystem::path& repo, std::string_view task_id);

std::optional<std::string> current_stash_sha(const std::filesystem::path& repo);

// The task's labelled entries still in the stash, newest first.
std::vector<AutostashState> leftover_autostashes(const std::filesystem::path& repo, std::string_view task_id);

// Gives a leftover entry back: popped, or only dropped when its changes are in the working tree
// already (a pop whose drop was interrupted). Error as restore's.
Status give_back_autostash(const std::filesystem::path& repo, const AutostashState& entry);

}  // namespace quorvel::worktree
