#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "sync/artifact_flush.hpp"
#include "sync/commit_helper.hpp"
#include "sync/event_log.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using namespace quorvel::sync::orchestrator;
using quorvel::sync::commit_helper::commit_pathspecs;
using quorvel::sync::commit_helper::is_artifact_path;
using quorvel::sync::state::SyncOutcome;
using quorvel::testing::write_file;
namespace el = quorvel::sync::event_log;

const SteadyTime kT0{};

TEST(DebounceBuffer, ComposesOneCommitFromEverythingQueued) {
  struct Add {
    ArtifactScope scope;
    const char* message;
    std::vector<std::string> paths;
  };
  struct Row {
    std::vector<Add> adds;
    const char* subject;
    const char* body;
    std::vector<std::string> paths;
  };
  const Row rows[] = {
      {{{ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}},
        {ArtifactScope::task("t1"), " create ", {".quorvel/tasks/t1"}},
        {ArtifactScope::task("t1"), "update", {".quorvel/tasks/t1"}}},
       "task t1", "create; update", {".quorvel/tasks/t1"}},
      {{{ArtifactScope::task("b"), "x", {".quorvel/tasks/b"}},
        {ArtifactScope::backlog(), "y", {".quorvel/backlog"}},
        {ArtifactScope::task("a"), "z", {".quorvel/tasks/a"}}},
       "mixed", "x; y; z", {".quorvel/backlog", ".quorvel/tasks/a", ".quorvel/tasks/b"}},
      {{{ArtifactScope::scaffold(), "   ", {".quorvel"}}}, "scaffold", "", {".quorvel"}},
      // Only `.quorvel/` is ever committed.
      {{{ArtifactScope::task("t"), "m", {"README", "/etc/passwd", ".quorvel/../src", ".quorvelx/a", ".quorvel/tasks/t"}}},
       "task t", "m", {".quorvel/tasks/t"}},
  };
  for (const auto& r : rows) {
    DebounceBuffer buffer;
    for (const auto& a : r.adds) buffer.add(a.scope, a.message, a.paths, kT0);
    DrainedCommit d = buffer.drain();
    EXPECT_EQ(d.subject, r.subject);
    EXPECT_EQ(d.body, r.body);
    EXPECT_EQ(d.paths, r.paths);
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(buffer.first_add());
  }
}

TEST(DebounceBuffer, TheFirstAdditionFixesTheDeadline) {
  DebounceBuffer buffer;
  buffer.add(ArtifactScope::backlog(), "a", {".quorvel/backlog"}, kT0 + std::chrono::seconds(1));
  buffer.add(ArtifactScope::backlog(), "b", {".quorvel/backlog"}, kT0 + std::chrono::seconds(9));
  EXPECT_EQ(buffer.first_add(), kT0 + std::chrono::seconds(1));
  EXPECT_EQ(buffer.path_count(), 1u);
}

TEST(ArtifactPaths, OnlyPlainPathsInsideTheStateDirectory) {
  for (const char* ok : {".quorvel", ".quorvel/tasks/a", ".quorvel/backlog"}) EXPECT_TRUE(is_artifact_path(ok)) << ok;
  for (const char* bad : {"", "src", "/repo/.quorvel", ".quorvel/../x", "./.quorvel", ".quorvel/./x", ".quorvelx"})
    EXPECT_FALSE(is_artifact_path(bad)) << bad;
}


// A planted index.lock is only contention while a git works in the repository: a lock that no git
// holds is cleared as stale and the command run again. This stands in for the holder: a process
// named git, working in `dir`, for as long as the object lives.
class LiveGitHolder {
 public:
  LiveGitHolder(const std::filesystem::path& dir, const std::filesystem::path& scratch) {
    const auto exe = scratch / "holder" / "git";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl(exe.c_str(), "git", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The scan reads /proc/<pid>/comm and cwd: wait until the child is the holder.
    for (int i = 0; i < 500; ++i) {
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "git") break;
      ::usleep(2000);
    }
  }
  ~LiveGitHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LiveGitHolder(const LiveGitHolder&) = delete;
  LiveGitHolder& operator=(const LiveGitHolder&) = delete;

 private:
  pid_t pid_ = -1;
};

class ArtifactCommits : public quorvel::testing::SyncRepoTest {
 protected:
  // Commits what `adds` queued, as the loop does when the window has passed.
  bool flush(const std::vector<ArtifactCommit>& adds, quorvel::sync::orchestrator::InFlightCount in_flight = nullptr) {
    for (const auto& a : adds) buffer.add(a.scope, a.message, a.paths, kT0);
    return try_flush_buffer(buffer, ctx, in_flight, kT0, {std::chrono::milliseconds(1)});
  }
  std::vector<SyncOutcome> log() { return el::read_log(repo / ".quorvel"); }
  std::string committed_files() { return git_ok(repo, {"show", "--name-only", "--format=", "HEAD"}); }
  void hook(const std::string& name, const std::string& body) {
    write_file(repo / ".git/hooks" / name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(repo / ".git/hooks" / name, std::filesystem::perms::owner_all);
  }

  DebounceBuffer buffer;
};

TEST_F(ArtifactCommits, CommitsOnlyTheQueuedPathsAndLeavesTheBuildersWorkAlone) {
  write_file(repo / ".quorvel/tasks/t1/task.md", "t1\n");
  write_file(repo / ".quorvel/tasks/t2/task.md", "t2\n");
  write_file(repo / "src.txt", "builder's staged work\n");
  git_ok(repo, {"add", "src.txt"});
  write_file(repo / "README", "builder's unstaged edit\n");
  // Machine-local and half-written files stay out even when the ignore file forgets them.
  write_file(repo / ".quorvel/.gitignore", "");
  write_file(repo / ".quorvel/.mcp-port", "4000\ntoken");
  write_file(repo / ".quorvel/sessions/S.json", "{}");
  write_file(repo / ".quorvel/tasks/t1/.state.json.01HX.tmp", "half");
  write_file(repo / ".quorvel/.locks/t1", "");
  // The builder's own chats too: a pulled ignore file can drop or negate their line.
  write_file(repo / ".quorvel/chats/c1.json", "{}");

  ASSERT_TRUE(flush({{ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}},
                     {ArtifactScope::scaffold(), "update", {".quorvel"}}}));
  EXPECT_EQ(head_subject(repo), "chore(quorvel): mixed create; update");
  const std::string files = committed_files();
  EXPECT_NE(files.find(".quorvel/tasks/t1/task.md"), std::string::npos);
  EXPECT_NE(files.find(".quorvel/tasks/t2/task.md"), std::string::npos);
  for (const char* kept_out : {".mcp-port", "sessions", ".tmp", ".locks", "chats", "src.txt", "README"})
    EXPECT_EQ(files.find(kept_out), std::string::npos) << kept_out << " in\n" << files;
  EXPECT_EQ(git_ok(repo, {"diff", "--cached", "--name-only"}), "src.txt");  // still staged, not committed
  EXPECT_EQ(git_ok(repo, {"diff", "--name-only"}), "README");

  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0], SyncOutcome::committed("chore(quorvel): mixed create; update", "2025-03-01T09:30:00Z"));
  EXPECT_EQ(status().last_check_at, "2025-03-01T09:30:00Z");
  EXPECT_EQ(status().queued_artifact_commits, 0u);
}

TEST_F(ArtifactCommits, NothingToCommitRecordsNothing) {
  const int before = commit_count(repo);
  EXPECT_FALSE(flush({{ArtifactScope::task("keep"), "update", {".quorvel/tasks"}}}));  // already committed
  EXPECT_FALSE(flush({{ArtifactScope::backlog(), "only a message", {}}}));
  // A task made and removed again inside the window: nothing on disk, nothing in git.
  EXPECT_FALSE(flush({{ArtifactScope::task("gone"), "create", {".quorvel/tasks/gone"}}}));
  EXPECT_EQ(commit_count(repo), before);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(status().queued_artifact_commits, 0u);
  EXPECT_GE(events.count(quorvel::sync::orchestrator::kStatusChangedEvent), 3u);
}

TEST_F(ArtifactCommits, AMissingPathDoesNotFailTheOthersAndADeletionIsCommitted) {
  write_file(repo / ".quorvel/tasks/new/task.md", "n\n");
  std::filesystem::remove_all(repo / ".quorvel/tasks/keep.md");
  ASSERT_TRUE(flush({{ArtifactScope::task("new"), "create", {".quorvel/tasks/new"}},
                     {ArtifactScope::task("x"), "delete x", {".quorvel/tasks/keep.md"}},
                     {ArtifactScope::task("gone"), "create", {".quorvel/tasks/gone"}}}));
  const std::string files = committed_files();
  EXPECT_NE(files.find(".quorvel/tasks/new/task.md"), std::string::npos);
  EXPECT_NE(files.find(".quorvel/tasks/keep.md"), std::string::npos);
}

TEST_F(ArtifactCommits, WritesInFlightPostponeTheWholeWindow) {
  write_file(repo / ".quorvel/tasks/t1/task.md", "t1\n");
  auto in_flight = std::make_shared<std::atomic<std::uint32_t>>(1);
  buffer.add(ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}, kT0);
  const SteadyTime due = kT0 + std::chrono::minutes(5);
  EXPECT_FALSE(try_flush_buffer(buffer, ctx, in_flight, due));
  EXPECT_EQ(buffer.first_add(), due);  // due again one window later
  EXPECT_EQ(buffer.path_count(), 1u);
  in_flight->store(0);
  EXPECT_TRUE(try_flush_buffer(buffer, ctx, in_flight, due + std::chrono::minutes(5)));
}

// A post-commit hook that sends a job to the background (an index rebuild, a notifier) leaves it
// holding git's output; the record is committed and the sync goes on without waiting for the job.
TEST_F(ArtifactCommits, AJobAHookLeavesRunningDoesNotHoldTheSyncUp) {
  hook("post-commit", "sleep 60 &\necho $! > " + quorvel::testing::quote(root.path() / "job"));
  write_file(repo / ".quorvel/tasks/t1/task.md", "t1\n");
  const int before = commit_count(repo);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(flush({{ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(commit_count(repo), before + 1);
  if (const int job = std::atoi(quorvel::testing::read_file(root.path() / "job").c_str()); job > 1) ::kill(job, SIGKILL);
}

TEST_F(ArtifactCommits, FailedCommitsAreClassifiedAndLeaveTheFilesAlone) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    SyncOutcome::Kind kind;
    bool blocked;  // recorded as "saveBlocked" rather than "lastSync"
  };
  const Row rows[] = {
      {"pre-commit hook", [&] { hook("pre-commit", "echo 'pre-commit: lint says no' >&2; exit 1"); }, SyncOutcome::Kind::HookFailed,
       false},
      {"signing", [&] {
         git_ok(repo, {"config", "commit.gpgsign", "true"});
         git_ok(repo, {"config", "gpg.program", "false"});
       }, SyncOutcome::Kind::SaveBlocked, true},
      {"planted index.lock", [&] { write_file(repo / ".git/index.lock", ""); }, SyncOutcome::Kind::SaveBlocked, true},
  };
  int n = 0;
  for (const auto& r : rows) {
    use_fresh_repo("case-" + std::to_string(++n));
    buffer = DebounceBuffer();
    r.arrange();
    std::optional<LiveGitHolder> holder;
    if (std::filesystem::exists(repo / ".git/index.lock")) holder.emplace(repo, root.path());
    write_file(repo / ".quorvel/tasks/t1/task.md", "precious\n");
    const int before = commit_count(repo);
    EXPECT_FALSE(flush({{ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}}})) << r.name;
    EXPECT_EQ(commit_count(repo), before) << r.name;
    EXPECT_EQ(quorvel::testing::read_file(repo / ".quorvel/tasks/t1/task.md"), "precious\n") << r.name;
    ASSERT_EQ(log().size(), 1u) << r.name;
    EXPECT_EQ(log()[0].kind, r.kind) << r.name;
    auto s = status();
    EXPECT_EQ(s.save_blocked.has_value(), r.blocked) << r.name;
    EXPECT_EQ(s.last_sync.has_value(), !r.blocked) << r.name;
    // The straggler scan finds the changes again; once the obstacle is gone they are committed
    // and a blocked save is cleared.
    holder.reset();
    std::filesystem::remove(repo / ".git/index.lock");
    std::filesystem::remove(repo / ".git/hooks/pre-commit");
    git_ok(repo, {"config", "commit.gpgsign", "false"});
    EXPECT_TRUE(flush({{ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}}})) << r.name;
    EXPECT_FALSE(status().save_blocked) << r.name;
  }
}

// The builder's own git operation stopped half-way in the project: a record that both sides
// changed, merged, rebased or re-applied, and left conflicted.
class ArtifactCommitsMidOperation : public ArtifactCommits {
 protected:
  std::filesystem::path state() const { return repo / ".quorvel/tasks/t1/state.json"; }

  // Branch "theirs" moves t1 to design, main moves it to review; main is checked out.
  void both_sides_change_a_record() {
    commit_file(repo, ".quorvel/tasks/t1/state.json", "{\n  \"stage\": \"scope\"\n}\n", "t1");
    git_ok(repo, {"checkout", "-q", "-b", "theirs"});
    commit_file(repo, ".quorvel/tasks/t1/state.json", "{\n  \"stage\": \"design\"\n}\n", "theirs");
    git_ok(repo, {"checkout", "-q", "main"});
    commit_file(repo, ".quorvel/tasks/t1/state.json", "{\n  \"stage\": \"review\"\n}\n", "ours");
  }
  std::string unmerged() { return git_ok(repo, {"ls-files", "--unmerged"}); }
};

TEST_F(ArtifactCommitsMidOperation, NothingIsStagedOrCommittedUntilTheOperationEnds) {
  struct Row {
    const char* name;
    std::function<void()> stop_half_way;
    std::function<void()> finish;
    const char* says;
  };
  const Row rows[] = {
      {"merge", [&] { EXPECT_NE(git_status(repo, {"merge", "-q", "theirs"}), 0); },
       [&] { git_ok(repo, {"merge", "--abort"}); }, "a merge is in progress in "},
      {"rebase", [&] { EXPECT_NE(git_status(repo, {"rebase", "-q", "theirs"}), 0); },
       [&] { git_ok(repo, {"rebase", "--abort"}); }, "a rebase is in progress in "},
      {"cherry-pick", [&] { EXPECT_NE(git_status(repo, {"cherry-pick", "theirs"}), 0); },
       [&] { git_ok(repo, {"cherry-pick", "--abort"}); }, "a cherry-pick is in progress in "},
      {"stash that did not apply", [&] {
         write_file(state(), "{\n  \"stage\": \"design\"\n}\n");
         git_ok(repo, {"stash", "-q"});
         commit_file(repo, ".quorvel/tasks/t1/state.json", "{\n  \"stage\": \"release\"\n}\n", "later");
         EXPECT_NE(git_status(repo, {"stash", "pop", "-q"}), 0);
       }, [&] { git_ok(repo, {"checkout", "-q", "HEAD", "--", ".quorvel/tasks/t1"}); }, " has unresolved conflicts"},
  };
  int n = 0;
  for (const auto& r : rows) {
    use_fresh_repo("case-" + std::to_string(++n));
    buffer = DebounceBuffer();
    both_sides_change_a_record();
    r.stop_half_way();
    const std::string head = git_ok(repo, {"rev-parse", "HEAD"});
    const std::string left = quorvel::testing::read_file(state());
    ASSERT_NE(left.find("<<<<<<<"), std::string::npos) << r.name;
    ASSERT_FALSE(unmerged().empty()) << r.name;
    write_file(repo / ".quorvel/tasks/t2/task.md", "new\n");

    EXPECT_FALSE(flush({{ArtifactScope::task("t1"), "update", {".quorvel/tasks/t1"}},
                        {ArtifactScope::task("t2"), "create", {".quorvel/tasks/t2"}}}))
        << r.name;
    // No commit joins the operation, and a conflicted record is not marked resolved with its
    // markers: git still lists it as conflicted, and its text is as git left it.
    EXPECT_EQ(git_ok(repo, {"rev-parse", "HEAD"}), head) << r.name;
    EXPECT_EQ(git_ok(repo, {"diff", "--cached", "--name-only", "--", ".quorvel/tasks/t2"}), "") << r.name;
    EXPECT_FALSE(unmerged().empty()) << r.name;
    EXPECT_EQ(quorvel::testing::read_file(state()), left) << r.name;
    ASSERT_EQ(log().size(), 1u) << r.name;
    EXPECT_EQ(log()[0].kind, SyncOutcome::Kind::SoftFailure) << r.name;
    EXPECT_NE(log()[0].text.find(r.says), std::string::npos) << r.name << ": " << log()[0].text;
    EXPECT_NE(log()[0].text.find(repo.string()), std::string::npos) << r.name;

    // Once the builder has ended it, the records are committed as usual.
    r.finish();
    EXPECT_TRUE(flush({{ArtifactScope::task("t2"), "create", {".quorvel/tasks/t2"}}})) << r.name;
    EXPECT_EQ(committed_files(), ".quorvel/tasks/t2/task.md") << r.name;
  }
}

// With no branch checked out (the builder looks at an old commit, or bisects) a commit would
// belong to no branch: checking the branch out again would leave it behind, and the records in it
// would give way to the branch's older ones. The records wait, uncommitted, for a branch.
TEST_F(ArtifactCommits, NothingIsCommittedWhileNoBranchIsCheckedOut) {
  struct Row {
    const char* name;
    std::vector<std::string> leave;  // git arguments that take HEAD off the branch
    std::vector<std::string> back;
    const char* says;
  };
  const Row rows[] = {
      {"detached", {"checkout", "-q", "--detach"}, {"checkout", "-q", "main"}, "HEAD is detached in "},
      {"bisect", {"bisect", "start", "HEAD", "HEAD~1"}, {"bisect", "reset"}, "a bisect is in progress in "},
  };
  int n = 0;
  for (const auto& r : rows) {
    use_fresh_repo("case-" + std::to_string(++n));
    buffer = DebounceBuffer();
    commit_file(repo, "src.txt", "v2\n", "v2");
    git_ok(repo, r.leave);
    const std::string head = git_ok(repo, {"rev-parse", "HEAD"});
    write_file(repo / ".quorvel/tasks/t2/task.md", "new\n");

    EXPECT_FALSE(flush({{ArtifactScope::task("t2"), "create", {".quorvel/tasks/t2"}}})) << r.name;
    EXPECT_EQ(git_ok(repo, {"rev-parse", "HEAD"}), head) << r.name;
    EXPECT_EQ(git_ok(repo, {"diff", "--cached", "--name-only"}), "") << r.name;
    ASSERT_EQ(log().size(), 1u) << r.name;
    EXPECT_EQ(log()[0].kind, SyncOutcome::Kind::SoftFailure) << r.name;
    EXPECT_NE(log()[0].text.find(std::string(r.says) + repo.string()), std::string::npos) << r.name << ": " << log()[0].text;

    // Back on the branch, the records are there and are committed on it.
    git_ok(repo, r.back);
    EXPECT_EQ(quorvel::testing::read_file(repo / ".quorvel/tasks/t2/task.md"), "new\n") << r.name;
    EXPECT_TRUE(flush({{ArtifactScope::task("t2"), "create", {".quorvel/tasks/t2"}}})) << r.name;
    EXPECT_EQ(committed_files(), ".quorvel/tasks/t2/task.md") << r.name;
    EXPECT_EQ(git_ok(repo, {"symbolic-ref", "--short", "HEAD"}), "main") << r.name;
  }
}

TEST_F(ArtifactCommits, IndexLockContentionIsRetriedFourTimesInAll) {
  write_file(repo / ".git/index.lock", "");
  LiveGitHolder holder(repo, root.path());
  write_file(repo / ".quorvel/tasks/t1/task.md", "x\n");
  fake_git("echo \"$1\" >> " + quorvel::testing::quote(root.path() / "calls.txt"));
  EXPECT_FALSE(flush({{ArtifactScope::task("t1"), "create", {".quorvel/tasks/t1"}}}));
  const std::string calls = quorvel::testing::read_file(root.path() / "calls.txt");
  std::size_t adds = 0;
  for (std::size_t at = calls.find("add\n"); at != std::string::npos; at = calls.find("add\n", at + 1)) ++adds;
  EXPECT_EQ(adds, 4u) << calls;
  EXPECT_TRUE(log()[0].text.find("index.lock") != std::string::npos);
}

TEST(CommitErrors, ClassificationOrder) {
  struct Row {
    const char* text;
    SyncOutcome::Kind kind;
    bool contention;
  };
  const Row rows[] = {
      {"git commit failed: error: gpg failed to sign the data", SyncOutcome::Kind::SaveBlocked, false},
      {"git commit failed: husky - pre-commit hook exited with code 1", SyncOutcome::Kind::HookFailed, false},
      {"git add failed: fatal: Unable to create '/r/.git/index.lock': File exists.", SyncOutcome::Kind::SaveBlocked, true},
      {"git commit failed: error: load key \"/k\": invalid format", SyncOutcome::Kind::SaveBlocked, false},
      {"git add failed: fatal: disk full", SyncOutcome::Kind::SoftFailure, false},
      {"   ", SyncOutcome::Kind::SoftFailure, false},
  };
  for (const auto& r : rows) {
    auto c = classify_commit_error(r.text, "T");
    EXPECT_EQ(c.outcome.kind, r.kind) << r.text;
    EXPECT_EQ(c.lock_contention, r.contention) << r.text;
  }
  EXPECT_EQ(classify_commit_error("git add failed: boom", "T").outcome.text, "artifact commit failed: git add failed: boom");
}

}  // namespace
