#pragma once

// Taking origin's commits when the builder also has unpushed artifact commits. A fast-forward
// cannot do it, and without it two builders whose syncs committed at the same time would each
// stay apart from origin for good, although they changed different files. So the pull replays the
// builder's unpushed commits, one by one and each with its own author, date and message, on top
// of origin's branch, when that can be done without a judgement call:
//
// - every unpushed commit is one of the sync's own ("chore(quorvel): ...", one parent, changes
//   only under `.quorvel/`): a builder's own commits are never rewritten;
// - each applies to origin's files without a conflict, except in the shared files the program
//   writes from the others: the memory store merges by entry (memory/store_merge.hpp), and the
//   state directory's README (the task listing) is merged by its owner (`DerivedFileMerge`);
// - the working tree moves like a fast-forward (`git reset --keep`): a file with uncommitted
//   changes that the replay would change stops it, and nothing moves.
//
// The new commits are written as objects before anything moves; origin's history is never
// touched. Everything else (a real conflict, a builder's own commit) is left as it is: the push
// then ends "diverged", both sides kept, for the builder to settle.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::sync::orchestrator {

inline constexpr std::string_view kStateReadme = ".quorvel/README.md";

// Merges two sides of a file the program writes from other records (base, ours = origin's,
// theirs = the builder's); none when it cannot.
using DerivedFileMerge = std::function<std::optional<std::string>(std::string_view path, std::string_view base,
                                                                   std::string_view ours, std::string_view theirs)>;

struct ReplayResult {
  enum class Kind {
    Replayed,  // the branch now sits on origin's, the local commits on top
    NotOurs,   // an unpushed commit is not the sync's own
    Conflict,  // a change conflicts with origin's
    Blocked,   // uncommitted changes (or untracked files) stand in the way
    Failed,    // git failed otherwise
  };
  Kind kind = Kind::Failed;
  std::string detail;
};

// Replays the commits of `branch` that `origin/<branch>` lacks on top of it. `checked_out`: the
// branch is the one the working tree has (its files then move with it).
ReplayResult replay_onto_origin(const std::filesystem::path& repo, const std::string& branch, bool checked_out,
                                const DerivedFileMerge& merge_derived);

}  // namespace quorvel::sync::orchestrator
