/*
 * Checks the task listing through the list_tasks and list_tasks_by_id commands and through
 * list_tasks_at_path directly. Tests write task folders, symlinks and event lists into a temporary
 * project and then compare the rows that come back. Two concerns run through them: a folder that
 * cannot be read, or must not be, is dropped without failing the whole listing, and the computed
 * row members (loop mark, waiting time, follow-ups) follow from stored events and links. Where a
 * test does not fix the order of directory entries, it sorts or looks rows up by id before
 * comparing.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "state/app_state.hpp"
#include "tasks/list_tasks.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::FixtureTask;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;

class ListTasks : public quorvel::testing::ProjectFixture {
 protected:
  // Finds a row by id, since directory order is not fixed. A missing row records a failure and
  // returns null; without that failure, a later EXPECT_FALSE on contains() would pass for a task
  // that was not listed at all.
  json row(const json& list, const std::string& id) {
    for (const json& r : list)
      if (r["id"] == id) return r;
    ADD_FAILURE() << "no row " << id;
    return json();
  }
};

TEST_F(ListTasks, NeedsAnOpenProjectAndListsNothingWithoutATasksDirectory) {
  // A fresh app with no repository opened, dispatched by hand because the fixture's call() is tied
  // to its open project.
  auto other = platform::shell::headless::HeadlessApp::create();
  commands::Context ctx{other, other->state()};
  json body = json::object();
  std::optional<commands::Answer> answer;
  commands::dispatch(commands::command_table(), "list_tasks", &body, ctx, [&](commands::Answer a) { answer = a; });
  // The optional separates two outcomes: empty means the callback never ran, while an engaged
  // value that is false is an error answer. Reading it right after dispatch also requires the
  // command to answer before dispatch returns.
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "No repository path set. Open a repository first.");

  // A project without a tasks directory is a normal state, so the answer is an empty array and not
  // an error.
  std::filesystem::remove_all(tasks());
  EXPECT_EQ(call("list_tasks", json::object())->dump(), "[]");
}

TEST_F(ListTasks, BrokenTaskDirectoriesAreLeftOutAndTheRestListed) {
  write_fixture_task(tasks(), {.id = "task-good-aaaa"});
  // The broken folders fail in different ways: state.json cut off in the middle, front matter with
  // an unclosed YAML sequence, and no task.md at all. The stray file checks that plain files among
  // the folders are passed over.
  write_fixture_task(tasks(), {.id = "task-corrupt-state"});
  write_file(tasks() / "task-corrupt-state" / "state.json", "{\"id\": ");
  write_fixture_task(tasks(), {.id = "task-bad-frontmatter"});
  write_file(tasks() / "task-bad-frontmatter" / "task.md", "---\nquorvel: [\n---\n# X\n");
  std::filesystem::create_directories(tasks() / "task-no-md");
  write_file(tasks() / "task-no-md" / "state.json", "{}");
  write_file(tasks() / "stray.txt", "not a task");

  auto list = call("list_tasks", json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], "task-good-aaaa");
}

// A task's files committed as links: read when they stay in the project, left out when they lead
// out of it (the same rule as reading one task).
TEST_F(ListTasks, TaskFilesLinkedOutOfTheProjectAreLeftOut) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = root_.path() / "elsewhere";
  write_fixture_task(elsewhere, {.id = "task-outside"});
  write_fixture_task(repo() / "kept", {.id = "task-linked-in"});
  // The two directory links differ in where they lead: the first leaves the repository and is
  // dropped, the second ends inside it under kept and is listed.
  fs::create_directory_symlink(elsewhere / "task-outside", tasks() / "task-outside");
  fs::create_directory_symlink(repo() / "kept" / "task-linked-in", tasks() / "task-linked-in");
  // Links a single file of an otherwise real folder, giving task-file-md and task-file-state. One
  // outward link is enough to leave the task out, whichever of the two files it is.
  for (const char* file : {"task.md", "state.json"}) {
    const std::string id = std::string("task-file-") + (file[0] == 't' ? "md" : "state");
    write_fixture_task(tasks(), {.id = id});
    // The target is a complete record with the same id, so its location is the reason for the
    // omission and not its content.
    write_fixture_task(elsewhere, {.id = id});
    fs::remove(tasks() / id / file);
    fs::create_symlink(elsewhere / id / file, tasks() / id / file);
  }
  write_fixture_task(tasks(), {.id = "task-plain"});

  std::vector<std::string> listed;
  for (const TaskSummary& s : list_tasks_at_path(tasks())) listed.push_back(s.id);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"task-linked-in", "task-plain"}));
}

// The page's refresh of the tasks a change named: the same rows as the whole listing gives them,
// in the order named, without names that are no readable task (a deleted one, a stray file, a path
// that climbs out, a task linked out of the project).
TEST_F(ListTasks, ByIdGivesTheNamedTasksRowsAsTheListingDoes) {
  namespace fs = std::filesystem;
  write_fixture_task(tasks(), {.id = "task-one-aaaa"});
  write_fixture_task(tasks(), {.id = "task-two-bbbb"});
  write_fixture_task(tasks(), {.id = "task-three-cccc"});
  write_file(tasks() / "README.md", "# Tasks\n");
  write_fixture_task(root_.path() / "elsewhere", {.id = "task-outside"});
  fs::create_directory_symlink(root_.path() / "elsewhere" / "task-outside", tasks() / "task-outside");
  auto all = call("list_tasks", json::object());
  ASSERT_TRUE(all);

  // Six names give two rows, in the order asked and not the directory's. The name starting with
  // ../ would reach task-one-aaaa if it were joined as a path, but it adds no row; that task
  // appears once, for its plain name.
  auto some = call("list_tasks_by_id", json{{"ids", {"task-three-cccc", "task-gone-dddd", "README.md", "../tasks/task-one-aaaa",
                                                      "task-outside", "task-one-aaaa"}}});
  ASSERT_TRUE(some) << some.error();
  ASSERT_EQ(some->size(), 2u);
  // The answer keeps its keys in written order while json sorts them, so both sides are turned
  // into json before they are compared.
  EXPECT_EQ(json((*some)[0]), row(*all, "task-three-cccc"));
  EXPECT_EQ(json((*some)[1]), row(*all, "task-one-aaaa"));
  // Leaving out ids is an error, not a request for zero rows.
  EXPECT_FALSE(call("list_tasks_by_id", json::object()));
}

// A folder whose state.json is another task's record (a copy committed under a second name, or a
// crafted one) is left out of every listing and refused by the task reader; the task it names
// keeps its own row, whichever of the two folders the directory lists first.
TEST_F(ListTasks, AFolderHoldingAnotherTasksRecordIsLeftOutAndTheOriginalKeepsItsRow) {
  namespace fs = std::filesystem;
  // A folder to create. It counts as a proper task when name equals state_id; the other
  // combinations model copies and forged records.
  struct Folder {
    std::string name;
    std::string state_id;  // the `id` inside its state.json
    std::string title;
  };
  // One directory layout with the rows expected from it. The same rows serve for the full listing
  // and for the request by id.
  struct Case {
    const char* what;
    std::vector<Folder> folders;
    std::vector<std::pair<std::string, std::string>> rows;  // (id, title), sorted by id
  } cases[] = {
      {"a matching record is listed",
       {{"task-a", "task-a", "Original A"}},
       {{"task-a", "Original A"}}},
      {"a whole copy under another name",
       {{"task-a", "task-a", "Original A"}, {"task-b", "task-a", "Original A"}},
       {{"task-a", "Original A"}}},
      {"a crafted record naming an existing task",
       {{"task-a", "task-a", "Original A"}, {"task-0", "task-a", "Impostor"}, {"task-z", "task-a", "Impostor"}},
       {{"task-a", "Original A"}}},
      {"a record naming a task that is not there",
       {{"task-a", "task-a", "Original A"}, {"task-c", "task-gone", "Orphan"}},
       {{"task-a", "Original A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the directory so that folders from the previous case cannot add rows to this one.
    fs::remove_all(tasks());
    fs::create_directories(tasks());
    const fs::path staging = root_.path() / "staging";
    for (const Folder& f : c.folders) {
      fs::remove_all(staging);
      // The fixture writer names the folder after the id, so a mismatch is made by writing to
      // staging and renaming. For task-b holding task-a's record, writing straight into the tasks
      // directory would land on the real task-a instead.
      write_fixture_task(staging, {.id = f.state_id, .title = f.title});
      fs::rename(staging / f.state_id, tasks() / f.name);
    }

    auto list = call("list_tasks", json::object());
    ASSERT_TRUE(list) << list.error();
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& r : *list) rows.emplace_back(r["id"], r["title"]);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);

    std::vector<std::string> names;
    // Asks for every folder by its directory name, the mismatched ones too. Each case expects a
    // single row, so the result needs no sorting.
    for (const Folder& f : c.folders) names.push_back(f.name);
    auto by_id = call("list_tasks_by_id", json{{"ids", names}});
    ASSERT_TRUE(by_id) << by_id.error();
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& r : *by_id) named.emplace_back(r["id"], r["title"]);
    EXPECT_EQ(named, c.rows);

    for (const Folder& f : c.folders) {
      auto read = call("read_task", json{{"id", f.name}});
      // Reading follows the same rule as listing: a matching folder is read, any other is refused
      // with both names in the message. Folder task-b with task-a's record gives an error ending
      // in "names task task-a".
      if (f.name == f.state_id) {
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ((*read)["id"], f.name);
        EXPECT_EQ((*read)["title"], f.title);
      } else {
        ASSERT_FALSE(read) << f.name << " read as " << read->dump();
        EXPECT_EQ(read.error(), "Task not found: state.json in " + (tasks() / f.name).string() + " names task " + f.state_id);
      }
    }
  }
}

TEST_F(ListTasks, RowHasTheDeclaredKeysAndFallsBackToTheIdForAnEmptyTitle) {
  write_fixture_task(tasks(), {.id = "task-plain", .title = ""});
  auto list = call("list_tasks", json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // Comparing the dumped text pins the key order as well as the values, and shows that absent
  // optional members such as mode and linkedIssues are omitted rather than null.
  EXPECT_EQ((*list)[0].dump(),
            R"({"id":"task-plain","title":"task-plain","stage":"scope","status":"active","type":"task","phase":0,)"
            R"("totalPhases":1,"priority":"normal","createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-01T00:00:00Z",)"
            R"("currentStageStatus":"not_started"})");

  // Writes the same task again, now with optional front matter, to show that mode and the links
  // reach the row from task.md.
  write_fixture_task(tasks(), {.id = "task-plain", .frontmatter_extra = "  mode: autonomous\n  linked_issues:\n"
                                                                          "  - system: jira\n    id: ENG-1\n"});
  auto again = call("list_tasks", json::object());
  EXPECT_EQ((*again)[0]["mode"], "autonomous");
  EXPECT_EQ((*again)[0]["linkedIssues"].dump(), R"([{"system":"jira","id":"ENG-1"}])");
}

TEST_F(ListTasks, LoopedBackMarkFollowsTheNewestDecidingEvent) {
  json looped = {{"type", "stage_looped_back"}, {"timestamp", "2025-01-02T00:00:00Z"}};
  json cancelled = {{"type", "task_cancelled"}, {"timestamp", "2025-01-03T00:00:00Z"}};
  json other = {{"type", "stage_agent_started"}, {"stage", "implementation"}, {"timestamp", "2025-01-04T00:00:00Z"}};
  // The cancellation of January 3 is newer than the loop of January 2, so it decides and the mark
  // is absent.
  write_fixture_task(tasks(), {.id = "task-cancelled-after", .stage = "review", .events = {looped, cancelled}});
  // The agent start is newer than the loop but does not decide, so the mark stays. The bare 7 is
  // not an event object; it must be skipped without costing the task its row.
  write_fixture_task(tasks(), {.id = "task-looped", .stage = "implementation", .events = {looped, other, 7}});
  // A completed task carries no mark even though its newest deciding event is a loop back.
  write_fixture_task(tasks(), {.id = "task-done", .status = "completed", .events = {looped}});

  auto list = *call("list_tasks", json::object());
  EXPECT_FALSE(row(list, "task-cancelled-after").contains("isLoopedBack"));
  EXPECT_EQ(row(list, "task-looped")["isLoopedBack"], true);
  EXPECT_FALSE(row(list, "task-done").contains("isLoopedBack"));
}

TEST_F(ListTasks, NeedsYouSinceOnlyForWorkCompletedSinceTheNewestAgentStart) {
  json started1 = {{"type", "stage_agent_started"}, {"stage", "scope"}, {"timestamp", "2025-01-02T00:00:00Z"}};
  json complete = {{"type", "stage_work_complete"}, {"stage", "scope"}, {"timestamp", "2025-01-03T00:00:00Z"}};
  json started2 = {{"type", "stage_agent_started"}, {"stage", "scope"}, {"timestamp", "2025-01-04T00:00:00Z"}};
  write_fixture_task(tasks(), {.id = "task-waiting", .events = {started1, complete}});
  // Same events as the waiting task plus a start on January 4, after the completion on January 3.
  // Work is running again, so needsYouSince is absent, while the waiting task reports the
  // completion's own timestamp.
  write_fixture_task(tasks(), {.id = "task-restarted", .events = {started1, complete, started2}});

  auto list = *call("list_tasks", json::object());
  EXPECT_EQ(row(list, "task-waiting")["currentStageStatus"], "awaiting_approval");
  EXPECT_EQ(row(list, "task-waiting")["needsYouSince"], "2025-01-03T00:00:00Z");
  EXPECT_FALSE(row(list, "task-restarted").contains("needsYouSince"));
}

TEST_F(ListTasks, FollowUpsAreLinkedBothWaysOldestFirstAndStateWinsOverFrontMatter) {
  write_fixture_task(tasks(), {.id = "task-parent", .status = "completed"});
  write_fixture_task(tasks(), {.id = "task-late", .created_at = "2025-02-02T00:00:00Z",
                               .state_extra = {{"followsFrom", "task-parent"}}});
  write_fixture_task(tasks(), {.id = "task-same-a", .created_at = "2025-02-01T00:00:00Z",
                               .state_extra = {{"followsFrom", "task-parent"}}});
  // This one names its parent in task.md alone, which is enough when state.json has no
  // followsFrom.
  write_fixture_task(tasks(), {.id = "task-same-b", .created_at = "2025-02-01T00:00:00Z",
                               .frontmatter_extra = "  follows_from: task-parent\n"});
  // The two files disagree. state.json wins, so the row names a parent that does not exist and
  // task-parent must not count this task as a follow-up.
  write_fixture_task(tasks(), {.id = "task-both", .created_at = "2025-03-01T00:00:00Z",
                               .state_extra = {{"followsFrom", "task-missing-parent"}},
                               .frontmatter_extra = "  follows_from: task-parent\n"});

  auto list = *call("list_tasks", json::object());
  EXPECT_EQ(row(list, "task-both")["followsFrom"], "task-missing-parent");
  EXPECT_EQ(row(list, "task-same-b")["followsFrom"], "task-parent");

  // Equal times keep the listing order, which is the directory's.
  std::vector<std::string> same;
  // Takes the two tasks created on February 1 in the order the listing gave them, then adds
  // task-late from February 2. The exact comparison also proves that task-both is not among the
  // follow-ups.
  for (const auto& r : list)
    if (r["id"] == "task-same-a" || r["id"] == "task-same-b") same.push_back(r["id"]);
  same.push_back("task-late");
  EXPECT_EQ(row(list, "task-parent")["followedUpBy"], json(same));
  EXPECT_FALSE(row(list, "task-late").contains("followedUpBy"));
}

TEST_F(ListTasks, ManyTasksAreListedInDirectoryOrderWithTheBrokenOnesLeftOut) {
  for (int i = 0; i < 60; ++i) write_fixture_task(tasks(), {.id = "task-n" + std::to_string(i)});
  // Valid JSON but not an object, while the front matter below is never closed. Both folders fail
  // to read, leaving 58 of the 60.
  write_file(tasks() / "task-n7" / "state.json", "[]");
  write_file(tasks() / "task-n31" / "task.md", "---\nbroken");
  std::vector<std::string> expected;
  // The expected order comes from iterating the directory itself, so nothing is sorted here. It
  // holds because the directory does not change between this pass and the listing.
  for (const auto& e : std::filesystem::directory_iterator(tasks()))
    if (e.path().filename() != "task-n7" && e.path().filename() != "task-n31") expected.push_back(e.path().filename());
  std::vector<std::string> listed;
  for (const TaskSummary& s : list_tasks_at_path(tasks())) listed.push_back(s.id);
  EXPECT_EQ(listed, expected);
}

// A collaborator's task.md whose front matter names one long anchored text many times: read as
// it is written it would be copied at every alias (a file of a few megabytes would take gigabytes).
// The task is left out; its neighbours are listed.
TEST_F(ListTasks, AFrontMatterAliasingOneLongTextManyTimesIsLeftOut) {
  // The title has 1 << 20 = 1,048,576 characters and is written once under an anchor. With the 40
  // aliases below, expanding it would give 41 copies, about 43 million characters from a file of
  // little more than one megabyte.
  std::string issues = "  linked_issues:\n    - &issue {system: github, id: '1', title: '" + std::string(1 << 20, 'x') + "'}\n";
  for (int i = 0; i < 40; ++i) issues += "    - *issue\n";
  write_fixture_task(tasks(), {.id = "task-alias-bomb", .frontmatter_extra = issues});
  write_fixture_task(tasks(), {.id = "task-plain"});
  ASSERT_EQ(quorvel::testing::sh("cd " + quorvel::testing::quote(repo()) +
                                 " && git add .quorvel && git commit -q -m 'collaborator tasks'"),
            0);

  std::vector<std::string> listed;
  for (const TaskSummary& s : list_tasks_at_path(tasks())) listed.push_back(s.id);
  EXPECT_EQ(listed, (std::vector<std::string>{"task-plain"}));
}

}  // namespace
}  // namespace quorvel::tasks
