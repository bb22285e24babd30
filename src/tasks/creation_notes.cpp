/*
 * Keeps a follow-up step from being lost when a run stops between creating a task and doing that
 * step. A small JSON note holding the task id and the step is written first; settling reads it
 * back, looks at the task's folder under the repo, and runs the step, drops the note or leaves it
 * for later. The note on disk is the only state the two halves share.
 */
#include "tasks/creation_notes.hpp"

#include <system_error>

#include "observability/log.hpp"
#include "tasks/task_files.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::tasks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoteHead = ".promotion-";
constexpr std::string_view kNoteTail = ".pending.tmp";

enum class TaskStand { Made, BeingWritten, NotMade };

// The change note is looked for before task.md, since task.md can already be there while the
// creation is unfinished. A failed look also gives a type other than not_found, so doubt counts as
// BeingWritten and the step's note is kept.
TaskStand stand_of_task(const fs::path& repo, const std::string& task_id) {
  if (!validate_task_id(task_id)) return TaskStand::NotMade;
  const fs::path dir = repo / ".quorvel" / "tasks" / task_id;
  std::error_code ec;
  if (fs::symlink_status(dir / kTaskChangeNote, ec).type() != fs::file_type::not_found) return TaskStand::BeingWritten;
  return fs::is_regular_file(fs::symlink_status(dir / "task.md", ec)) ? TaskStand::Made : TaskStand::NotMade;
}

}  // namespace

Result<fs::path> note_step_after_creation(const fs::path& folder, const std::string& task_id,
                                          const nlohmann::json& step) {
  constexpr std::string_view kFailed = "Failed to note the step after a task's creation: ";
  // Named by the task, whose id is unique: two creations from one record never share a note.
  const fs::path note = folder / (std::string(kNoteHead) + task_id + std::string(kNoteTail));
  std::string text;
  // dump() throws on text that is not valid UTF-8; nothing has been written by then.
  try {
    text = nlohmann::json{{"taskId", task_id}, {"step", step}}.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(kFailed) + e.what());
  }
  if (Status inside = util::check_quorvel_write(note); !inside) return fail(std::string(kFailed) + inside.error());
  if (Status written = util::atomic_write_text(note, text); !written)
    return fail(std::string(kFailed) + written.error());
  return note;
}

// False means the note stays because the task is still being written; true means it is gone,
// whether the step ran or was dropped. The note is removed only after the step succeeds, so a
// failed step is tried again, and a run killed in between repeats it: `step` must bear running
// twice.
Result<bool> settle_step_after_creation(const fs::path& repo, const fs::path& note, const StepAfterCreation& step) {
  auto text = util::read_text_file(note);
  const nlohmann::json j = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (!j.is_object() || !j.contains("taskId") || !j["taskId"].is_string() || !j.contains("step")) {
    observability::log::warn(kTasksLogTarget, "Dropped an unreadable note of a step after a task's creation",
                             {{"path", note.string()}, {"error", text ? "not such a note" : text.error()}});
  } else {
    const std::string task_id = j["taskId"].get<std::string>();
    const TaskStand stand = stand_of_task(repo, task_id);
    if (stand == TaskStand::BeingWritten) return false;
    if (stand == TaskStand::Made) QV_TRY(step(task_id, j["step"]));
  }
  if (auto gone = util::remove_inside(note); !gone) return fail(gone.error());
  return true;
}

std::vector<std::string> settle_steps_after_creation(const fs::path& repo, const fs::path& folder,
                                                     const StepAfterCreation& step) {
  std::vector<std::string> settled;
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || !util::check_quorvel_folder(folder)) return settled;
  // Collected first, because settling deletes files from the folder being listed.
  std::vector<fs::path> notes;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The strict size test demands an id between head and tail: ".promotion-ab.pending.tmp" has 25
    // characters, less 11 and 12 leaves "ab".
    if (name.size() > kNoteHead.size() + kNoteTail.size() && name.starts_with(kNoteHead) && name.ends_with(kNoteTail))
      notes.push_back(it->path());
  }
  for (const fs::path& note : notes) {
    const std::string name = note.filename().string();
    auto done = settle_step_after_creation(repo, note, step);
    if (!done)
      observability::log::warn(kTasksLogTarget, "Could not settle a step after a task's creation that was interrupted",
                               {{"path", note.string()}, {"error", done.error()}});
    else if (*done)
      settled.push_back(name.substr(kNoteHead.size(), name.size() - kNoteHead.size() - kNoteTail.size()));
  }
  return settled;
}

}  // namespace quorvel::tasks
