#pragma once

// Read-only git questions the page asks: the branches to choose a base from, the checked-out
// branch, and how much committed work a task's worktree holds. Git failures give empty, null or
// zero answers, never errors.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::insight {

struct DiffStats {
  std::uint32_t files_changed = 0;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;

  nlohmann::ordered_json to_json() const;  // {"filesChanged", "linesAdded", "linesRemoved"}
  bool operator==(const DiffStats&) const = default;
};

// Local branches and origin's remote-tracking branches, "origin/" removed, "HEAD" dropped, each
// name once, sorted by bytes.
std::vector<std::string> list_branches(const std::filesystem::path& repo);

// The checked-out branch; none when git fails or the checkout is detached.
std::optional<std::string> head_branch(const std::filesystem::path& repo);

// Counts from git's `--shortstat` summary line.
DiffStats parse_shortstat(std::string_view summary);

// `git diff --shortstat <base>...HEAD` in the worktree: committed work since the merge base.
DiffStats compute_diff_stats(const std::filesystem::path& worktree, const std::string& base_branch);

// The task's diff stats. Errors: the task-id check's, "Task directory not found: {id}", the
// state.json read errors. A task without a worktree, whose recorded worktree lies outside the
// repository's worktree folder or is gone, or whose base branch is not a safe branch name,
// answers zeros.
Result<DiffStats> get_active_task_diff_stats(const std::filesystem::path& repo, const std::string& task_id);

}  // namespace quorvel::insight
