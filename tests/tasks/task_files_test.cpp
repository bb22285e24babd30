#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "state/main_thread.hpp"
#include "support/killed_at_flush.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"

namespace quorvel::tasks {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

class TaskFiles : public quorvel::testing::ProjectFixture {
 public:
  // As the program's start-up does.
  void SetUp() override {
    ProjectFixture::SetUp();
    finish_killed_changes_on_lock(state());
  }

  fs::path dir() const { return tasks() / "task-f"; }
  fs::path note() const { return dir() / kTaskChangeNote; }

  // A task's two files, and a change of both killed once task.md is in place (its rename is
  // followed by the 4th flush: note, note's folder, task.md's temporary, its folder).
  void killed_half_way() {
    write_file(dir() / "task.md", "---\nquorvel:\n  id: task-f\n---\n\n# Old\n");
    ASSERT_TRUE(write_state_json(dir(), task_template_state("task-f", "2025-01-01T00:00:00Z")));
    changed_ = task_template_state("task-f", "2025-01-01T00:00:00Z");
    changed_.total_phases = 4;
    ASSERT_TRUE(quorvel::testing::killed_at_flush(4, [&] { return write_task_files(dir(), kNewMd, changed_); }));
    ASSERT_TRUE(fs::exists(note()));
    ASSERT_EQ(read_file(dir() / "task.md"), kNewMd);
    ASSERT_EQ(read_json(dir() / "state.json")["totalPhases"], 1);
  }

  static constexpr const char* kNewMd = "---\nquorvel:\n  id: task-f\n---\n\n# New\n";
  StateJson changed_;
};

TEST_F(TaskFiles, AKilledChangeIsFinishedUnlessItsFilesChangedSince) {
  struct Row {
    const char* name;
    std::function<void(TaskFiles&)> meanwhile;
    bool finished;
  };
  const Row rows[] = {
      {"nothing touched them", [](TaskFiles&) {}, true},
      {"the builder edited task.md", [](TaskFiles& t) { write_file(t.dir() / "task.md", "# Mine\n"); }, false},
      {"a later change rewrote the record",
       [](TaskFiles& t) {
         StateJson later = task_template_state("task-f", "2025-01-03T00:00:00Z");
         later.phase = 1;
         ASSERT_TRUE(write_state_json(t.dir(), later));
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    killed_half_way();
    row.meanwhile(*this);
    const std::string md = read_file(dir() / "task.md");
    const std::string record = read_file(dir() / "state.json");

    EXPECT_EQ(finish_interrupted_task_changes(repo(), state()), std::vector<std::string>{"task-f"});
    EXPECT_FALSE(fs::exists(note()));
    if (row.finished) {
      EXPECT_EQ(read_file(dir() / "task.md"), kNewMd);
      EXPECT_EQ(read_file(dir() / "state.json"), *serialize_state_json(changed_));
    } else {  // what was made since is never overwritten
      EXPECT_EQ(read_file(dir() / "task.md"), md);
      EXPECT_EQ(read_file(dir() / "state.json"), record);
    }
  }
}

// The note of a writer that is still running (it holds the task's lock, here or in another
// window) is its own: the open leaves it. Once that writer is gone, whoever takes the task's lock
// next (a tool call, a page command) finishes the change before reading the files.
TEST_F(TaskFiles, ALiveWritersNoteIsLeftAndTheNextHolderOfTheLockFinishesIt) {
  std::promise<void> held, release;
  std::thread writer([&] {
    std::lock_guard lock(*state().task_lock("task-f"));
    killed_half_way();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_TRUE(finish_interrupted_task_changes(repo(), state()).empty());
  EXPECT_TRUE(fs::exists(note()));
  release.set_value();
  writer.join();

  { std::lock_guard lock(*state().task_lock("task-f")); }
  EXPECT_FALSE(fs::exists(note()));
  EXPECT_EQ(read_file(dir() / "task.md"), kNewMd);
  EXPECT_EQ(read_file(dir() / "state.json"), *serialize_state_json(changed_));
}

// The project's open (a command on the window's thread) finishes a killed change without ever
// waiting for a task's lock there: it only tries it.
TEST_F(TaskFiles, TheOpenFinishesAKilledChangeWithoutWaitingOnTheWindowsThread) {
  killed_half_way();
  const std::uint64_t takes_before = state::task_locks_taken_in_synchronous_commands();
  auto opened = call("open_project", {{"path", repo().string()}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(state::task_locks_taken_in_synchronous_commands(), takes_before);
  EXPECT_FALSE(fs::exists(note()));
  EXPECT_EQ(read_file(dir() / "state.json"), *serialize_state_json(changed_));
  ASSERT_TRUE(state().clear_repo_path());
}

// A note is read only inside the project: one a collaborator committed as a link to a file
// elsewhere (however well it is formed) is refused, never followed, and goes itself; the file it
// names is left as it was.
TEST_F(TaskFiles, ANoteThatLinksOutOfTheProjectIsNeverFollowed) {
  killed_half_way();
  const std::string note_text = read_file(note());
  const std::string md = read_file(dir() / "task.md");
  const std::string record = read_file(dir() / "state.json");
  const fs::path outside = root_.path() / "elsewhere.json";
  write_file(outside, note_text);
  fs::remove(note());
  fs::create_symlink(outside, note());

  { std::lock_guard lock(*state().task_lock("task-f")); }
  EXPECT_FALSE(fs::exists(fs::symlink_status(note())));
  EXPECT_EQ(read_file(outside), note_text);
  EXPECT_EQ(read_file(dir() / "task.md"), md);
  EXPECT_EQ(read_file(dir() / "state.json"), record);
}

// A change whose record cannot be written reports it and changes nothing: task.md goes back, and a
// new task's goes again, so that nothing finishes at the next open a creation reported as failed.
TEST_F(TaskFiles, AChangeWhoseRecordCannotBeWrittenLeavesTaskMdAsItWas) {
  for (const bool had_task_md : {true, false}) {
    SCOPED_TRACE(had_task_md ? "a change" : "a creation");
    fs::remove_all(dir());
    if (had_task_md) write_file(dir() / "task.md", "# Old\n");
    fs::create_directories(dir() / "state.json" / "in-the-way");
    StateJson record = task_template_state("task-f", "2025-01-01T00:00:00Z");
    const Status written = write_task_files(dir(), "# New\n", record);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Failed to rename state.json into place: ")) << written.error();
    if (had_task_md)
      EXPECT_EQ(read_file(dir() / "task.md"), "# Old\n");
    else
      EXPECT_FALSE(fs::exists(dir() / "task.md"));
    EXPECT_FALSE(fs::exists(note()));
  }
}

}  // namespace
}  // namespace quorvel::tasks
