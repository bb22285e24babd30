#pragma once

// What the next run does about a worktree operation that a kill (or a failure half-way) left
// unfinished, as its journal (worktree/journal.hpp) tells: a creation is undone, a base sync is
// finished. Each runs before the operation it belongs to starts again, and at the project's open.

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::worktree {

// A worktree creation that did not finish its fill: the half-made worktree goes, its directory
// and git's record of it (even one git left locked while "initializing"); the branch stays, so
// the creation that follows attaches to it. Nothing to do without a journal; either way it
// refuses (checked_worktree_path's error) when the id's worktree path leads out of
// `.quorvel-worktrees`, so that nothing is adopted or made there.
Status undo_interrupted_creation(const std::filesystem::path& repo, std::string_view id);

// Removes the task's worktree whose fill never finished (its directory and git's records of it,
// even one git left locked while "initializing"); the branch stays, so that a creation that
// follows attaches to it. A directory that git does not know as a worktree is left alone, and
// so is a path that leads out of `.quorvel-worktrees` (checked_worktree_path's error).
Status remove_unfinished_worktree(const std::filesystem::path& repo, std::string_view id);

// Whether a registered worktree was filled completely: it has an index, and the link to the
// project's `.quorvel` when the repository has one. A worktree that is not is never adopted.
bool worktree_fill_finished(const std::filesystem::path& repo, const std::filesystem::path& worktree);

// A base sync that moved the worktree's HEAD to its merge commit and was stopped before the
// index, the files, the skip-worktree flags or the `.quorvel` link followed: they follow now, so
// that nothing is ever committed from the pre-sync state. A sync stopped before HEAD moved only
// loses its journal. Also done without a journal when HEAD is a merge commit while the index
// still holds the tree of its first parent (a sync stopped by an older run).
Status finish_interrupted_sync(const std::filesystem::path& worktree, std::string_view id);

// finish_interrupted_sync under the sync lock (taken when it can be, as `who`): what every commit
// made in a task's worktree does first.
Status finish_interrupted_sync_before_commit(const std::filesystem::path& worktree, std::string_view id,
                                             std::string_view who);

class OperationJournal;

// A completion's squash merge that a kill stopped between its first change (the autostash) and
// the end of its checkout update, as its journal tells: when the base reached the squash commit,
// a main checkout on the base follows it (and a folded task record's index entries follow the
// fold); when it did not, nothing moved. Either way the builder's labelled autostash is given
// back. True when the squash landed. The journal stays with the caller, whose completion is not
// finished yet.
Result<bool> settle_interrupted_squash_merge(const std::filesystem::path& repo, const OperationJournal& journal);

// At the project's open, every journal a killed run left: creations undone, syncs finished,
// completions' squash merges settled (the completion itself is finished by the next completion of
// that task, which still finds its journal; a cancellation by the tasks' own settling, which reads
// the task's record). Problems are logged, never returned.
void settle_interrupted_operations(const std::filesystem::path& repo);

}  // namespace quorvel::worktree
