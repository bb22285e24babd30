/*
 * Checks how a task's worktree is compared with the snapshot stored on an earlier event. The
 * fixture arms an event with the worktree's HEAD and a digest of its status; a test then changes
 * the worktree and asks for a decision against that snapshot. The answer is to proceed, to record
 * the change as handled automatically, or to leave it to the agent, and what was found is appended
 * to the shared state as events. The snapshot has to be taken before the change, since a later one
 * would already contain it.
 */
#include <gtest/gtest.h>

#include "workflow/drift.hpp"
#include "support/signing_gitconfig.hpp"
#include "workflow/worktree_task_fixture.hpp"
#include "worktree/sync_from_base.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::write_file;

class Drift : public quorvel::testing::WorktreeTaskFixture {
 protected:
  // The order matters: the snapshot can only be read once the base fixture and the task's worktree
  // exist. Each test therefore starts from an event that matches the untouched worktree.
  void SetUp() override {
    WorktreeTaskFixture::SetUp();
    make_task();
    armed = {{"type", "stage_work_complete"}, {"stage", "implementation"}};
    attach_worktree_snapshot_to_event(armed, wt.string());
  }
  // The default of no phase also serves to show that the recorded events then carry no phase key.
  DriftAnswer check(std::optional<std::uint32_t> phase = std::nullopt) {
    return recover_or_proceed_against_snapshot(state, armed, wt.string(), "implementation", phase,
                                               "2026-01-01T00:00:00Z");
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& e : state.events) out.push_back(e["type"]);
    return out;
  }
  nlohmann::json armed;
  tasks::StateJson state;
};

TEST_F(Drift, ArmingStoresTheSnapshot) {
  EXPECT_EQ(armed["worktree_head"], git_ok(wt, {"rev-parse", "HEAD"}));
  EXPECT_EQ(armed["worktree_status_digest"].get<std::string>().size(), 64u);
  // An event without a usable worktree must come through unchanged, with neither snapshot key
  // added: here no path, then a folder that does not exist, then the repository root.
  nlohmann::json untouched = {{"type", "x"}};
  attach_worktree_snapshot_to_event(untouched, std::nullopt);
  attach_worktree_snapshot_to_event(untouched, (repo() / ".quorvel-worktrees/gone").string());
  attach_worktree_snapshot_to_event(untouched, repo().string());  // not a worktree directory
  EXPECT_EQ(untouched, (nlohmann::json{{"type", "x"}}));
  // A JSON array cannot take named keys, so it has to stay empty rather than raise an error.
  nlohmann::json not_object = nlohmann::json::array();
  attach_worktree_snapshot_to_event(not_object, wt.string());
  EXPECT_TRUE(not_object.empty());
}

// Files under the worktrees folder travel with a commit like any other (git adds an ignored path
// when told to). A task whose record names such a folder, committed in the shape of a git
// directory whose configuration names a command, must not have that command run by the git we
// start there when its snapshot is taken (as approving the task's stage does).
TEST_F(Drift, AFolderShapedAsAGitDirectoryIsNeverTakenForAWorktree) {
  const fs::path shaped = repo() / ".quorvel-worktrees" / "shaped";
  const fs::path marker = repo().parent_path() / "command-ran";
  write_file(shaped / "HEAD", "ref: refs/heads/main\n");
  // Git accepts a folder as a git directory when it holds HEAD, objects and refs; the keep files
  // are there only so that the two subfolders exist.
  write_file(shaped / "objects" / "keep", "");
  write_file(shaped / "refs" / "keep", "");
  // Git runs the fsmonitor command when it refreshes its index, as a status does, so the marker
  // file appears if git ever takes this configuration as its own.
  write_file(shaped / "config", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tworktree = .\n"
                                "\tfsmonitor = \"touch '" + marker.string() + "'; false\"\n");
  nlohmann::json gate = {{"type", "phase_awaiting_approval"}};
  attach_worktree_snapshot_to_event(gate, shaped.string());
  // Filled-in snapshot keys make this event count as armed, so that the comparison is tried on the
  // folder as well as the arming.
  nlohmann::json stale = {{"type", "stage_work_complete"}, {"worktree_head", "HEAD"}, {"worktree_status_digest", "x"}};
  (void)recover_or_proceed_against_snapshot(state, stale, shaped.string(), "implementation", std::nullopt,
                                            "2026-01-01T00:00:00Z");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(gate.contains("worktree_head")) << gate.dump();
}

TEST_F(Drift, NothingChangedOrNoSnapshotProceeds) {
  EXPECT_EQ(check(), DriftAnswer::Proceed);
  // Without a stored HEAD there is nothing to compare with, so even the new untracked file below
  // leads to Proceed and no event.
  armed.erase("worktree_head");
  write_file(wt / "new.txt", "x");
  EXPECT_EQ(check(), DriftAnswer::Proceed);
  EXPECT_TRUE(state.events.empty());
}

TEST_F(Drift, ASyncOnACleanWorktreeIsRoutine) {
  commit_file(repo(), "b.txt", "b\n", "main adds b");
  // The merge moves HEAD but leaves the status clean, which is why only HEAD is reported as
  // changed and the drift can be resolved without the agent.
  auto synced = worktree::sync_worktree_from_base("task-1", "main", wt);
  ASSERT_TRUE(synced && synced->kind == worktree::WorktreeSyncOutcome::Kind::Merged);
  EXPECT_EQ(check(3), DriftAnswer::SweptAutomatically);
  ASSERT_EQ(types(), (std::vector<std::string>{"worktree_drift_detected", "worktree_drift_resolved"}));
  EXPECT_EQ(state.events[0]["what_changed"], "HEAD");
  EXPECT_EQ(state.events[0]["phase"], 3);
  EXPECT_EQ(state.events[0]["current_worktree_head"], git_ok(wt, {"rev-parse", "HEAD"}));
  EXPECT_EQ(state.events[1]["resolved_by"], "auto");
  EXPECT_EQ(state.events[1]["action"], "sweep");
  EXPECT_EQ(state.events[1]["phase"], 3);
  // Pins the length of the rationale text, so any rewording that changes its length has to be
  // matched here.
  EXPECT_EQ(state.events[1]["rationale"].get<std::string>().size(), 180u);
}

TEST_F(Drift, OtherDriftWakesTheAgent) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* what_changed;
  };
  // Each case breaks a different condition of the routine sync: an edit changes the status while
  // HEAD stays; a real sync is joined by an untracked file; a detached commit made from main
  // leaves the status clean but is not on the task's branch.
  const Case cases[] = {
      {"edit", [&] { write_file(wt / "a.txt", "edited\n"); }, "dirty status"},
      {"sync plus untracked",
       [&] {
         commit_file(repo(), "b.txt", "b\n", "main adds b");
         // A failed assertion here leaves only the lambda, so the loop body still goes on to its
         // own checks.
         ASSERT_TRUE(worktree::sync_worktree_from_base("task-1", "main", wt));
         write_file(wt / "u.txt", "u");
       },
       "HEAD and dirty status"},
      {"other history",
       [&] {
         git_ok(wt, {"checkout", "-q", "--detach", "main"});
         commit_file(wt, "other.txt", "o\n", "elsewhere");
       },
       "HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case: the forced checkout drops edits and returns from the detached
    // HEAD, and the clean removes untracked files. The merge from the sync case stays on the
    // branch, so the event must be armed afresh or HEAD would already differ.
    git_ok(wt, {"checkout", "-q", "-f", "feature/task-1"});
    git_ok(wt, {"clean", "-q", "-fd", "--", "."});
    armed = {{"type", "stage_work_complete"}};
    attach_worktree_snapshot_to_event(armed, wt.string());
    state.events.clear();
    c.change();
    EXPECT_EQ(check(), DriftAnswer::AgentReconciles);
    ASSERT_EQ(types(), (std::vector<std::string>{"worktree_drift_detected", "work_resumed"}));
    EXPECT_EQ(state.events[0]["what_changed"], c.what_changed);
    EXPECT_EQ(state.events[1]["note"], "automatic — worktree drift recovery");
    EXPECT_FALSE(state.events[1].contains("phase"));
  }
}

// An approval stopped right after its own commit of the pending work is recognised by that commit
// on top of the snapshot, also for a builder who signs commits and has the log show signatures.
TEST_F(Drift, AnApprovalsOwnCommitIsNotDriftWithOrWithoutSignatures) {
  git_ok(repo(), {"config", "--unset-all", "commit.gpgsign"});  // the fixture's own setting would hide the global one
  for (const bool signing : {false, true}) {
    SCOPED_TRACE(signing ? "signed" : "unsigned");
    write_file(home_.path() / ".gitconfig", signing ? quorvel::testing::signing_gitconfig(root_.path()) : "");
    // The two passes need different text: writing the same content again would leave nothing to
    // commit in the second one.
    write_file(wt / "a.txt", signing ? "signed edit\n" : "edit\n");
    armed = {{"type", "stage_work_complete"}};
    // Taken while the edit is still pending, so the commit below changes both HEAD and the status.
    // The message handed to the check is what ties that commit to the approval.
    attach_worktree_snapshot_to_event(armed, wt.string());
    state.events.clear();
    const std::string message = "chore(task-1): sweep pending work on implementation approval";
    git_ok(wt, {"add", "-A", "--", "a.txt"});
    git_ok(wt, {"commit", "-q", "-m", message});
    EXPECT_EQ(recover_or_proceed_against_snapshot(state, armed, wt.string(), "implementation", std::nullopt, "t", message),
              DriftAnswer::Proceed);
    EXPECT_TRUE(types().empty());
  }
}

// A missing path and a deleted folder are told apart in what_changed, yet both go to the agent.
// With no path there is no HEAD to read, so the current head is recorded as an empty string.
TEST_F(Drift, MissingWorktreeCountsAsDrift) {
  EXPECT_EQ(recover_or_proceed_against_snapshot(state, armed, std::nullopt, "review", std::nullopt, "t"),
            DriftAnswer::AgentReconciles);
  EXPECT_EQ(state.events[0]["what_changed"], "worktree path missing");
  EXPECT_EQ(state.events[0]["current_worktree_head"], "");
  state.events.clear();
  std::filesystem::remove_all(wt);
  EXPECT_EQ(check(), DriftAnswer::AgentReconciles);
  EXPECT_EQ(state.events[0]["what_changed"], "git status check failed");
}

}  // namespace
}  // namespace quorvel::workflow
