#pragma once

// The operations chat and build records share: the id check, where a record lives, its folder,
// the listing, removal and the locked read-change-write. A record kind names its folder, the
// name of its id in messages and its per-id lock table in the application state; the record
// type brings its own reader (`read_into`) and writer (`agents::write_json_then_rename`).
//
// Every operation that writes a record holds that record's lock from before it looks at the
// file until after the file is written, so a page command and an agent tool changing the same
// record never lose each other's change. Listing takes no lock: the atomic rename gives it the
// old or the new record, never half of one.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/record_file.hpp"
#include "agents/write_json.hpp"
#include "platform/file_lock.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

struct RecordKind {
  std::string_view id_name;   // "chat_id": in "chat_id must not be empty", "chat_id not found: {}"
  std::string_view dir_name;  // "chats": `.quorvel/chats/`, "Failed to create chats dir: {}"
  std::shared_ptr<state::BlockingLock> (state::AppState::*lock)(const std::string&);
};

inline constexpr RecordKind kChatRecords{"chat_id", "chats", &state::AppState::chat_lock};
inline constexpr RecordKind kBuildRecords{"build_id", "builds", &state::AppState::build_lock};

// Whether the page's "userRenamed" flag of a title change is set.
enum class UserRenamed { No, Yes };
inline UserRenamed user_renamed_flag(bool set) { return set ? UserRenamed::Yes : UserRenamed::No; }

// An id that will name a file: refused when empty after trimming white space ("{id_name} must not
// be empty") and when it holds "/", "\", "..", NUL or another control character ("invalid
// {id_name}: {id}"), so the record can never be written outside its folder. Otherwise the id is
// used exactly as given (blanks at its ends stay in the file name).
Status validate_record_id(const RecordKind& kind, std::string_view id);

// `<repo>/.quorvel/<dir_name>`.
std::filesystem::path records_dir(const std::filesystem::path& repo, const RecordKind& kind);
// `<repo>/.quorvel/<dir_name>/<id>.json`.
std::filesystem::path record_file_path(const std::filesystem::path& repo, const RecordKind& kind, std::string_view id);
// Creates the folder with its parents. Error: "Failed to create {dir_name} dir: {}".
Status ensure_records_dir(const std::filesystem::path& repo, const RecordKind& kind);

// A record's lock: within this program, and then its lock file in the project's
// `.quorvel/.locks/`, which keeps out the other windows open on the project (each a process of its
// own), so a change one window reads and writes back never overwrites another's. Both are released
// when the guard goes, the lock file first.
struct RecordGuard {
  std::unique_lock<state::BlockingLock> in_program;
  std::optional<platform::LockFile> across_windows;  // none when the lock file cannot be used (logged)
};
// The record's lock in the project at `repo`, held until the guard is dropped; `id` has passed
// validate_record_id.
RecordGuard lock_record(state::AppState& state, const RecordKind& kind, const std::filesystem::path& repo,
                        std::string_view id);

// The folder's files with the extension "json", in listing order (a write's temporary files end
// in ".tmp" and are passed over); none when the folder does not exist. Error: "Failed to read
// {dir_name} dir: {}".
Result<std::vector<std::filesystem::path>> list_record_files(const std::filesystem::path& repo, const RecordKind& kind);

// "[{dir_name}] skipping {path}: {error}" on standard error.
void warn_skipped_record(const RecordKind& kind, const std::filesystem::path& path, const std::string& error);

// Checks the id, then needs an open project; under the lock deletes the file when it exists.
// Error: "Failed to remove {path}: {}".
Status remove_record(state::AppState& state, const RecordKind& kind, std::string_view id);

// Whether `file` is where the record with this id lives (`<id>.json`). Error, for a record copied
// or committed under another name: "the record's id `{id}` does not name this file".
Status check_record_id_names_file(const std::filesystem::path& file, std::string_view id);

// Every readable record of the open project's folder; unreadable ones are skipped with a warning,
// and so is a record whose id (the member `id` points to) is not its file's name: listed, it would
// stand for another record, and every change made from its row would go to that record's file.
template <class R>
Result<std::vector<R>> list_records(state::AppState& state, const RecordKind& kind, std::string R::*id) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  auto files = list_record_files(*repo, kind);
  if (!files) return fail(files.error());
  std::vector<R> out;
  for (const auto& file : *files) {
    auto record = read_record_file<R>(file);
    if (!record) {
      warn_skipped_record(kind, file, record.error());
      continue;
    }
    if (Status named = check_record_id_names_file(file, (*record).*id); !named) {
      warn_skipped_record(kind, file, named.error());
      continue;
    }
    out.push_back(std::move(*record));
  }
  return out;
}

// Writes the record under its lock after making the folder. With `Existing::Keep` an existing
// file is left as it is (and that is success).
enum class Existing { Keep, Replace };

template <class R>
Status create_record(state::AppState& state, const RecordKind& kind, const std::string& id, const R& record,
                     Existing existing) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  if (Status valid = validate_record_id(kind, id); !valid) return valid;
  auto guard = lock_record(state, kind, *repo, id);
  if (Status made = ensure_records_dir(*repo, kind); !made) return made;
  const auto path = record_file_path(*repo, kind, id);
  std::error_code ec;
  if (existing == Existing::Keep && std::filesystem::exists(path, ec)) return ok();
  return agents::write_json_then_rename(path, record);
}

// The locked read-change-write of one existing record in the given repository: "{id_name} not
// found: {id}" when its file does not exist. The record is written back even when `change` left
// it as it was.
template <class R, class Change>
Status mutate_record_locked(state::AppState& state, const RecordKind& kind, const std::filesystem::path& repo,
                            const std::string& id, Change&& change) {
  if (Status valid = validate_record_id(kind, id); !valid) return valid;
  auto guard = lock_record(state, kind, repo, id);
  const auto path = record_file_path(repo, kind, id);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return fail(std::string(kind.id_name) + " not found: " + id);
  auto record = read_record_file<R>(path);
  if (!record) return fail(record.error());
  change(*record);
  if (Status made = ensure_records_dir(repo, kind); !made) return made;
  return agents::write_json_then_rename(path, *record);
}

// The same in the open project (the page's commands).
template <class R, class Change>
Status mutate_record(state::AppState& state, const RecordKind& kind, const std::string& id, Change&& change) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  return mutate_record_locked<R>(state, kind, *repo, id, std::forward<Change>(change));
}

// Appends each value not yet in `list` (nor earlier among `values`), keeping both orders.
void append_missing(std::vector<std::string>& list, const std::vector<std::string>& values);

}  // namespace quorvel::agents
