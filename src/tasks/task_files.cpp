/*
 * Changes task.md and state.json as a pair, although each is a separate file that can only be
 * replaced by itself. A note with both new texts is stored first and removed once the pair is
 * written or put back; if the process dies in between, the note remains, and a later pass compares
 * the files with it and writes what is still pending. That pass runs from a callback on the task
 * locks or over all tasks of a project. write_task_files takes no lock itself, so its caller must
 * hold the task's lock, by which the project-wide pass recognises a live writer.
 */
#include "tasks/task_files.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <system_error>

#include "observability/log.hpp"
#include "state/app_state.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/project_dirs.hpp"
#include "util/sha256.hpp"

namespace quorvel::tasks {

namespace fs = std::filesystem;

namespace {

// What the note holds: both new texts, and the digests of the texts they replace (empty for a
// file that was not there), by which a file changed since is told from one the change never reached.
struct ChangeNote {
  // The new texts are stored whole, so finishing needs nothing but the note. The old ones are only
  // digests, so an interrupted change can be completed from it but not undone.
  std::string task_md;
  std::string state_json;
  std::string replaced_task_md;
  std::string replaced_state_json;
};

fs::path note_path(const fs::path& task_dir) { return task_dir / kTaskChangeNote; }

// A file that cannot be read gives the same empty result as one that is not there.
std::optional<std::string> current_bytes(const fs::path& file) {
  auto bytes = util::read_file_bytes(file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The digest of an empty file is still 64 hex digits, so the empty string cannot be mistaken for a
// file that exists but has no content.
std::string digest_of(const std::optional<std::string>& bytes) { return bytes ? util::sha256_hex(*bytes) : ""; }

Result<ChangeNote> read_note(const fs::path& task_dir) {
  QV_TRY_ASSIGN(const std::string text, util::read_text_file(note_path(task_dir)));
  // With exceptions switched off, broken JSON gives a discarded value that is not an object, so it
  // fails in the loop below like a note lacking a key.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  ChangeNote note;
  const std::pair<const char*, std::string*> fields[] = {{"taskMd", &note.task_md},
                                                         {"stateJson", &note.state_json},
                                                         {"replacedTaskMd", &note.replaced_task_md},
                                                         {"replacedStateJson", &note.replaced_state_json}};
  for (const auto& [key, out] : fields) {
    // contains has to come before the lookup, because operator[] on a const JSON object requires
    // the key to exist.
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return fail(std::string("no text under ") + key);
    *out = j[key].get<std::string>();
  }
  return note;
}

// A failed removal is only logged, since the change itself is done. The next pass finds both files
// as written, or changed since, and tries to remove the note again.
void drop_note(const fs::path& task_dir) {
  if (auto gone = util::remove_inside(note_path(task_dir)); !gone)
    observability::log::warn(kTasksLogTarget, "Could not remove the note of a finished task change",
                             {{"path", note_path(task_dir).string()}, {"error", gone.error()}});
}

// Where one file stands against the note.
enum class FileStand { Written, Pending, ChangedSince };

// Equality with the new text is tested first, so a file the change leaves identical counts as
// written. A missing file whose replaced digest is empty is pending: the change was to create it.
FileStand stand_of(const std::optional<std::string>& current, const std::string& wanted, const std::string& replaced) {
  if (current && *current == wanted) return FileStand::Written;
  return digest_of(current) == replaced ? FileStand::Pending : FileStand::ChangedSince;
}

}  // namespace

Status write_task_files(const fs::path& task_dir, std::string_view task_md, const StateJson& state,
                        const std::function<Status()>& after_note) {
  // Serialized before anything is stored, so a state that cannot be written as JSON fails with the
  // disk untouched.
  QV_TRY_ASSIGN(const std::string state_text, serialize_state_json(state));
  // Kept in full because a failed state.json write puts it back. For state.json a digest is
  // enough, as it is written last and never has to be restored.
  const std::optional<std::string> old_md = current_bytes(task_dir / "task.md");
  std::string note;
  try {
    // dump throws when task_md is not valid UTF-8, which the catch below turns into an ordinary
    // error.
    note = nlohmann::json{{"taskMd", std::string(task_md)},
                          {"stateJson", state_text},
                          {"replacedTaskMd", digest_of(old_md)},
                          {"replacedStateJson", digest_of(current_bytes(task_dir / "state.json"))}}
               .dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Failed to write the note of a task change: ") + e.what());
  }
  // The note must be stored before either file is touched. From here on, a killed process leaves a
  // change that will be completed, not dropped.
  if (Status written = util::atomic_write_text(note_path(task_dir), note); !written)
    return fail("Failed to write the note of a task change: " + written.error());
  // Runs while both files are still the old ones. Its failure cancels the change, but if the
  // process is killed during it, the note makes the next pass write both files.
  if (after_note) {
    if (Status done = after_note(); !done) {
      drop_note(task_dir);
      return done;
    }
  }

  // If this first write fails, state.json is still the old one, so the note can go.
  if (Status md = write_task_md(task_dir, task_md); !md) {
    drop_note(task_dir);
    return md;
  }
  if (Status st = write_state_json_text(task_dir, state_text); !st) {
    // A change that failed leaves nothing behind: task.md goes back (a new task's goes again, so
    // that a creation the builder was told failed does not come back at the next open). Should
    // that fail too, the note stays and the next run finishes the change, so that the two files
    // never disagree.
    const bool put_back = old_md ? static_cast<bool>(write_task_md(task_dir, *old_md))
                                 : static_cast<bool>(util::remove_inside(task_dir / "task.md"));
    if (put_back) drop_note(task_dir);
    return st;
  }
  drop_note(task_dir);
  return ok();
}

// True means that a note was found and dealt with, which includes dropping it without writing
// anything; false means there was none.
Result<bool> finish_interrupted_task_change(const fs::path& task_dir) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link in the note's place still counts as a
  // note.
  if (fs::symlink_status(note_path(task_dir), ec).type() == fs::file_type::not_found) return false;
  auto note = read_note(task_dir);
  if (!note) {
    observability::log::warn(kTasksLogTarget, "Dropped an unreadable note of an interrupted task change",
                             {{"path", note_path(task_dir).string()}, {"error", note.error()}});
    drop_note(task_dir);
    return true;
  }
  // After a kill between the two writes, task.md is Written and state.json is Pending, so only
  // state.json is written below.
  const FileStand md = stand_of(current_bytes(task_dir / "task.md"), note->task_md, note->replaced_task_md);
  const FileStand st = stand_of(current_bytes(task_dir / "state.json"), note->state_json, note->replaced_state_json);
  // One file changed since is enough to write neither: completing the other would pair a newer
  // text with an older change.
  if (md == FileStand::ChangedSince || st == FileStand::ChangedSince) {
    observability::log::warn(kTasksLogTarget,
                             "An interrupted task change was not finished: its files have been changed since",
                             {{"task", task_dir.filename().string()},
                              {"changed", md == FileStand::ChangedSince ? "task.md" : "state.json"}});
    drop_note(task_dir);
    return true;
  }
  // A failed write returns here with the note still in place, so a later pass can try again.
  if (md == FileStand::Pending) QV_TRY(write_task_md(task_dir, note->task_md));
  if (st == FileStand::Pending) QV_TRY(write_state_json_text(task_dir, note->state_json));
  drop_note(task_dir);
  return true;
}

void finish_killed_changes_on_lock(state::AppState& state) {
  state.set_task_lock_first_hold([&state](const std::string& task_id) {
    // The id becomes part of a path below, so an invalid one is turned away first. The callback
    // has no result to return, so a failure is only logged.
    if (!validate_task_id(task_id)) return;
    auto tasks = state.get_tasks_path();
    if (!tasks) return;
    if (auto done = finish_interrupted_task_change(*tasks / task_id); !done)
      observability::log::warn(kTasksLogTarget, "Could not finish a task change that was interrupted",
                               {{"task_id", task_id}, {"error", done.error()}});
  });
}

std::vector<std::string> finish_interrupted_task_changes(const fs::path& repo, state::AppState& state) {
  std::vector<std::string> finished;
  const fs::path tasks_dir = repo / ".quorvel" / "tasks";
  std::error_code ec;
  if (!fs::is_directory(tasks_dir, ec) || !util::check_quorvel_folder(tasks_dir)) return finished;
  // An error while walking the folder ends the loop, and the tasks finished up to then are still
  // returned.
  for (fs::directory_iterator it(tasks_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    std::error_code note_ec;
    // Both tests come before the lock, so tasks without a note never have theirs taken.
    if (!validate_task_id(id) || fs::symlink_status(note_path(it->path()), note_ec).type() == fs::file_type::not_found)
      continue;
    // A held lock is a live writer's, whose note is its own to remove.
    std::unique_lock lock(*state.task_lock(id), std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (auto done = finish_interrupted_task_change(it->path()); !done)
      observability::log::warn(kTasksLogTarget, "Could not finish a task change that was interrupted",
                               {{"task_id", id}, {"error", done.error()}});
    // Looks for the note itself instead of the returned bool, so an id is left out while its note
    // could not be removed. A task whose note was dropped because its files had changed is listed
    // too.
    if (fs::symlink_status(note_path(it->path()), note_ec).type() == fs::file_type::not_found) finished.push_back(id);
  }
  return finished;
}

}  // namespace quorvel::tasks
