#pragma once

// task.md and state.json changed as one. A change that rewrites both (the scope, a phase plan
// amendment, a stage's content) cannot make two renames one: killed between them, the plan in
// task.md and the record in state.json (its phase count, gates and events) would disagree, and the
// page would show the record's "Phase 2 of 3" under a plan of four. So the whole change is first
// written to a note beside the two files, `.task-change.pending.tmp` (git-ignored with the other
// ".*.tmp" files, so never committed), then task.md, then state.json, and the note goes last. A
// note still there when nobody holds the task's lock was left by a writer that died: the next
// holder of the lock, or the project's next open, finishes its change.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

// The note's file name in a task's folder.
inline constexpr std::string_view kTaskChangeNote = ".task-change.pending.tmp";

// Writes task.md and state.json of `task_dir` as one change, under the task's lock. Errors:
// "Failed to write the note of a task change: {}", then those of `after_note` (when given),
// write_task_md and write_state_json. On an error neither file has changed (task.md is put back
// when state.json could not follow it; should that fail too, the note stays and the change is
// finished later). `after_note` writes what the two files will name (a new task's images) once
// the note is there, so that a kill while it runs leaves a change the next open finishes.
Status write_task_files(const std::filesystem::path& task_dir, std::string_view task_md, const StateJson& state,
                        const std::function<Status()>& after_note = {});

// Finishes the change a note in `task_dir` shows was begun: the files it did not reach are
// written and the note goes. A file changed since by someone who did not know of the note (the
// builder's own edit, say) is never overwritten: the note is then dropped, and the fact logged.
// Run under the task's lock: every first hold of it runs this (AppState::task_lock). True when
// there was a note. Errors: those of the writes (the note then stays for the next try).
Result<bool> finish_interrupted_task_change(const std::filesystem::path& task_dir);

// Makes every first hold of a task's lock in `state` finish first what a killed holder left
// (finish_interrupted_task_change), in this window or another on the project. Called once, at
// start-up, before any lock is taken.
void finish_killed_changes_on_lock(state::AppState& state);

// At the project's open: takes the lock of every task with a note, when it is free (a held lock
// is a live writer's), and finishes its change. The ids whose change was finished or dropped.
std::vector<std::string> finish_interrupted_task_changes(const std::filesystem::path& repo, state::AppState& state);

}  // namespace quorvel::tasks
