/*
 * Covers how a task comes into being: through the create and import commands, through helpers for
 * image data, base branches and folder names, and through the repair done when a project is
 * opened. Creation is expected to be all or nothing, so tests stop it by bad input, by a file size
 * limit and by a kill at successive flushes, then look at the folder, the task list or git status.
 * The repair works from what a stopped creation left on disk and must leave alone folders that are
 * committed, recent or already whole.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "config/scaffold.hpp"
#include "scanner/scanner.hpp"
#include "state/app_state.hpp"
#include "support/file_size_limit.hpp"
#include "support/recording_orchestrator.hpp"
#include "support/killed_at_flush.hpp"
#include "support/scoped_env.hpp"
#include "tasks/readme.hpp"
#include "tasks/create_task.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "tasks/task_files.hpp"
#include "util/utf8.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::read_file;
using quorvel::testing::sh;
using quorvel::testing::quote;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
namespace fs = std::filesystem;

class CreateTask : public quorvel::testing::ProjectFixture {
 protected:
  fs::path dir_of(const json& task) { return tasks() / task["id"].get<std::string>(); }
  std::string state_text(const json& task) { return read_file(dir_of(task) / "state.json"); }
};

const std::string kGif = "R0lGODlhAQABAAAAACw=";  // 14 bytes

TEST_F(CreateTask, TitleAloneGivesTheDefaultsAndAWholeNewTaskDirectory) {
  auto task = call("create_task", {{"title", "Fix the login"}, {"taskType", nullptr}});
  ASSERT_TRUE(task) << task.error();
  const std::string id = (*task)["id"];
  // The title is lowercased and hyphenated, then 12 more characters follow, so the id here is 19 +
  // 12 = 31 characters long.
  EXPECT_TRUE(id.starts_with("task-fix-the-login-"));
  EXPECT_EQ(id.size(), std::string("task-fix-the-login-").size() + 12);
  EXPECT_EQ((*task)["title"], "Fix the login");
  EXPECT_EQ((*task)["type"], "task");
  EXPECT_EQ((*task)["status"], "active");
  EXPECT_EQ((*task)["stage"], "scope");

  const std::string md = read_file(dir_of(*task) / "task.md");
  EXPECT_EQ(md, "---\nquorvel:\n  id: " + id +
                    "\n  type: task\n  status: active\n  stage: scope\n  phase: 0\n  total_phases: 1\n"
                    "  priority: normal\n  source: manual\n  branch_strategy: worktree\n  mode: human-in-the-loop\n"
                    "  created_by: T\n  assignee: T\n---\n\n# Fix the login\n\n## Story Brief\n\n\n");
  const json state = json::parse(state_text(*task));
  // Options that were not chosen leave no key at all, not even a null.
  EXPECT_FALSE(state.contains("followsFrom"));
  EXPECT_FALSE(state.contains("worktreeBaseBranchOverride"));
  EXPECT_EQ(state["stages"].size(), 6u);
  EXPECT_FALSE(fs::exists(dir_of(*task) / "attachments"));
  // The README lists the new task.
  EXPECT_NE(read_file(quorvel() / "README.md").find("| Fix the login | scope | active |"), std::string::npos);
}

TEST_F(CreateTask, ImagesBecomeNumberedAttachmentsReferencedFromTheBrief) {
  // Five entries give four files: the first is skipped without using up a number, so the gif is
  // img-001. The svg type and the entry without a header both get png.
  auto task = call("create_task", {{"title", "Pics"},
                                   {"initialContext", "See these"},
                                   {"images", {"", "data:image/gif;base64," + kGif, "data:image/svg+xml;base64," + kGif,
                                               "data:image/jpg;base64," + kGif, kGif}}});
  ASSERT_TRUE(task) << task.error();
  const fs::path att = dir_of(*task) / "attachments";
  EXPECT_EQ(read_file(att / "img-001.gif").size(), 14u);
  EXPECT_TRUE(fs::exists(att / "img-002.png"));
  EXPECT_TRUE(fs::exists(att / "img-003.jpg"));
  EXPECT_TRUE(fs::exists(att / "img-004.png"));
  EXPECT_EQ(std::distance(fs::directory_iterator(att), fs::directory_iterator()), 4);
  // A blank line parts the text from the images; without text, as in the next case, the images
  // follow the heading directly.
  EXPECT_NE((*task)["body"].get<std::string>().find(
                "## Story Brief\n\nSee these\n\n![image-1](attachments/img-001.gif)\n![image-2](attachments/img-002.png)\n"
                "![image-3](attachments/img-003.jpg)\n![image-4](attachments/img-004.png)\n"),
            std::string::npos)
      << (*task)["body"];

  // The header only picks among fixed extensions: nothing in it reaches the file name.
  auto alone = call("create_task", {{"title", "One"}, {"images", {"data:../../../../evil/x.sh;base64," + kGif}}});
  ASSERT_TRUE(alone);
  EXPECT_NE((*alone)["body"].get<std::string>().find("## Story Brief\n\n![image-1](attachments/img-001.png)\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir_of(*alone) / "attachments" / "img-001.png"));
  EXPECT_FALSE(fs::exists(root_.path() / "evil"));
}

TEST_F(CreateTask, BadImageDataStopsBeforeTheTaskFiles) {
  const char* bad[] = {"R0lGODlhAQABAAAAACw", "R0lGODlh\nAQABAAAAACw=", "R0lGODlhAQABAAAAAC x="};
  for (const char* data : bad) {
    auto task = call("create_task", {{"title", "Broken image"}, {"images", {std::string("data:image/png;base64,") + data}}});
    ASSERT_FALSE(task);
    EXPECT_TRUE(task.error().starts_with("Failed to decode image 1: ")) << task.error();
  }
  // The images are read before anything is written: no attempt left a folder.
  EXPECT_TRUE(fs::is_empty(tasks()));
  EXPECT_EQ(call("list_tasks", json::object())->dump(), "[]");
  // A list element that is not text is refused before anything runs.
  EXPECT_EQ(call("create_task", {{"title", "x"}, {"images", {1}}}).error(),
            "invalid args `images` for command `create_task`: invalid type: integer `1`, expected a string");
}

// A disk that fills up part-way through a creation with images: the builder is told it failed,
// so no image it wrote is left for the sync to commit as a task of that id, nor the task's folder,
// which would still count as a task in the project's scan.
TEST_F(CreateTask, ACreationStoppedByAFullDiskLeavesNoAttachmentForTheSync) {
  // Four characters decode to three bytes, so 2000 groups make 6000 bytes, above the 4096 limit
  // used with it.
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "QUFB";  // 6000 bytes
  struct Case {
    const char* what;
    std::vector<std::string> images;
    std::string context;
    bool import;
    std::uintmax_t limit;
    const char* error;
  };
  // The limit decides which write fails. At 4096 the 14-byte image fits, so the failure comes at
  // the 6000-byte second image or, in the next case, at the note for a task with a 6000-character
  // brief. An import already exceeds 1024 with its note.
  const Case cases[] = {
      {"the second image", {kGif, big}, "", false, 4096, "Failed to write attachment img-002.png: "},
      {"the task files", {kGif}, std::string(6000, 'c'), false, 4096, "Failed to write the note of a task change: "},
      {"an imported issue's files", {}, "", true, 1024, "Failed to write the note of a task change: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateTaskCoreInput in;
    in.tasks_dir = tasks();
    in.title = "Full disk";
    in.branch_strategy = "worktree";
    in.initial_context = c.context;
    in.images = c.images;
    // The size limit plays the full disk: a write beyond it fails with "File too large". No value
    // comes back when the call succeeded, and then there would be no failure to examine.
    auto error = quorvel::testing::error_with_file_size_limit(c.limit, [&]() -> Status {
      if (c.import) {
        auto imported = import_external({"jira", "ENG-7"}, state());
        return imported ? ok() : fail(imported.error());
      }
      auto made = create_task_core(in);
      return made ? ok() : fail(made.error());
    });
    ASSERT_TRUE(error) << "the creation succeeded";
    EXPECT_TRUE(error->starts_with(c.error)) << *error;
    EXPECT_NE(error->find("File too large"), std::string::npos) << *error;
    auto listed = call("list_tasks", json::object());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->dump(), "[]");
    // The command exits with 0 only if git status prints nothing, untracked files included.
    EXPECT_EQ(sh("cd " + quote(repo()) + " && test -z \"$(git status --porcelain --untracked-files=all -- .quorvel/tasks)\""), 0)
        << c.what;
    // The path after << is read only when the check fails, so the iterator is never dereferenced
    // on an empty folder.
    EXPECT_TRUE(fs::is_empty(tasks())) << fs::directory_iterator(tasks())->path();
    auto scanned = scanner::scan_repo_at_path(repo());
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->task_count, 0u);
  }
}

// A cloned repository can commit `.quorvel/tasks` as a link to anywhere: task creation refuses to
// write through it.
TEST_F(CreateTask, ALinkedTasksFolderLeadingOutOfTheProjectIsRefused) {
  TempDir elsewhere;
  fs::remove_all(tasks());
  fs::create_directory_symlink(elsewhere.path(), tasks());
  auto task = call("create_task", {{"title", "Through the link"}});
  ASSERT_FALSE(task);
  EXPECT_TRUE(task.error().starts_with("Failed to create task directory: Refusing to write ")) << task.error();
  EXPECT_NE(task.error().find("it leads outside the project"), std::string::npos) << task.error();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(Base64Strict, AcceptsOnlyCanonicalPaddedText) {
  EXPECT_EQ(*decode_base64_strict(""), "");
  EXPECT_EQ(*decode_base64_strict("aGk="), "hi");
  EXPECT_EQ(*decode_base64_strict("aGV5"), "hey");
  // Takes the standard alphabet with / and +: the values 63, 62 and 60 are the bits 111111 111110
  // 111100, of which the first 16 are ff ef.
  EXPECT_EQ(*decode_base64_strict("/+8="), std::string("\xff\xef"));
  // Offsets count from 0. "aGV5a" leaves one symbol over, whose 6 bits cannot fill a byte. The -
  // is from the URL alphabet. In "aGl=" the l is 37, binary 100101, and its last two bits belong
  // to no byte, so they must be 0 as in k, which is 36.
  const std::pair<const char*, const char*> rejected[] = {
      {"aGk", "Invalid padding"},
      {"aGV5a", "Invalid input length."},
      {"aG=k", "Invalid padding"},
      {"aGk=aGk=", "Invalid padding"},
      {"aG k", "Invalid symbol 32, offset 2."},
      {"aGk-", "Invalid symbol 45, offset 3."},
      {"aGl=", "Invalid last symbol 108, offset 2."},
  };
  for (const auto& [text, message] : rejected) {
    auto decoded = decode_base64_strict(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), message) << text;
  }
}

TEST(BaseBranchOverride, TrimmedNameMustBeAListedBranchAndAPlainName) {
  const std::vector<std::string> branches = {"develop", "main"};
  // The result has two layers: the call succeeded, and the value inside is empty, meaning no
  // override. A blank name means the same.
  EXPECT_EQ(*validate_base_branch_override(std::nullopt, branches), std::nullopt);
  EXPECT_EQ(*validate_base_branch_override("  \t", branches), std::nullopt);
  EXPECT_EQ(*validate_base_branch_override("  develop ", branches), "develop");
  // With no branches to compare against, membership is not checked, but the form of the name still
  // is: "-x" is refused below.
  EXPECT_EQ(*validate_base_branch_override("anything", {}), "anything");
  // The first is a plain name that is not listed. A leading dash could be read by git as an
  // option; the last two hold a control character and a no-break space.
  for (const char* bad : {"feature", "-develop", "dev elop", "dev\x01", "dev\xc2\xa0x"}) {
    auto checked = validate_base_branch_override(std::string(bad), branches);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error(), "\"" + util::trim_copy(bad) + "\" is not a branch in this repo. Pick an existing branch.");
  }
  EXPECT_FALSE(validate_base_branch_override("-x", {}));
}

TEST_F(CreateTask, OverrideIsCheckedAgainstTheRepositoryAndStoredTrimmed) {
  ASSERT_EQ(sh("git -C " + quote(repo()) + " branch develop"), 0);
  auto task = call("create_task", {{"title", "On develop"}, {"baseBranchOverride", " develop "}});
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(json::parse(state_text(*task))["worktreeBaseBranchOverride"], "develop");

  auto missing = call("create_task", {{"title", "Nope"}, {"baseBranchOverride", "release"}});
  EXPECT_EQ(missing.error(), "\"release\" is not a branch in this repo. Pick an existing branch.");
  // One folder, that of the first task: the refused branch name was caught before a folder was
  // made.
  EXPECT_EQ(std::distance(fs::directory_iterator(tasks()), fs::directory_iterator()), 1);
}

TEST_F(CreateTask, ANewIdNeverReusesAnExistingDirectory) {
  fs::create_directories(tasks() / "task-x-taken");
  write_file(tasks() / "task-x-taken" / "keep", "old");
  write_file(tasks() / "task-x-file", "a file of that name");
  int calls = 0;
  // The generator hands out a folder's name, then a plain file's, then a free one. Three calls
  // prove that each clash, of either kind, asked for a new id.
  auto made = make_task_directory(tasks(), [&] {
    const char* ids[] = {"task-x-taken", "task-x-file", "task-x-fresh"};
    return std::string(ids[calls++]);
  });
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->first, "task-x-fresh");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(read_file(tasks() / "task-x-taken" / "keep"), "old");

  // A generator that repeats itself must end in an error after a bounded number of tries, not in
  // an endless loop.
  auto never = make_task_directory(tasks(), [] { return std::string("task-x-taken"); });
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "Failed to create task directory: File exists (os error 17)");
}

TEST_F(CreateTask, ImportUsesThePlaceholderTitleAndRecordsTheIssueOnlyInTheTaskFile) {
  auto task = call("import_external", {{"sourceSystem", "jira"}, {"sourceId", "ENG-42"}});
  ASSERT_TRUE(task) << task.error();
  // Without an external title, the source id fills a placeholder. The id of the task is then built
  // from source id and system, while a given title, as in the second import, is used instead:
  // "Crash" gives task-crash-.
  EXPECT_EQ((*task)["title"], "Importing ENG-42 \xE2\x80\x94 scoping in progress");
  EXPECT_TRUE((*task)["id"].get<std::string>().starts_with("task-eng-42-jira-"));
  EXPECT_FALSE(task->contains("linkedIssues"));
  const std::string md = read_file(dir_of(*task) / "task.md");
  EXPECT_NE(md.find("  priority: normal\n  source: imported\n  source_system: jira\n  source_id: ENG-42\n  branch_strategy"),
            std::string::npos);
  EXPECT_NE(md.find("**Imported Issue**\n- **Source system:** jira\n- **Source ID:** ENG-42\n"), std::string::npos);
  EXPECT_EQ(md.find("Source URL"), std::string::npos);
  EXPECT_FALSE(fs::exists(quorvel() / "README.md"));  // imports leave the README alone

  auto with_url = call("import_external", {{"sourceSystem", "github"}, {"sourceId", "7"}, {"externalTitle", "Crash"},
                                           {"sourceUrl", "https://example.com/7"}});
  ASSERT_TRUE(with_url);
  const std::string md2 = read_file(dir_of(*with_url) / "task.md");
  EXPECT_NE(md2.find("  source_url: https://example.com/7\n"), std::string::npos);
  EXPECT_NE(md2.find("- **Source URL:** https://example.com/7\n"), std::string::npos);
  EXPECT_TRUE((*with_url)["id"].get<std::string>().starts_with("task-crash-"));
}

TEST_F(CreateTask, CreationAndImportQueueTheirDirectoryWithARunningSync) {
  // The state takes ownership below; the raw pointer is kept for reading the requests and is valid
  // as long as the state holds the object.
  auto orchestrator = new quorvel::testing::RecordingOrchestrator;
  *state().sync_orchestrator.lock() = std::unique_ptr<sync::orchestrator::SyncOrchestratorHandle>(orchestrator);
  auto created = call("create_task", {{"title", "Queued"}});
  auto imported = call("import_external", {{"sourceSystem", "jira"}, {"sourceId", "A-1"}});
  ASSERT_TRUE(created && imported);
  auto requests = orchestrator->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].message, "create");
  EXPECT_EQ(requests[0].scope.task_id, (*created)["id"]);
  // The whole folder is queued, relative to the repository, so attachments go along with the
  // task's own files.
  EXPECT_EQ(requests[0].paths, std::vector<std::string>{".quorvel/tasks/" + (*created)["id"].get<std::string>()});
  EXPECT_EQ(requests[1].message, "import external");
}

TEST_F(CreateTask, ACreatorThatCannotBeResolvedIsWrittenAsNull) {
  // A user name of two words gives no usable creator. The assignee follows the creator, so both
  // become null, and creation still succeeds.
  ASSERT_EQ(sh("git -C " + quote(repo()) + " config user.name 'Two Words'"), 0);
  auto task = call("create_task", {{"title", "Nobody"}});
  ASSERT_TRUE(task);
  EXPECT_NE(read_file(dir_of(*task) / "task.md").find("  created_by: null\n  assignee: null\n"), std::string::npos);
}

// The next opening finishes a task whose creation was stopped between its task.md and its
// state.json, and nothing else: not a folder someone committed that way, not one another window is
// still writing, not a whole task.
TEST_F(CreateTask, OnlyACreationStoppedBeforeItsStateIsFinished) {
  enum Shape { Half, Committed, Fresh, DanglingState, Whole };
  struct Row {
    const char* title;
    Shape shape;
    bool finished;
  };
  const Row rows[] = {
      {"Stopped half-way", Half, true},
      {"Committed without state", Committed, false},
      {"Still being written", Fresh, false},
      {"State is a dangling link", DanglingState, false},
      {"Whole task", Whole, false},
  };
  const auto now = std::chrono::system_clock::now();
  std::vector<fs::path> dirs;
  for (const Row& row : rows) {
    auto task = call("create_task", {{"title", row.title}});
    ASSERT_TRUE(task) << task.error();
    const fs::path dir = dir_of(*task);
    dirs.push_back(dir);
    if (row.shape != Whole) fs::remove(dir / "state.json");
    if (row.shape == DanglingState) fs::create_symlink("elsewhere.json", dir / "state.json");
    if (row.shape == Committed) {
      // Adds task.md alone, after state.json is gone, so the commit holds a task without its
      // record.
      ASSERT_EQ(sh("cd " + quote(repo()) + " && git add " + quote(dir / "task.md") + " && git commit -q -m half"), 0);
    }
    // Sets the file a minute back so that its age does not protect it; Fresh keeps its own time.
    if (row.shape != Fresh) fs::last_write_time(dir / "task.md", fs::file_time_type::clock::now() - std::chrono::minutes(1));
  }
  regenerate_readme(quorvel());  // the stopped creation never got to it
  const std::string whole_state = read_file(dirs.back() / "state.json");
  EXPECT_EQ(read_file(quorvel() / "README.md").find("Stopped half-way"), std::string::npos);

  EXPECT_EQ(finish_interrupted_task_creations(repo(), now), std::vector<std::string>{dirs[0].filename().string()});

  auto listed = call("list_tasks", json::object());
  ASSERT_TRUE(listed) << listed.error();
  std::set<std::string> titles;
  for (const auto& t : *listed) titles.insert(t["title"].get<std::string>());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.title);
    // A folder without a readable record is not listed, so a title appears only if the task was
    // whole or has been finished.
    EXPECT_EQ(titles.contains(row.title), row.finished || row.shape == Whole);
    const fs::path state = dirs[i] / "state.json";
    if (row.finished) {
      const json record = json::parse(read_file(state));
      EXPECT_EQ(record["id"], dirs[i].filename().string());
      EXPECT_EQ(record["status"], "active");
      EXPECT_EQ(record["stage"], "scope");
      EXPECT_NE(read_file(quorvel() / "README.md").find("| " + std::string(row.title) + " |"), std::string::npos);
    } else if (row.shape == Whole) {
      EXPECT_EQ(read_file(state), whole_state);
    } else if (row.shape == DanglingState) {
      // The link itself is read, not its target: finishing must neither replace it nor write
      // through it.
      EXPECT_EQ(fs::read_symlink(state), "elsewhere.json");
    } else {
      // symlink_status does not follow links, so a dangling one would also count as present here.
      EXPECT_FALSE(fs::exists(fs::symlink_status(state)));
    }
  }
}

// A creation killed at any of its writes is, at the next open, either not there at all (nothing
// git would commit) or a whole task with the record the builder chose: never a task whose record
// lost its base branch, nor pasted images in a folder with no task for the sync to commit as one.
TEST_F(CreateTask, ACreationKilledAtAnyWriteIsFinishedWithTheRecordItChose) {
  ASSERT_EQ(sh("git -C " + quote(repo()) + " branch develop"), 0);
  // The ignore rules belong to the setup, because the check of leftovers below goes by what git
  // would commit.
  write_file(quorvel() / ".gitignore", config::kGitignoreSeed);
  const auto folders = [&] {
    std::set<std::string> ids;
    for (const auto& e : fs::directory_iterator(tasks())) ids.insert(e.path().filename().string());
    return ids;
  };
  for (const std::vector<std::string>& images : {std::vector<std::string>{}, std::vector<std::string>{kGif, kGif}}) {
    int finished = 0;
    // Kills at the first flush, then the second, and so on. The round that gets through unkilled
    // is checked like the others and ends the loop.
    for (int at = 1;; ++at) {
      SCOPED_TRACE("killed at flush " + std::to_string(at) + " of a creation with " + std::to_string(images.size()) +
                   " images");
      const std::set<std::string> before = folders();
      CreateTaskCoreInput in;
      in.tasks_dir = tasks();
      in.title = "Killed at " + std::to_string(at);
      in.branch_strategy = "worktree";
      // A chosen branch is what a record rebuilt from defaults would lack, so it shows whether the
      // record is the one asked for.
      in.base_branch_override = "develop";
      in.images = images;
      const bool killed = quorvel::testing::killed_at_flush(at, [&]() -> Status {
        auto made = create_task_core(in);
        return made ? ok() : fail(made.error());
      });
      // What the next open does, as long after the kill as a restart takes.
      finish_interrupted_task_changes(repo(), state());
      // The hour makes the leftovers old enough; with the true time a recent task.md would be
      // passed over.
      finish_interrupted_task_creations(repo(), std::chrono::system_clock::now() + std::chrono::hours(1));
      for (const std::string& id : folders()) {
        if (before.contains(id)) continue;
        const fs::path dir = tasks() / id;
        EXPECT_FALSE(fs::exists(dir / kTaskChangeNote));
        // task.md decides whether the task counts as there. If so, its record must hold the chosen
        // branch; if not, the folder may remain, provided git sees nothing in it to commit.
        if (fs::exists(dir / "task.md")) {
          ++finished;
          EXPECT_EQ(json::parse(read_file(dir / "state.json"))["worktreeBaseBranchOverride"], "develop");
        } else {
          EXPECT_EQ(sh("cd " + quote(repo()) + " && test -z \"$(git status --porcelain --untracked-files=all -- " +
                       quote(dir) + ")\""),
                    0);
        }
      }
      if (!killed) break;
    }
    EXPECT_GE(finished, 3);  // killed after its note, after its task.md, and not killed at all
  }
}

// Opening a project with nothing to finish costs no git call; a git that cannot say what is
// committed finishes nothing.
TEST_F(CreateTask, FinishingAsksGitOnlyWhenThereIsSomethingToFinish) {
  auto whole = call("create_task", {{"title", "Whole"}});
  auto half = call("create_task", {{"title", "Half"}});
  ASSERT_TRUE(whole && half);
  fs::remove(dir_of(*half) / "state.json");
  const auto now = std::chrono::system_clock::now();
  const auto later = now + std::chrono::hours(1);

  TempDir bin;
  // Writes its arguments to a log and exits with 128, git's code for a fatal error. echo is built
  // into the shell, so the script works with a PATH that holds nothing else.
  write_file(bin / "git", "#!/bin/sh\necho \"$*\" >> " + quote(bin / "calls") + "\nexit 128\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  quorvel::testing::ScopedEnv path("PATH", bin.path().string());
  // Both tasks fall out before git is needed: one is whole, the other too recent. No log file
  // means no call.
  EXPECT_TRUE(finish_interrupted_task_creations(repo(), now).empty());  // the half one is too young
  EXPECT_FALSE(fs::exists(bin / "calls"));
  EXPECT_TRUE(finish_interrupted_task_creations(repo(), later).empty());
  // One call, naming just the half task's task.md; the whole task is not asked about.
  EXPECT_EQ(read_file(bin / "calls"), "ls-files -z -- .quorvel/tasks/" + dir_of(*half).filename().string() + "/task.md\n");
  // A failed answer is not taken as "not committed", or a folder committed that way could be given
  // a record.
  EXPECT_FALSE(fs::exists(dir_of(*half) / "state.json"));
}

TEST_F(CreateTask, NoOpenProjectWritesNothing) {
  // A second app without an open project; the functions are called directly because call() works
  // on the fixture's.
  auto other = platform::shell::headless::HeadlessApp::create();
  CreateTaskArgs args;
  args.title = "x";
  EXPECT_EQ(create_task(args, other->state()).error(), "No repository path set. Open a repository first.");
  EXPECT_EQ(import_external({"jira", "X-1"}, other->state()).error(), "No repository path set. Open a repository first.");
}

}  // namespace
}  // namespace quorvel::tasks

namespace quorvel::testing {
namespace {

class ReadTaskCommand : public ProjectFixture {};

TEST_F(ReadTaskCommand, AnswersTheCreatedTaskAndRefusesBadIds) {
  auto created = call("create_task", {{"title", "Read me back"}});
  ASSERT_TRUE(created) << created.error();
  auto read = call("read_task", {{"id", (*created)["id"]}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["id"], (*created)["id"]);
  EXPECT_EQ((*read)["title"], "Read me back");
  // The id names a folder, so one that climbs out of the tasks folder is refused as invalid rather
  // than reported as not found.
  EXPECT_EQ(call("read_task", {{"id", "../escape"}}).error(), "Invalid task ID: ../escape");
  EXPECT_EQ(call("read_task", {}).error(), "invalid args `id` for command `read_task`: command read_task missing required key id");
}

}  // namespace
}  // namespace quorvel::testing
