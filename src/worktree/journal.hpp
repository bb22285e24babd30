#pragma once

// The journal of a multi-step git operation (worktree creation, base sync, task completion, task
// cancellation): what was started, on which task, and the commits before and after. A kill between
// any two steps then leaves the next run enough to finish the operation or undo it.
//
// It lives in the repository's git directory, shared by all worktrees:
// `<git-common-dir>/quorvel-journal/<id>.<operation>.json`, written atomically before the
// operation's first ref-changing step, rewritten as it goes and removed after its last step.
// While the operation runs it holds `<id>.<operation>.guard` locked (a flock, released by the
// kernel when the process dies), so a journal counts as left behind only when nobody holds that
// guard: a journal of a live run, in this process or another, is never taken over.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.hpp"
#include "util/result.hpp"

namespace quorvel::worktree {

enum class JournalOperation { CreateWorktree, SyncFromBase, CompleteTask, CancelTask };

// "create_worktree", "sync_from_base", "complete_task", "cancel_task".
std::string_view journal_operation_name(JournalOperation operation);

struct JournalRecord {
  JournalOperation operation = JournalOperation::CreateWorktree;
  std::string id;          // the task (or build) id
  std::string step;        // the step begun last
  std::string started_at;  // RFC 3339, set by begin()
  std::optional<std::string> base_branch;
  std::optional<std::string> old_head;  // the commit before the operation
  std::optional<std::string> new_head;  // the commit it moves to, once known
  std::map<std::string, std::string> notes;  // further names and commits the operation needs back
};

// `<git-common-dir>/quorvel-journal` of the repository that `checkout` (its root or one of its
// worktrees) belongs to. Error: the text of `git rev-parse --git-common-dir`.
Result<std::filesystem::path> journal_dir(const std::filesystem::path& checkout);

// How long begin() waits for another run of the same operation on the same id to end.
inline constexpr std::chrono::milliseconds kJournalGuardWait{10000};

// An operation's hold on its journal: the guard, and the record it rewrites as it goes.
// Destroying it without finish() leaves the record for the next run (the operation was
// interrupted or failed half-way) and releases the guard.
class OperationJournal {
 public:
  // Takes the guard and writes the record. Errors: "Another {operation} of {id} is still
  // running", "Failed to write the operation journal {path}: {}", the journal directory's.
  static Result<OperationJournal> begin(const std::filesystem::path& checkout, JournalRecord record,
                                        std::chrono::milliseconds wait = kJournalGuardWait);

  // The journal an interrupted run of `operation` on `id` left behind, now held by the caller to
  // finish or undo; none when there is no journal or its run is still going. Error: "Unreadable
  // operation journal {path}: {}" (the file is left as it is), the journal directory's.
  static Result<std::optional<OperationJournal>> adopt(const std::filesystem::path& checkout, std::string_view id,
                                                       JournalOperation operation);

  OperationJournal(OperationJournal&&) noexcept = default;
  OperationJournal& operator=(OperationJournal&&) noexcept = default;

  JournalRecord& record() { return record_; }
  const JournalRecord& record() const { return record_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes the record as it now stands. Error: "Failed to write the operation journal {path}: {}".
  Status save();
  // Records `name` as the step begun and saves.
  Status step(std::string name);
  // The operation is complete or undone: removes the record and releases the guard. Error:
  // "Failed to remove the operation journal {path}: {}".
  Status finish();

 private:
  OperationJournal(std::filesystem::path path, platform::LockFile guard, JournalRecord record)
      : path_(std::move(path)), guard_(std::move(guard)), record_(std::move(record)) {}
  std::filesystem::path path_;
  platform::LockFile guard_;
  JournalRecord record_;
};

struct JournalName {
  std::string id;
  JournalOperation operation;
  bool operator==(const JournalName&) const = default;
};

// The journals present in the repository, live or left behind, in file-name order (for the
// project's open, which finishes what earlier runs left). Files that are not journals are skipped.
Result<std::vector<JournalName>> list_journals(const std::filesystem::path& checkout);

}  // namespace quorvel::worktree
