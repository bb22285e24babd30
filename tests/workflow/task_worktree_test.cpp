/*
 * Checks which directory ensure_task_worktree gives a task to run in, and what it leaves behind in
 * state.json, task.md, git and the app's events. Most tests build a task, then alter the disk, the
 * git history or the stored record, and call ensure(), which loads the record from disk just
 * before the call. Results are then read back from disk and from git instead of being taken from
 * the returned path alone. The tests that move the whole project call ensure_task_worktree
 * directly, because the fixture's paths still name the old place.
 */
#include "workflow/task_worktree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/worktree_task_fixture.hpp"
#include "worktree/paths.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::read_file;

// Holds the record passed to ensure_task_worktree as a member, so a test can check the caller's
// copy after the call as well as the saved file.
class TaskWorktree : public quorvel::testing::WorktreeTaskFixture {
 protected:
  // Reloads the record on each call, so a change must be saved with write_state_json first; one
  // made only to `record` is overwritten here.
  Result<fs::path> ensure() {
    record = record_now();
    return ensure_task_worktree(repo(), "task-1", task_dir, record, app_.get());
  }
  // Writes the task again with the strategy in its front matter. The two leading spaces put the
  // key at the same depth as `stage`, which sits in task.md as "\n  stage: ...".
  void set_front_matter_strategy(const std::string& strategy) {
    quorvel::testing::FixtureTask t{.id = "task-1", .stage = "implementation",
                                    .frontmatter_extra = "  branch_strategy: " + strategy + "\n"};
    task_dir = quorvel::testing::write_fixture_task(tasks(), t);
  }
  tasks::StateJson record;
};

// The state file is compared as raw text, so even an added event or a new timestamp would fail the
// test.
TEST_F(TaskWorktree, OtherStrategiesRunInTheRepositoryAndTouchNothing) {
  for (const char* strategy : {"current", "new-branch"}) {
    set_front_matter_strategy(strategy);
    const std::string before = read_file(task_dir / "state.json");
    auto dir = ensure();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, repo()) << strategy;
    EXPECT_EQ(read_file(task_dir / "state.json"), before) << strategy;
  }
  make_task("implementation", json::array(), false);
  // The task now has no strategy of its own, so `branch_strategy: current` under `defaults` is
  // what decides.
  quorvel::testing::write_file(quorvel() / "config.yaml",
                               "quorvel:\n  version: '1.0'\n  theme: system\n  defaults:\n    mode: manual\n"
                               "    branch_strategy: current\n    completion_mode: merge\n");
  EXPECT_EQ(ensure().value_or(fs::path()), repo()) << "the project default applies without a front-matter value";
}

TEST_F(TaskWorktree, FirstStartCreatesAndRecordsTheWorktree) {
  make_task("implementation", json::array(), false);
  auto state = record_now();
  // Two spaces and a tab are not an empty string, so a plain empty() test would take them for a
  // branch name.
  state.worktree_base_branch_override = "  \t";
  ASSERT_TRUE(tasks::write_state_json(task_dir, state));
  auto dir = ensure();
  ASSERT_TRUE(dir) << dir.error();
  // Both sides are made canonical, so a symbolic link somewhere in the temporary path cannot make
  // the same directory look like two.
  EXPECT_EQ(fs::canonical(*dir), fs::canonical(worktree::worktree_path_for(repo(), "task-1")));
  const auto saved = record_now();
  // The saved text must equal the returned path exactly, not merely lead to the same directory.
  EXPECT_EQ(saved.worktree_path, dir->string());
  EXPECT_EQ(saved.worktree_base_branch, "main") << "a blank override falls back to the configured base";
  EXPECT_EQ(event_types(), std::vector<std::string>{"worktree_created"});
  const json& created = saved.events.back();
  EXPECT_EQ(created["branch"], "feature/task-1");
  EXPECT_EQ(created["base_branch"], "main");
  EXPECT_EQ(created["path"], dir->string());
  EXPECT_EQ(git_ok(*dir, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/task-1");
}

TEST_F(TaskWorktree, OverrideChoosesTheBaseBranch) {
  // The base must exist as a branch before the start, since the worktree's own branch is cut from
  // it.
  git_ok(repo(), {"branch", "develop"});
  make_task("implementation", json::array(), false);
  auto state = record_now();
  // The spaces around the name are trimmed before it is used and saved: " develop " is recorded as
  // "develop", and it wins over the configured `main`.
  state.worktree_base_branch_override = " develop ";
  ASSERT_TRUE(tasks::write_state_json(task_dir, state));
  ASSERT_TRUE(ensure());
  EXPECT_EQ(record_now().worktree_base_branch, "develop");
}

TEST_F(TaskWorktree, VanishedOrForeignRecordsAreClearedAndReplaced) {
  make_task();
  const std::string old_path = wt.string();
  // Only the directory goes. Git still has the worktree registered and the branch feature/task-1
  // still exists, so the replacement has to be made in spite of both.
  fs::remove_all(wt);
  auto dir = ensure();
  ASSERT_TRUE(dir) << dir.error();
  // The order counts: the dead record is cleared first, with its old path kept in `missing_path`,
  // and only then is the new worktree logged.
  EXPECT_EQ(event_types(), (std::vector<std::string>{"worktree_stale_cleared", "worktree_created"}));
  EXPECT_EQ(record_now().events.front()["missing_path"], old_path);
  EXPECT_TRUE(fs::is_directory(*dir));

  // A record naming a directory outside .quorvel-worktrees is never used.
  auto state = record_now();
  // The repository root exists and is a working checkout, so a test for existence alone would
  // accept it; its location is what rules it out.
  state.worktree_path = repo().string();
  ASSERT_TRUE(tasks::write_state_json(task_dir, state));
  dir = ensure();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_NE(*dir, repo());
  const auto types = event_types();
  // The log still holds the pair of events from the first half, so only the last two are compared.
  EXPECT_EQ(std::vector<std::string>(types.end() - 2, types.end()),
            (std::vector<std::string>{"worktree_stale_cleared", "worktree_created"}));
}

// The project folder moved or copied whole, its task's worktree inside: the worktree, its
// uncommitted work and git's records of it are kept and made this project's own again; a copy
// never reaches into the original's repository or state.
class TaskWorktreeOfAMovedProject : public TaskWorktree, public ::testing::WithParamInterface<bool> {};

// By default git links a worktree and its repository by absolute paths in both directions. After a
// move both paths lead nowhere; after a copy they lead to the original, which still works, so a
// missing path cannot be the only sign that a repair is due.
TEST_P(TaskWorktreeOfAMovedProject, IsRepairedInPlaceAndKeepsItsWork) {
  const bool copied = GetParam();
  make_task();
  quorvel::testing::write_file(wt / "work.txt", "uncommitted agent work\n");
  const fs::path elsewhere = root_.path() / "elsewhere";
  // copy_symlinks keeps the worktree's `.quorvel` a link in the copy, still aimed at the
  // original's data, which is one of the things to repair.
  if (copied)
    fs::copy(repo(), elsewhere, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  else
    fs::rename(repo(), elsewhere);
  const fs::path moved_task_dir = elsewhere / ".quorvel" / "tasks" / "task-1";
  auto state = tasks::read_state_json(moved_task_dir);
  ASSERT_TRUE(state) << state.error();
  // The record read here still names the worktree's old path. The app argument is null, so the
  // repair has to work without one.
  auto dir = ensure_task_worktree(elsewhere, "task-1", moved_task_dir, *state, nullptr);
  const fs::path expected = fs::canonical(elsewhere) / ".quorvel-worktrees" / "task-1";
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(fs::weakly_canonical(*dir), expected);
  EXPECT_EQ(read_file(expected / "work.txt"), "uncommitted agent work\n");
  EXPECT_EQ(tasks::read_state_json(moved_task_dir).value_or(tasks::StateJson{}).worktree_path, dir->string());
  // `--git-common-dir` gives the `.git` directory a worktree shares with its repository. In a copy
  // with an unrepaired `.git` file this would be the original's.
  EXPECT_EQ(fs::canonical(git_ok(expected, {"rev-parse", "--git-common-dir"})), fs::canonical(elsewhere / ".git"));
  EXPECT_EQ(git_ok(expected, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/task-1");
  EXPECT_EQ(fs::canonical(expected / ".quorvel"), fs::canonical(elsewhere / ".quorvel"));
  // One line of output shows two things: the tracked files are unchanged, and the `.quorvel` link
  // is ignored, or it would be listed as untracked too.
  EXPECT_EQ(git_ok(expected, {"status", "--porcelain"}), "?? work.txt") << "the worktree's own ignore rules apply";
  // The excludes setting must lead into this project's own record of the worktree, not to the
  // directory of the same name at the old place.
  EXPECT_EQ(fs::canonical(git_ok(expected, {"config", "core.excludesFile"})).parent_path(),
            fs::canonical(elsewhere / ".git" / "worktrees" / "task-1"));
  if (copied) {
    // The original is as it was: its worktree still its own, on its own records.
    EXPECT_EQ(fs::canonical(git_ok(wt, {"rev-parse", "--git-common-dir"})), fs::canonical(repo() / ".git"));
    EXPECT_EQ(fs::canonical(wt / ".quorvel"), fs::canonical(quorvel()));
    EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "?? work.txt");
  } else {
    // Puts the project back where repo() points before the fixture is torn down. A copy needs no
    // such step, as the original never left.
    fs::rename(elsewhere, repo());
  }
}

// The generator turns the parameter into the end of the test's name: false runs as Moved, true as
// Copied.
INSTANTIATE_TEST_SUITE_P(MovedOrCopied, TaskWorktreeOfAMovedProject, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Copied" : "Moved"; });

// The repair killed between its writes (git's record of the worktree rewritten; then the
// worktree's `.git` file too, its excludes setting and `.quorvel` link not yet): the next start
// finishes it from there, the work kept.
class RepairOfAMovedProjectCutShort : public TaskWorktree, public ::testing::WithParamInterface<bool> {};

// Moves the project, then writes by hand what an interrupted repair would already have written, so
// the start under test meets a half-repaired worktree.
TEST_P(RepairOfAMovedProjectCutShort, IsFinishedByTheNextStart) {
  const bool dot_git_written = GetParam();
  make_task();
  quorvel::testing::write_file(wt / "work.txt", "uncommitted agent work\n");
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::rename(repo(), elsewhere);
  const fs::path here = fs::canonical(elsewhere) / ".quorvel-worktrees" / "task-1";
  const fs::path record = fs::canonical(elsewhere / ".git" / "worktrees" / "task-1");
  // Git's record holds the path of the worktree's `.git` file. With only this written, the
  // worktree's own `.git` still names the repository's old place, so git cannot run inside it yet.
  quorvel::testing::write_file(record / "gitdir", (here / ".git").string() + "\n");
  // With this written too, both links are right and git finds the repository. Asking git alone
  // would then call the worktree whole while its excludes setting and `.quorvel` link still point
  // to the old place.
  if (dot_git_written) quorvel::testing::write_file(here / ".git", "gitdir: " + record.string() + "\n");

  const fs::path moved_task_dir = elsewhere / ".quorvel" / "tasks" / "task-1";
  auto state = tasks::read_state_json(moved_task_dir);
  ASSERT_TRUE(state) << state.error();
  auto dir = ensure_task_worktree(elsewhere, "task-1", moved_task_dir, *state, nullptr);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(fs::weakly_canonical(*dir), here);
  EXPECT_EQ(read_file(here / "work.txt"), "uncommitted agent work\n");
  EXPECT_EQ(fs::canonical(git_ok(here, {"rev-parse", "--git-common-dir"})), fs::canonical(elsewhere / ".git"));
  EXPECT_EQ(fs::canonical(here / ".quorvel"), fs::canonical(elsewhere / ".quorvel"));
  EXPECT_EQ(git_ok(here, {"status", "--porcelain"}), "?? work.txt");
  EXPECT_EQ(fs::canonical(git_ok(here, {"config", "core.excludesFile"})).parent_path(), record);
  fs::rename(elsewhere, repo());
}

INSTANTIATE_TEST_SUITE_P(KilledBetweenWrites, RepairOfAMovedProjectCutShort, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AfterTheDotGitFile" : "AfterGitsRecord"; });

TEST_F(TaskWorktree, WorktreeLeftBehindByAFailedRecordIsAdopted) {
  make_task();  // git has the worktree on feature/task-1 ...
  auto state = record_now();
  state.worktree_path.reset();  // ... but state.json never heard of it
  state.worktree_base_branch.reset();
  ASSERT_TRUE(tasks::write_state_json(task_dir, state));
  // The first pass adopts the worktree and records it; the second meets that record. Both must
  // return the same directory.
  for (int start = 0; start < 2; ++start) {
    auto dir = ensure();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(fs::canonical(*dir), fs::canonical(wt));
  }
  const auto types = event_types();
  ASSERT_FALSE(types.empty());
  // Adoption is logged like a creation, and the base branch cleared above is filled in again.
  EXPECT_EQ(types.front(), "worktree_created");
  EXPECT_EQ(record_now().worktree_base_branch, "main");
}

TEST_F(TaskWorktree, AWorktreeWhoseFillNeverFinishedIsMadeAgainOnItsBranch) {
  // What a kill right after `worktree add --no-checkout` leaves: registered, on its branch, but
  // no index, no files and no `.quorvel` link. Adopting it would commit the deletion of every file.
  make_task("implementation", json::array(), false);
  const fs::path half = worktree::worktree_path_for(repo(), "task-1");
  // `-b` creates feature/task-1 here, so making the worktree again must reuse that branch;
  // creating it a second time would fail in git.
  git_ok(repo(), {"worktree", "add", "--no-checkout", half.string(), "-b", "feature/task-1", "main"});
  ASSERT_FALSE(fs::exists(half / "a.txt"));

  auto dir = ensure();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(read_file(half / "a.txt"), "a\n");
  EXPECT_TRUE(fs::is_symlink(half / ".quorvel"));
  // An empty status means index and files match the commit, with no deletions waiting to be
  // committed.
  EXPECT_EQ(git_ok(half, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_ok(half, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/task-1");
  // There is no worktree_stale_cleared event, because state.json never named the half-made
  // worktree.
  EXPECT_EQ(event_types(), (std::vector<std::string>{"worktree_created"}));
}

TEST_F(TaskWorktree, ADetachedCheckoutWithoutABaseBranchSaysWhatToDo) {
  make_task("implementation", json::array(), false);
  // A detached HEAD has no branch name that could serve as the base.
  git_ok(repo(), {"checkout", "-q", "--detach"});
  auto dir = ensure();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(),
            "The repository's HEAD is detached and the project names no base branch: check out a branch, or set "
            "defaults.base_branch in .quorvel/config.yaml, then start the stage again");
  // The refusal comes before anything is created on disk.
  EXPECT_FALSE(fs::exists(worktree::worktree_path_for(repo(), "task-1")));
}

TEST_F(TaskWorktree, ExistingWorktreeIsSyncedWhenItHasABase) {
  make_task();
  // The task's branch was cut before this commit, so it is exactly one commit behind, which gives
  // `merged_commits` its 1.
  commit_file(repo(), "b.txt", "b\n", "base moves on");
  auto dir = ensure();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(fs::canonical(*dir), fs::canonical(wt));
  auto saved = record_now();
  ASSERT_FALSE(saved.events.empty());
  EXPECT_EQ(saved.events.back()["type"], "worktree_synced");
  EXPECT_EQ(saved.events.back()["merged_commits"], 1);
  EXPECT_TRUE(fs::exists(wt / "b.txt"));

  saved.worktree_base_branch.reset();
  ASSERT_TRUE(tasks::write_state_json(task_dir, saved));
  const std::size_t events_before = saved.events.size();
  ASSERT_TRUE(ensure());
  EXPECT_EQ(record_now().events.size(), events_before) << "no base recorded: used without a sync";
}

TEST_F(TaskWorktree, ImplementationGoesOnAfterAConflictingSync) {
  make_task();
  // This commit and the next give the one line of a.txt different contents on the two branches, so
  // git cannot merge them by itself.
  commit_file(wt, "a.txt", "feature\n", "feature edit");
  commit_file(repo(), "a.txt", "base\n", "base edit");
  auto dir = ensure();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(record_now().events.back()["type"], "worktree_sync_conflict");
  EXPECT_EQ(record_now().stage, "implementation");
}

// In these two stages a conflict gives an error instead of a directory, and the move back to
// implementation must show in state.json, task.md, the caller's record and the event sent to the
// app.
TEST_F(TaskWorktree, ReviewOrReleaseAfterAConflictingBaseChangeLoopsBackToImplementation) {
  const std::string refusal =
      "ERR_SYNC_CONFLICT: feature branch cannot auto-merge with main — launch refused, task routed back to implementer.";
  for (const char* stage : {"review", "release"}) {
    SCOPED_TRACE(stage);
    // Events of the previous pass would otherwise be counted below, where exactly one is expected.
    app_->clear_events();
    // On the second pass the first pass's worktree and branch are still there. The worktree goes
    // first, since git refuses to delete a branch that is checked out in one.
    if (fs::exists(wt)) {
      git_ok(repo(), {"worktree", "remove", "--force", wt.string()});
      git_ok(repo(), {"branch", "-D", "feature/task-1"});
    }
    make_task(stage);
    commit_file(wt, "a.txt", "feature\n", "feature edit");
    // The stage is part of the text because the base keeps the first pass's commit: writing the
    // same content again would leave nothing to commit.
    commit_file(repo(), "a.txt", std::string("base ") + stage + "\n", "base edit");

    auto dir = ensure();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), refusal);
    EXPECT_EQ(record.stage, "implementation") << "the caller's record moves on too";
    const auto saved = record_now();
    EXPECT_EQ(saved.stage, "implementation");
    ASSERT_TRUE(saved.loop_back_history && saved.loop_back_history->size() == 1);
    EXPECT_EQ(saved.loop_back_history->front().from_stage, stage);
    // The wording differs by place: the history names the base branch in its own sentence, while
    // the event sent below carries the error only up to the dash.
    EXPECT_EQ(saved.loop_back_history->front().reason, "Sync conflict on base branch `main`");
    EXPECT_NE(read_file(task_dir / "task.md").find("\n  stage: implementation\n"), std::string::npos);
    const auto sent = app_->events_named("quorvel:looped-back");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["taskId"], "task-1");
    EXPECT_EQ(sent[0]["fromStage"], stage);
    EXPECT_EQ(sent[0]["toStage"], "implementation");
    EXPECT_EQ(sent[0]["actor"], (json{{"kind", "user"}}));
    EXPECT_EQ(sent[0]["reason"], "ERR_SYNC_CONFLICT: feature branch cannot auto-merge with main");
    EXPECT_TRUE(sent[0]["occurredAt"].is_string());
  }
}

TEST_F(TaskWorktree, ReleaseConflictAlreadyLoopedBackIsRefusedWithoutAnotherLoopBack) {
  // The log already has a loop back after the latest advance into release, while the stage itself
  // still says release. A second loop back would record the same failure twice.
  make_task("release", json::array({{{"type", "stage_advanced"}, {"from", "review"}, {"to", "release"},
                                     {"timestamp", "2025-01-01T10:00:00Z"}},
                                    {{"type", "worktree_merge_failed"}, {"timestamp", "2025-01-01T10:00:05Z"}},
                                    {{"type", "stage_looped_back"}, {"timestamp", "2025-01-01T10:00:05Z"}}}));
  commit_file(wt, "a.txt", "feature\n", "feature edit");
  commit_file(repo(), "a.txt", "base\n", "base edit");
  auto dir = ensure();
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().starts_with("ERR_SYNC_CONFLICT:")) << dir.error();
  EXPECT_EQ(record_now().stage, "release");
  // The call is still refused, but stage, history and app events stay as they were.
  EXPECT_FALSE(record_now().loop_back_history);
  EXPECT_TRUE(app_->events_named("quorvel:looped-back").empty());
}

}  // namespace
}  // namespace quorvel::workflow
