#include <gtest/gtest.h>

#include <functional>

#include "agents/fake_claude.hpp"
#include "agents/registered_session.hpp"
#include "config/config.hpp"
#include "state/app_state.hpp"
#include "workflow/completion.hpp"
#include "workflow/completion_report.hpp"
#include "workflow/worktree_task_fixture.hpp"
#include "worktree/journal.hpp"
#include "worktree/squash_merge.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
using Types = std::vector<std::string>;

class Completion : public quorvel::testing::WorktreeTaskFixture {
 protected:
  commands::Answer complete() { return call("complete_task", {{"id", "task-1"}}); }
  std::string rev(const std::string& r) { return git_ok(repo(), {"rev-parse", r}); }
  bool branch_exists(const fs::path& dir, const std::string& ref) {
    auto out = worktree::git(dir, {"rev-parse", "--verify", "--quiet", ref});
    return out && out->success();
  }
  // The task's agent checks out the submodule "lib" in the worktree, as it would to change it.
  void checkout_submodule_in_worktree() {
    git_ok(wt, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
    git_ok(wt / "lib", {"config", "user.email", "agent@example.com"});
    git_ok(wt / "lib", {"config", "user.name", "Agent"});
  }
  void set_pull_request_mode() {
    auto input = config::QuorvelConfigInput::from_json_arg(
        {{"version", "1.0"}, {"defaults", {{"completionMode", "pull_request"}}}});
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE(config::write_raw_config_to_path(quorvel(), input->config));
  }
};

TEST_F(Completion, MergesFoldsAndCleansUp) {
  const fs::path origin = add_origin();
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  commit_file(wt, "src/more.txt", "more\n", "more task work");
  write_file(wt / "left-over.txt", "the agent forgot to commit this\n");
  git_ok(wt, {"push", "-q", "origin", "feature/task-1"});
  write_file(repo() / "staged.txt", "the builder's staged change\n");
  git_ok(repo(), {"add", "staged.txt"});
  const std::string old_base = rev("main");

  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["status"], "completed");

  // One squash commit on main, carrying the task's work and its final record.
  EXPECT_EQ(rev("main^"), old_base);
  EXPECT_EQ(git_ok(repo(), {"log", "-1", "--format=%s", "main"}), "A task (task-1)");
  EXPECT_EQ(git_ok(repo(), {"show", "main:feature.txt"}), "feature");
  EXPECT_EQ(git_ok(repo(), {"show", "main:left-over.txt"}), "the agent forgot to commit this");
  const auto committed_state = nlohmann::json::parse(git_ok(repo(), {"show", "main:.quorvel/tasks/task-1/state.json"}));
  EXPECT_EQ(committed_state["status"], "completed");
  EXPECT_EQ(git_ok(repo(), {"diff", "--cached", "--name-only"}), "staged.txt");
  EXPECT_EQ(git_ok(repo(), {"status", "--porcelain", "--", ".quorvel/tasks/task-1"}), "");

  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(branch_exists(repo(), "refs/heads/feature/task-1"));
  EXPECT_FALSE(branch_exists(origin, "refs/heads/feature/task-1"));
  const auto record = record_now();
  EXPECT_FALSE(record.worktree_path);
  EXPECT_FALSE(record.worktree_base_branch);
  EXPECT_EQ(event_types(), (Types{"worktree_merged", "worktree_removed", "remote_branch_deleted", "task_completed"}));
  const auto& merged = record.events[0];
  EXPECT_EQ(merged["base_branch"], "main");
  EXPECT_EQ(merged["files_changed"], 3);
  EXPECT_EQ(merged["lines_added"], 3);
  EXPECT_EQ(merged["lines_removed"], 0);
  EXPECT_EQ(record.events[2]["branch"], "feature/task-1");
  EXPECT_EQ(app_->events_named("quorvel:base-branch-advanced"),
            (std::vector<nlohmann::json>{{{"baseBranch", "main"}}}));

  auto again = complete();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Task is already completed");
}

// Completing stops the task's agent; its end is recorded before the completed record is read and
// committed, so nothing of the task is left modified in the builder's checkout.
TEST_F(Completion, AnAgentStillRunningHasItsEndInTheCommittedRecord) {
  quorvel::testing::FakeClaude fake;
  fake.hold();
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  const std::string id =
      quorvel::testing::start_registered_session(app_, quorvel::testing::stage_launch(wt, "task-1", "release"));
  ASSERT_FALSE(id.empty());

  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  const auto committed = nlohmann::json::parse(git_ok(repo(), {"show", "main:.quorvel/tasks/task-1/state.json"}));
  quorvel::testing::expect_agent_end_before_completion(committed);
  EXPECT_EQ(git_ok(repo(), {"status", "--porcelain", "--", ".quorvel/tasks/task-1"}), "");
  EXPECT_TRUE(app_->state().pty_manager.lock()->sessions.empty()) << id;
}

TEST_F(Completion, RefusalsComeBeforeAnyGitWork) {
  make_task("review");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  const std::string base = rev("main");
  auto refused = complete();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot complete task: task is in 'review' stage, expected 'release'");
  EXPECT_EQ(rev("main"), base);
  EXPECT_TRUE(fs::exists(wt));
  EXPECT_TRUE(event_types().empty());
}

// The release panel of another window (or one not yet refreshed) still offers Complete Task after
// the task was sent back to implementation: the refusal leaves the implementer at work.
TEST_F(Completion, ARefusedCompletionLeavesTheTasksAgentRunning) {
  make_task("implementation");
  app_->state().pty_manager.lock()->sessions["impl"] = state::PtySession{"impl", "task-1", "implementation"};
  auto refused = complete();
  EXPECT_EQ(refused ? std::string("(accepted)") : refused.error(),
            "Cannot complete task: task is in 'implementation' stage, expected 'release'");
  EXPECT_EQ(app_->state().pty_manager.lock()->sessions["impl"].status, state::SessionStatus::Running);
  EXPECT_TRUE(event_types().empty());
}

TEST_F(Completion, ACancelledTaskIsNotCompleted) {
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  ASSERT_TRUE(call("cancel_task", {{"id", "task-1"}}));
  const std::string base = rev("main");
  auto refused = complete();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Cannot complete the task: task task-1 is cancelled. Re-open it or create a follow-up task to work on it again.");
  EXPECT_EQ(rev("main"), base);
  const auto record = record_now();
  EXPECT_EQ(record.status, tasks::TaskStatus::Cancelled);
  EXPECT_FALSE(record.completed_at);
}

TEST_F(Completion, AConflictBlocksTheReleaseUntilResolved) {
  make_task("release");
  commit_file(wt, "a.txt", "task\n", "task edits a");
  commit_file(repo(), "a.txt", "main\n", "main edits a");
  auto blocked = complete();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "ERR_RELEASE_BLOCKED: the most recent merge attempt did not complete cleanly. Resolve the conflict or "
            "re-run release.");
  EXPECT_EQ(event_types(), (Types{"worktree_merge_conflict"}));
  EXPECT_EQ(record_now().events[0]["paths"], nlohmann::json::array({"a.txt"}));
  EXPECT_EQ(app_->events_named("quorvel:release-blocked"),
            (std::vector<nlohmann::json>{{{"taskId", "task-1"},
                                          {"reason", "conflict"},
                                          {"detail", "Conflicted paths:\n  a.txt"},
                                          {"paths", {"a.txt"}}}}));
  EXPECT_TRUE(fs::exists(wt));
  EXPECT_TRUE(record_now().worktree_path);

  // The task takes main's side; completing again merges.
  git_ok(wt, {"checkout", "-q", "main", "--", "a.txt"});
  git_ok(wt, {"commit", "-q", "-m", "resolve"});
  commit_file(wt, "b.txt", "b\n", "more work");
  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(git_ok(repo(), {"show", "main:b.txt"}), "b");
}

TEST_F(Completion, WithoutAWorktreeNothingHappensInGit) {
  make_task("release", nlohmann::json::array(), false);
  const std::string base = rev("main");
  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(event_types(), (Types{"task_completed"}));
  EXPECT_TRUE(app_->events().empty());
  // The record is committed on its own.
  EXPECT_EQ(rev("main^"), base);
  EXPECT_EQ(git_ok(repo(), {"log", "-1", "--format=%s"}), "chore(task-1): commit task metadata");
}

TEST_F(Completion, PullRequestModeOnlyRemovesTheWorktree) {
  set_pull_request_mode();
  make_task("release", {{{"type", "pull_request_opened"}, {"url", "https://example.com/pr/1"}}});
  commit_file(wt, "feature.txt", "feature\n", "task work");
  const std::string base = rev("main");
  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(event_types(), (Types{"pull_request_opened", "worktree_removed", "task_completed"}));
  EXPECT_EQ(record_now().events[1]["reason"], "pull_request_mode");
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(git_ok(repo(), {"log", "-1", "--format=%s", "main"}), "chore(task-1): commit task metadata");
  EXPECT_EQ(rev("main^"), base);
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(Completion, UncommittedWorkThatCannotBeMergedIsNeverDeleted) {
  set_pull_request_mode();
  make_task("release");
  write_file(wt / "unsaved.txt", "work in progress\n");
  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(wt / "unsaved.txt"), "work in progress\n");
  EXPECT_EQ(event_types(), (Types{"task_completed"}));
  EXPECT_TRUE(record_now().worktree_path);
}

// In pull-request mode nothing is merged and the worktree goes: commits made on a detached HEAD
// there are known only to the worktree's own history, which goes with it.
TEST_F(Completion, WorkOffTheTaskBranchKeepsThePullRequestWorktree) {
  set_pull_request_mode();
  make_task("release");
  git_ok(wt, {"checkout", "-q", "--detach"});
  commit_file(wt, "fix.txt", "fix\n", "by hand");
  const std::string head = git_ok(wt, {"rev-parse", "HEAD"});
  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(event_types(), (Types{"task_completed"}));
  EXPECT_TRUE(record_now().worktree_path);
}

// The worktree moved by hand (`git worktree move`) takes the task branch along: what is left
// uncommitted there would not be swept into the merge, and the worktree would not be removed,
// while the task read merged and its worktree removed.
TEST_F(Completion, AWorktreeMovedByHandIsNamedBeforeAnythingMerges) {
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  const fs::path moved = root_.path() / "moved";
  git_ok(repo(), {"worktree", "move", wt.string(), moved.string()});
  write_file(moved / "left-over.txt", "uncommitted work\n");
  const std::string base = rev("main");

  auto refused = complete();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The task branch feature/task-1 is checked out in " + fs::canonical(moved).string() +
                                 ", outside the task's worktree " + wt.string() +
                                 ": move that worktree back with git worktree move, or check out another branch "
                                 "there, then complete the task again");
  EXPECT_EQ(rev("main"), base);
  EXPECT_EQ(read_file(moved / "left-over.txt"), "uncommitted work\n");
  EXPECT_TRUE(event_types().empty());

  git_ok(repo(), {"worktree", "move", moved.string(), wt.string()});
  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(git_ok(repo(), {"show", "main:left-over.txt"}), "uncommitted work");
  EXPECT_FALSE(fs::exists(wt));
}

// The whole project folder moved or copied with the program closed, then opened at its new place
// and completed without starting the task's agent again: the work the agent left uncommitted in
// the worktree that came along is merged into this project, not lost with the worktree, and a
// copy's completion leaves the original's branch, worktree and records alone.
class CompletionOfAMovedProject : public Completion, public ::testing::WithParamInterface<bool> {};

TEST_P(CompletionOfAMovedProject, MergesTheWorkLeftInTheWorktreeThatCameAlong) {
  const bool copied = GetParam();
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  write_file(wt / "left-over.txt", "uncommitted work\n");
  const std::string original_main = rev("main");
  const fs::path elsewhere = root_.path() / "elsewhere";
  if (copied)
    fs::copy(repo(), elsewhere, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  else
    fs::rename(repo(), elsewhere);
  ASSERT_TRUE(state().set_repo_path(elsewhere));
  settle_interrupted_operations_at_open(elsewhere, state());

  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["status"], "completed");
  EXPECT_EQ(git_ok(elsewhere, {"show", "main:left-over.txt"}), "uncommitted work");
  EXPECT_EQ(git_ok(elsewhere, {"show", "main:feature.txt"}), "feature");
  EXPECT_FALSE(fs::exists(elsewhere / ".quorvel-worktrees" / "task-1"));
  if (copied) {
    EXPECT_EQ(rev("main"), original_main);
    EXPECT_EQ(read_file(wt / "left-over.txt"), "uncommitted work\n");
    EXPECT_EQ(git_ok(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/task-1");
    EXPECT_EQ(fs::canonical(git_ok(wt, {"rev-parse", "--git-common-dir"})), fs::canonical(repo() / ".git"));
  }
}

INSTANTIATE_TEST_SUITE_P(MovedOrCopied, CompletionOfAMovedProject, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Copied" : "Moved"; });

// A builder who set git status to hide untracked files (status.showUntrackedFiles=no, common in
// large checkouts) still has the new files the agent left uncommitted merged, or, without a
// merge, kept: the worktree is removed with force, so a file nobody saw would be gone.
class HiddenUntracked : public Completion, public ::testing::WithParamInterface<bool> {};

TEST_P(HiddenUntracked, NewFilesAreMergedOrKept) {
  const bool pull_request = GetParam();
  write_file(home_.path() / ".gitconfig", "[status]\n\tshowUntrackedFiles = no\n");
  if (pull_request) set_pull_request_mode();
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  write_file(wt / "left-over.txt", "the agent forgot to commit this\n");

  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  if (pull_request) {
    EXPECT_EQ(read_file(wt / "left-over.txt"), "the agent forgot to commit this\n");
    EXPECT_TRUE(record_now().worktree_path);
  } else {
    EXPECT_EQ(git_ok(repo(), {"show", "main:left-over.txt"}), "the agent forgot to commit this");
    EXPECT_FALSE(fs::exists(wt));
  }
}

INSTANTIATE_TEST_SUITE_P(MergeOrPullRequest, HiddenUntracked, ::testing::Bool());

// A fresh machine's own git setup can refuse the commit of what the agent left uncommitted:
// signing switched on without a key, or a hooks folder whose pre-commit says no. The squash merge
// is made without either, so it would carry only the committed work while the task read completed.
class SweepRefused : public Completion, public ::testing::WithParamInterface<std::string> {};

TEST_P(SweepRefused, TheReleaseIsBlockedAndTheWorkStays) {
  const fs::path hooks = root_.path() / "hooks";
  write_file(hooks / "pre-commit", "#!/bin/sh\necho 'commits need a ticket number' >&2\nexit 1\n");
  fs::permissions(hooks / "pre-commit", fs::perms::owner_all, fs::perm_options::add);
  const std::string global = GetParam() == "signing" ? "[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = false\n"
                                                     : "[core]\n\thooksPath = " + hooks.string() + "\n";
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  write_file(wt / "left-over.txt", "the agent forgot to commit this\n");
  const std::string old_base = rev("main");
  git_ok(repo(), {"config", "--unset", "commit.gpgsign"});  // the fixture's own setting would hide the global one
  write_file(home_.path() / ".gitconfig", global);

  auto done = complete();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("ERR_RELEASE_BLOCKED: ")) << done.error();
  EXPECT_NE(done.error().find("The merge failed: The work left uncommitted in the task's worktree could not be "
                              "committed, so it is not merged: git commit failed in worktree "),
            std::string::npos)
      << done.error();
  EXPECT_EQ(rev("main"), old_base);
  EXPECT_EQ(read_file(wt / "left-over.txt"), "the agent forgot to commit this\n");
  EXPECT_EQ(event_types(), (Types{"worktree_merge_failed"}));
  EXPECT_EQ(app_->events_named("quorvel:release-blocked").size(), 1u);

  // With the setup mended, the next completion carries it all.
  fs::remove(home_.path() / ".gitconfig");
  done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(git_ok(repo(), {"show", "main:left-over.txt"}), "the agent forgot to commit this");
  EXPECT_EQ(git_ok(repo(), {"show", "main:feature.txt"}), "feature");
  EXPECT_FALSE(fs::exists(wt));
}

INSTANTIATE_TEST_SUITE_P(GlobalGitSetup, SweepRefused, ::testing::Values("signing", "hook"));

// The builder's own git in the task's worktree or the project's checkout, left half-way. The
// merge takes the task branch into the base: from a worktree on another line of history, or in
// the middle of an operation, it would take something other than what the worktree shows, carry
// conflict markers, or be undone by the builder's next git step; the worktree's removal would
// then take the rest. The completion is refused before anything changes, and goes through once the
// builder has put git straight.
class HandMadeGit;

struct HandMadeGitState {
  const char* name;
  std::function<void(HandMadeGit&)> damage;
  std::function<std::string(HandMadeGit&)> error;
  std::function<void(HandMadeGit&)> mend;
  bool fix_made_by_hand = false;  // fix.txt, committed off the task branch, is brought onto it
};

void PrintTo(const HandMadeGitState& state, std::ostream* out) { *out << state.name; }

class HandMadeGit : public Completion, public ::testing::WithParamInterface<HandMadeGitState> {
 public:
  // A change of a.txt on main and another on the task branch: any merge of the two conflicts.
  void diverge_a_txt() {
    commit_file(wt, "a.txt", "task's a\n", "task edits a");
    commit_file(repo(), "a.txt", "base's a\n", "base edits a");
  }
  fs::path worktree() const { return wt; }
  fs::path scratch() const { return root_.path() / "scratch"; }
  fs::path project() const { return repo(); }
  void run(const fs::path& dir, std::vector<std::string> args) { git_ok(dir, std::move(args)); }
  void run_failing(const fs::path& dir, std::vector<std::string> args) {
    auto out = worktree::git(dir, std::move(args));
    ASSERT_TRUE(out && !out->success());
  }
  void commit(const fs::path& dir, const std::string& rel, const std::string& text) {
    commit_file(dir, rel, text, "by hand: " + rel);
  }
};

TEST_P(HandMadeGit, TheCompletionWaitsUntilGitIsPutStraight) {
  const HandMadeGitState& c = GetParam();
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  c.damage(*this);
  const std::string base = rev("main");
  const std::string head = git_ok(wt, {"rev-parse", "HEAD"});

  // A refusal the builder answers by hand, then completes again: no merge was tried, so nothing
  // is recorded and the release is not blocked (the page would offer no completion then).
  auto refused = complete();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), c.error(*this));
  EXPECT_EQ(rev("main"), base);
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD"}), head);
  EXPECT_TRUE(branch_exists(repo(), "refs/heads/feature/task-1"));
  EXPECT_TRUE(event_types().empty());
  EXPECT_TRUE(app_->events_named("quorvel:release-blocked").empty());

  c.mend(*this);
  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(git_ok(repo(), {"show", "main:feature.txt"}), "feature");
  if (c.fix_made_by_hand) {
    EXPECT_EQ(git_ok(repo(), {"show", "main:fix.txt"}), "fix");
  }
  auto markers = worktree::git(repo(), {"grep", "--quiet", "-e", "<<<<<<<", "main", "--", "."});
  EXPECT_TRUE(markers && markers->exited_with(1)) << "conflict markers on main";
  EXPECT_FALSE(fs::exists(wt));
}

const HandMadeGitState kHandMadeGitStates[] = {
    {"AnotherBranchCheckedOutInTheWorktree",
     [](HandMadeGit& t) {
       t.run(t.worktree(), {"checkout", "-q", "-b", "experiment"});
       t.commit(t.worktree(), "fix.txt", "fix\n");
     },
     [](HandMadeGit& t) {
       return "The task's worktree " + t.worktree().string() +
              " has experiment checked out, not the task branch feature/task-1 that completion merges: check out "
              "feature/task-1 there, with any work to keep, then complete the task again";
     },
     [](HandMadeGit& t) {
       t.run(t.worktree(), {"checkout", "-q", "-B", "feature/task-1"});
     },
     true},
    {"DetachedHeadInTheWorktree",
     [](HandMadeGit& t) {
       t.run(t.worktree(), {"checkout", "-q", "--detach"});
       t.commit(t.worktree(), "fix.txt", "fix\n");
     },
     [](HandMadeGit& t) {
       return "The task's worktree " + t.worktree().string() +
              " has a detached HEAD, not the task branch feature/task-1 that completion merges: check out "
              "feature/task-1 there, with any work to keep, then complete the task again";
     },
     [](HandMadeGit& t) {
       t.run(t.worktree(), {"checkout", "-q", "-B", "feature/task-1"});
     },
     true},
    {"ConflictedMergeLeftInTheWorktree",
     [](HandMadeGit& t) {
       t.diverge_a_txt();
       t.run_failing(t.worktree(), {"merge", "-q", "main"});
     },
     [](HandMadeGit& t) {
       return "a merge is in progress in " + t.worktree().string() +
              ": finish it with git commit or abandon it with git merge --abort";
     },
     [](HandMadeGit& t) {
       t.run(t.worktree(), {"merge", "--abort"});
       t.run(t.project(), {"reset", "-q", "--hard", "main~1"});
     }},
    {"StoppedRebaseOfTheTaskBranch",
     [](HandMadeGit& t) {
       t.diverge_a_txt();
       t.run_failing(t.worktree(), {"rebase", "main"});
     },
     [](HandMadeGit& t) {
       return "a rebase is in progress in " + t.worktree().string() +
              ": finish it with git rebase --continue or abandon it with git rebase --abort";
     },
     [](HandMadeGit& t) {
       t.run(t.worktree(), {"rebase", "--abort"});
       t.run(t.project(), {"reset", "-q", "--hard", "main~1"});
     }},
    // The base moved under a rebase that `git rebase --abort` would put back where it was,
    // taking the squash commit off the base once the task's branch and worktree are gone.
    {"StoppedRebaseOfTheBaseInTheProject",
     [](HandMadeGit& t) {
       t.run(t.project(), {"branch", "side"});
       t.commit(t.project(), "b.txt", "main's b\n");
       t.run(t.project(), {"checkout", "-q", "side"});
       t.commit(t.project(), "b.txt", "side's b\n");
       t.run(t.project(), {"checkout", "-q", "main"});
       t.run_failing(t.project(), {"rebase", "side"});
     },
     [](HandMadeGit& t) {
       return "a rebase of main is in progress in " + t.project().string() +
              ": finish it with git rebase --continue or abandon it with git rebase --abort";
     },
     [](HandMadeGit& t) {
       t.run(t.project(), {"rebase", "--abort"});
     }},
    {"StoppedRebaseOfTheBaseInAnotherWorktree",
     [](HandMadeGit& t) {
       t.run(t.project(), {"checkout", "-q", "-b", "dev"});
       t.run(t.project(), {"worktree", "add", "-q", t.scratch().string(), "main"});
       t.run(t.scratch(), {"branch", "side"});
       t.commit(t.scratch(), "b.txt", "main's b\n");
       t.run(t.scratch(), {"checkout", "-q", "side"});
       t.commit(t.scratch(), "b.txt", "side's b\n");
       t.run(t.scratch(), {"checkout", "-q", "main"});
       t.run_failing(t.scratch(), {"rebase", "side"});
     },
     [](HandMadeGit& t) {
       return "a rebase of main is in progress in " + fs::canonical(t.scratch()).string() +
              ": finish it with git rebase --continue or abandon it with git rebase --abort";
     },
     [](HandMadeGit& t) {
       t.run(t.scratch(), {"rebase", "--abort"});
       t.run(t.scratch(), {"checkout", "-q", "--detach"});
     }},
};

INSTANTIATE_TEST_SUITE_P(Completion, HandMadeGit, ::testing::ValuesIn(kHandMadeGitStates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Completion, ACrashBetweenMergeAndRecordLeavesAConsistentRetry) {
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  // The squash merge happened, then the program died before recording anything.
  auto first = worktree::merge_worktree(repo(), "task-1", "main");
  ASSERT_TRUE(first && first->kind == worktree::SquashMergeOutcome::Kind::Merged);

  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["status"], "completed");
  EXPECT_EQ(git_ok(repo(), {"show", "main:feature.txt"}), "feature");
  EXPECT_EQ(nlohmann::json::parse(git_ok(repo(), {"show", "main:.quorvel/tasks/task-1/state.json"}))["status"],
            "completed");
  EXPECT_EQ(git_ok(repo(), {"status", "--porcelain", "--", "feature.txt", ".quorvel/tasks/task-1"}), "");
  EXPECT_FALSE(fs::exists(wt));
}

// A completion killed after its record said completed, before the record was folded into the
// squash commit: the journal it leaves lets the project's next open, or the builder's next
// completion, finish it. Either way the base holds one squash commit carrying the final record.
class ResumedCompletion : public Completion, public ::testing::WithParamInterface<std::string> {};

TEST_P(ResumedCompletion, KilledBeforeItsMetadataCommitIsFinishedLater) {
  make_task("release");
  commit_file(wt, "feature.txt", "feature\n", "task work");
  const std::string old_base = rev("main");
  {
    worktree::JournalRecord begun{.operation = worktree::JournalOperation::CompleteTask, .id = "task-1", .step = "merge"};
    auto journal = worktree::OperationJournal::begin(repo(), begun);
    ASSERT_TRUE(journal) << journal.error();
    auto record = record_now();
    ASSERT_TRUE(complete_task_worktree_cleanup(repo(), task_dir, "task-1", record, nullptr, &*journal));
    ASSERT_TRUE(complete_task_core(task_dir, record));
    // The kill: the journal stays behind and its guard is released.
  }
  ASSERT_NE(git_ok(repo(), {"status", "--porcelain", "--", ".quorvel/tasks/task-1"}), "");

  if (GetParam() == "open") {
    settle_interrupted_operations_at_open(repo(), app_->state());
  } else {
    auto done = complete();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ((*done)["status"], "completed");
  }
  EXPECT_EQ(rev("main^"), old_base);
  EXPECT_EQ(nlohmann::json::parse(git_ok(repo(), {"show", "main:.quorvel/tasks/task-1/state.json"}))["status"],
            "completed");
  EXPECT_EQ(git_ok(repo(), {"status", "--porcelain", "--", ".quorvel/tasks/task-1"}), "");
  auto journals = worktree::list_journals(repo());
  ASSERT_TRUE(journals);
  EXPECT_TRUE(journals->empty());
  EXPECT_EQ(event_types(), (Types{"worktree_merged", "worktree_removed", "task_completed"}));
}

INSTANTIATE_TEST_SUITE_P(ResumedBy, ResumedCompletion, ::testing::Values("open", "complete"));

// A submodule the agent checked out in the task's worktree has its repository in that worktree's
// git directory: a commit made there and nowhere else would go with the worktree, leaving the base
// to record a commit nobody has. The completion is refused before anything lands, and goes through
// once the project's own checkout of the submodule has the commit.
TEST_F(Completion, ASubmoduleCommitOnlyTheWorktreeHasIsNotDeleted) {
  const fs::path lib = root_.path() / "lib";
  quorvel::testing::init_git_repo(lib);
  git_ok(repo(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
  git_ok(repo(), {"commit", "-q", "-m", "add lib"});
  make_task("release");
  checkout_submodule_in_worktree();
  commit_file(wt / "lib", "fix.txt", "fix\n", "fix in lib");
  const std::string made = git_ok(wt / "lib", {"rev-parse", "HEAD"});  // the task's gitlink is left to the sweep
  const std::string old_base = rev("main");

  auto refused = complete();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "ERR_RELEASE_BLOCKED: the most recent merge attempt did not complete cleanly. Resolve the conflict or "
            "re-run release. The merge failed: Commit " + made + " of the submodule lib exists only in the task's "
            "worktree, which completing the task removes: push it to the submodule's remote, or fetch it into " +
            (repo() / "lib").string() + ", then complete the task again");
  EXPECT_EQ(rev("main"), old_base);
  EXPECT_EQ(git_ok(wt / "lib", {"cat-file", "-t", made}), "commit");
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD:lib"}), made);
  EXPECT_EQ(record_now().status, tasks::TaskStatus::Active);

  git_ok(repo() / "lib", {"fetch", "-q", (wt / "lib").string(), made});
  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(git_ok(repo(), {"rev-parse", "main:lib"}), made);
  EXPECT_FALSE(fs::exists(wt));
}

// Pushed to the submodule's remote, the commit outlives the worktree without being fetched here.
TEST_F(Completion, ASubmoduleCommitOnItsRemoteIsMerged) {
  const fs::path lib = root_.path() / "lib";
  quorvel::testing::init_git_repo(lib);
  git_ok(repo(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
  git_ok(repo(), {"commit", "-q", "-m", "add lib"});
  make_task("release");
  checkout_submodule_in_worktree();
  commit_file(wt / "lib", "fix.txt", "fix\n", "fix in lib");
  git_ok(wt / "lib", {"push", "-q", "origin", "HEAD:refs/heads/fix"});
  const std::string made = git_ok(wt / "lib", {"rev-parse", "HEAD"});
  git_ok(wt, {"commit", "-q", "-a", "-m", "use the fix"});

  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(git_ok(repo(), {"rev-parse", "main:lib"}), made);
}

// The main checkout is sparse: git copies its sparse settings into the task's worktree, whose
// files are nonetheless all checked out. What the agent left uncommitted outside the sparse cone
// is merged with the rest, not left behind while the task reads completed.
TEST_F(Completion, WorkOutsideASparseMainCheckoutsConeIsMerged) {
  commit_file(repo(), "src/a.txt", "a\n", "src");
  commit_file(repo(), "docs/d.txt", "d\n", "docs");
  git_ok(repo(), {"sparse-checkout", "set", "--cone", "src", ".quorvel"});
  ASSERT_FALSE(fs::exists(repo() / "docs/d.txt"));
  make_task("release");
  write_file(wt / "docs/d.txt", "d from the task\n");
  write_file(wt / "src/a.txt", "a from the task\n");

  auto done = complete();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(git_ok(repo(), {"show", "main:docs/d.txt"}), "d from the task");
  EXPECT_EQ(read_file(repo() / "src/a.txt"), "a from the task\n");
  EXPECT_FALSE(fs::exists(repo() / "docs/d.txt"));  // the builder's cone stays as it was
  EXPECT_FALSE(fs::exists(wt));
}

TEST_F(Completion, AFailedMergeTellsTheBuilderWhatGitSaid) {
  tasks::StateJson state;
  state.events = {{{"type", "worktree_merge_failed"}, {"error", "git update-ref refs/heads/main failed: locked"}}};
  EXPECT_EQ(check_release_unblocked(state).error(),
            "ERR_RELEASE_BLOCKED: the most recent merge attempt did not complete cleanly. Resolve the conflict or "
            "re-run release. The merge failed: git update-ref refs/heads/main failed: locked");
  state.events.push_back({{"type", "worktree_merged"}});
  EXPECT_TRUE(check_release_unblocked(state));
}

TEST(MergeReport, DescribesTheSquashCommit) {
  quorvel::testing::TempDir root;
  const fs::path repo = root.path() / "r";
  quorvel::testing::init_git_repo(repo);
  for (const char* f : {"src/a", "b", "c", "d", "e", "f", "g"}) write_file(repo / f, "x\n");
  ASSERT_EQ(quorvel::testing::sh("cd " + quorvel::testing::quote(repo) + " && git add -A && git commit -qm seven"), 0);
  auto head = worktree::run_git_capture(repo, {"rev-parse", "HEAD"}, "git rev-parse");
  ASSERT_TRUE(head);
  ::testing::internal::CaptureStderr();
  report_merge(repo, *head, "main", "t1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[complete_task] [hmr-trigger] merged 7 file(s) into main for t1: b, c, d, e, f, ... (+2 more)\n");
  auto stats = merge_statistics(repo, *head);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->files_changed, 7u);
  EXPECT_EQ(stats->lines_added, 7u);

  // Names git would quote: a source file is still one, and a committed name's escapes are shown,
  // not acted on.
  for (const char* f : {"src/caf\xC3\xA9.ts", "x\x1b]0;owned\x07.txt"}) write_file(repo / f, "x\n");
  ASSERT_EQ(quorvel::testing::sh("cd " + quorvel::testing::quote(repo) + " && git add -A && git commit -qm odd"), 0);
  head = worktree::run_git_capture(repo, {"rev-parse", "HEAD"}, "git rev-parse");
  ASSERT_TRUE(head);
  ::testing::internal::CaptureStderr();
  report_merge(repo, *head, "main", "t1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[complete_task] [hmr-trigger] merged 2 file(s) into main for t1: src/caf\xC3\xA9.ts, x?]0;owned?.txt\n");
}

}  // namespace
}  // namespace quorvel::workflow
