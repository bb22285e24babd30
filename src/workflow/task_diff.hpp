#pragma once

// What a task changed against its base branch, as one unified diff, and the full text of one of
// its files, for the page. Read-only; `.quorvel/` never shows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

enum class IncludeWorkingTree : bool { No, Yes };

inline constexpr std::size_t kTaskDiffLimit = 8'388'608;
inline constexpr std::size_t kTaskFileViewLimit = 2'097'152;

struct TaskDiff {
  std::string base_branch;
  std::string diff_text;
  bool truncated = false;
};
nlohmann::ordered_json to_json(const TaskDiff& diff);
nlohmann::ordered_json to_json(TaskDiff&& diff);  // moves the text into the answer

// One file of the change as a list shows it: its names (`old_path` differs on a rename), its kind
// ("added", "deleted", "renamed", "modified" or "binary") and its line counts.
struct TaskDiffFile {
  std::string path;
  std::string old_path;
  std::string change_kind;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
};

// The change's files without their hunks: a small answer a long list can show before the whole
// diff text has been read.
struct TaskDiffFiles {
  std::string base_branch;
  std::vector<TaskDiffFile> files;
};
nlohmann::ordered_json to_json(const TaskDiffFiles& files);

struct TaskFileContent {
  std::vector<std::string> lines;
};
nlohmann::ordered_json to_json(const TaskFileContent& content);

// The task's feature branch when the repository still has it (its worktree's folder may have gone).
std::optional<std::string> surviving_branch(const std::filesystem::path& repo, const tasks::StateJson& state);

// Where the task's committed change is read, for its diff, its files' text and its distance from
// base alike: the worktree's HEAD while the worktree holds the task branch, else the task branch in
// the repository (the worktree's folder has gone, or another branch or a detached HEAD is checked
// out there by hand; completion merges the branch, not that checkout). None when the task has
// neither a usable worktree nor its branch.
struct TaskChangeSource {
  std::filesystem::path dir;  // where git runs
  std::string head;           // "HEAD", or the task branch
  bool working_tree = false;  // `dir` is the worktree on the task branch: its files are the task's too
};
std::optional<TaskChangeSource> task_change_source(const std::filesystem::path& repo, const tasks::StateJson& state);

// Never fails: an empty diff when the task has no worktree or git fails. A worktree whose folder
// has gone while its branch stays gives the branch's committed change, and so does one with
// another branch or a detached HEAD checked out (completion merges the branch, not that).
TaskDiff compute_task_diff(const std::filesystem::path& repo, const tasks::StateJson& state, IncludeWorkingTree include);

// The same files as `compute_task_diff`'s text, read from git's file list and counts only.
TaskDiffFiles compute_task_diff_files(const std::filesystem::path& repo, const tasks::StateJson& state, IncludeWorkingTree include);

// The files between two commits of the checkout `dir`, found and named as the task's list finds
// them (renames followed, `.quorvel/` left out); none when git fails.
std::optional<std::vector<TaskDiffFile>> diff_files_between(const std::filesystem::path& dir, const std::string& from,
                                                            const std::string& to);

// New-file diffs of the worktree's untracked files outside `.quorvel`, in git diff's default form
// or the one `format` options ask for.
std::string untracked_files_diff(const std::filesystem::path& worktree, const std::vector<std::string>& format = {});

// The files of `git diff --raw --numstat -z` output (names taken verbatim, made valid UTF-8).
std::vector<TaskDiffFile> parse_diff_files(std::string_view raw_numstat);

// Cuts a diff longer than the limit before the last whole file section (or at a character
// boundary when there is none); sets `truncated`.
void truncate_task_diff(TaskDiff& diff, std::size_t limit = kTaskDiffLimit);

// The file as the task's change has it (`task_change_source`): committed, or with the working tree
// as it is on disk when the worktree holds the task branch. Errors: "Path must not be empty",
// "Invalid path: directory traversal not allowed", "Path not available for expansion", "Task has
// no worktree", "Worktree path not found", "git show failed: {}", "File not found at HEAD: {}",
// "File not found: {}", "Cannot read file metadata: {}", "Failed to read file: {}", "File too
// large to expand (exceeds 2 MB limit)", "Binary file — cannot expand". Absolute paths and paths leading out of the worktree are refused too.
Result<std::vector<std::string>> compute_task_file_lines(const std::filesystem::path& repo, const tasks::StateJson& state,
                                                         std::string_view path, IncludeWorkingTree include);

Result<TaskDiff> get_task_diff(const std::string& id, IncludeWorkingTree include, state::AppState& state);
Result<TaskDiffFiles> get_task_diff_files(const std::string& id, IncludeWorkingTree include, state::AppState& state);
Result<TaskFileContent> get_task_file_lines(const std::string& id, const std::string& path,
                                            IncludeWorkingTree include, state::AppState& state);

}  // namespace quorvel::workflow
