#pragma once

// Merging with git plumbing: the result is computed as tree and commit objects before any
// branch, index or file changes, and the state directory `.quorvel/` never takes part in what a
// merge decides. Needs git 2.38 (`git merge-tree --write-tree`).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::worktree {

inline constexpr std::string_view kSyncMergeIndex = "quorvel-sync-merge.index";
inline constexpr std::string_view kFoldMetadataIndex = "quorvel-fold-metadata.index";

struct MergeTreeOutcome {
  enum class Kind { Clean, Conflicted, ToolingError };
  Kind kind = Kind::ToolingError;
  std::optional<std::string> tree;  // Clean: always; Conflicted: when git wrote one
  std::vector<std::string> paths;   // Conflicted: first-seen order, no repeats
  std::string stderr_text;          // Conflicted
  std::string message;              // ToolingError
};

// The one text of every ToolingError: git too old or merge-tree unusable.
std::string merge_tree_tooling_message();

// `git merge-tree --write-tree -z <ours> <theirs>` in `dir`.
MergeTreeOutcome run_merge_tree(const std::filesystem::path& dir, std::string_view ours, std::string_view theirs);

// git's messages, then "Conflicted paths:" with one two-space-indented path per line.
std::string format_merge_tree_conflict_message(std::string_view stderr_text, const std::vector<std::string>& paths);

// True when there are conflicted paths and every one lies under ".quorvel/": such a conflict does
// not count, as the `.quorvel` subtree of the result is replaced anyway.
bool conflicts_confined_to_quorvel(const std::vector<std::string>& paths);

// What fills the rebuilt subtree.
struct SubtreeFill {
  enum class Kind { WorkingTree, TreeIsh, Nothing };
  Kind kind = Kind::Nothing;
  std::string tree_ish;  // TreeIsh
};

// Rebuilds the tree of `base` (a tree or commit) in the temporary index `<git-dir>/<index_name>`
// with the entries under `subtree` replaced as `fill` says; returns the new tree id. Two runs on
// one temporary index never overlap, in this process or another.
Result<std::string> build_tree_with_task_subtree(const std::filesystem::path& dir, std::string_view index_name,
                                                 std::string_view base, std::string_view subtree,
                                                 const SubtreeFill& fill);

// `merged_tree` with its `.quorvel` subtree replaced by that of commit `head` (or removed when
// `head` has none).
Result<std::string> patch_quorvel_subtree_to_head(const std::filesystem::path& dir, std::string_view merged_tree,
                                                  std::string_view head);

// Writes a commit object (message through standard input); returns its id.
Result<std::string> git_commit_tree(const std::filesystem::path& dir, std::string_view tree,
                                    const std::vector<std::string>& parents, std::string_view message);

// The worktree side of the base sync's merge. A failure is either a text the sync reports as its
// Conflict outcome, or its invocation failure.
struct PlumbingMergeFailure {
  enum class Kind { Conflict, Invocation };
  Kind kind = Kind::Conflict;
  std::string text;
};

// `before_moving_head`, when given, runs with the new commit right before HEAD moves (the sync
// writes its journal there); its error ends the merge with nothing moved, as an invocation failure.
std::expected<void, PlumbingMergeFailure> run_plumbing_merge_with_quorvel_isolation(
    const std::filesystem::path& worktree, std::string_view head, std::string_view base, std::string_view message,
    const std::function<Status(std::string_view new_commit)>& before_moving_head = {});

// The last steps of that merge, once HEAD has moved: the worktree's index and files are rewritten
// from HEAD with its `.quorvel` link set aside, the `.quorvel` entries are marked skip-worktree
// again, and the link is put back. Also what finishes a sync that a kill interrupted.
std::expected<void, PlumbingMergeFailure> refresh_worktree_to_head(const std::filesystem::path& worktree);

}  // namespace quorvel::worktree
