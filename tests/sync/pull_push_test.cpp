/*
 * Runs the pull and push steps against git repositories on disk: a checkout, its origin, and a
 * second clone that plays the colleague. A typical test commits in one or both clones, runs a
 * single sync call on the checkout, then reads the result from the event log, the shared status
 * snapshot, the emitted events, and the refs and files. One group starts the pull in the middle of
 * a local write and checks that the incoming commit is not lost. Refusals come from a shell script
 * put in place of git, or from a hook in origin. The last two suites need no repository.
 */
#include "sync/pull_push.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "agents/builds/builds.hpp"
#include "agents/write_json.hpp"
#include "backlog/item_fixture.hpp"
#include "backlog/promotion.hpp"
#include "backlog/store.hpp"
#include "config/config.hpp"
#include "config/scaffold.hpp"
#include "memory/meta.hpp"
#include "state/app_state.hpp"

#include "state/task_lock.hpp"
#include "sync/event_log.hpp"
#include "sync/online_flag.hpp"
#include "sync/sync_fixture.hpp"
#include "tasks/readme.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "support/lock_waiter.hpp"

namespace {

using namespace quorvel::sync::orchestrator;
using quorvel::sync::state::OfflineReason;
using Mode = quorvel::sync::state::SyncMode;
using quorvel::sync::state::SyncOutcome;
using Snapshot = quorvel::sync::state::SyncStateSnapshot;
namespace el = quorvel::sync::event_log;

// `repo` is the checkout that `ctx` syncs, and `other` is the colleague's clone of the same
// origin. A commit made in `other` reaches `repo` only after a push from there and a pull here, so
// tests with incoming work do both in that order.
class PullPush : public quorvel::testing::SyncRepoTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the origin and the second clone build on the repository
    // it prepares, and `other` is cloned from the origin that `add_origin` has just set up.
    SyncRepoTest::SetUp();
    add_origin();
    other = other_clone();
  }
  // Reads the log from disk on each call, so a test sees what a sync recorded and not a copy held
  // in memory.
  std::vector<SyncOutcome> log() { return el::read_log(repo / ".quorvel"); }
  // Makes n separate commits, each adding one new file: n = 3 with the tag "theirs" gives
  // theirs0.txt to theirs2.txt. Two sides that use different tags touch different files, so their
  // histories can part without a content conflict.
  void commits_in(const std::filesystem::path& dir, int n, const std::string& tag) {
    for (int i = 0; i < n; ++i) commit_file(dir, tag + std::to_string(i) + ".txt", "x", tag + std::to_string(i));
  }
  // The guard returned by `lock()` is a temporary that lives to the end of the full expression, so
  // `fn` runs with the status locked. `fn` should therefore only edit the snapshot it is given and
  // not go back to `ctx.status`.
  void set_status(const std::function<void(Snapshot&)>& fn) { fn(*ctx.status->lock()); }

  std::filesystem::path other;
};

// With no branch name both calls return before any effect: no event, no log entry, and a snapshot
// still equal to a default one. The push shows it by returning an empty optional.
TEST_F(PullPush, AnEmptyBranchDoesNothingAtAll) {
  run_pull_once(ctx, "", "trigger_pull");
  EXPECT_FALSE(run_push_once(ctx, "", "trigger_push"));
  EXPECT_TRUE(events.names().empty());
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(status(), Snapshot{});
}

TEST_F(PullPush, PullUpToDateRecordsItAndAnnouncesTheStatus) {
  // Lowered first so that the last expectation proves the pull itself raised it; a flag left up by
  // an earlier test would prove nothing.
  quorvel::sync::SYNC_ORCHESTRATOR_ONLINE = false;
  run_pull_once(ctx, "main", "scheduled poll");
  // The expected time is the fixture's fixed clock, which is why whole outcomes can be compared
  // for equality here and below.
  EXPECT_EQ(log(), (std::vector<SyncOutcome>{SyncOutcome::already_up_to_date("2025-03-01T09:30:00Z")}));
  auto s = status();
  EXPECT_FALSE(s.syncing);
  EXPECT_EQ(s.last_check_at, "2025-03-01T09:30:00Z");
  const auto sent = events.named(kStatusChangedEvent);
  ASSERT_EQ(sent.size(), 2u);  // syncing, then done
  EXPECT_EQ(sent[0]["syncing"], true);
  EXPECT_EQ(sent[1]["syncing"], false);
  EXPECT_EQ(sent[1]["lastSync"]["kind"], "alreadyUpToDate");
  EXPECT_TRUE(quorvel::sync::SYNC_ORCHESTRATOR_ONLINE);
}

TEST_F(PullPush, PullAheadOnlyRefreshesTheCounts) {
  commits_in(repo, 2, "local");
  // A stale flag, set by hand. With 2 commits ahead and 0 behind the sides have not parted, so the
  // pull has to clear it.
  set_status([](Snapshot& s) { s.diverged = true; });
  run_pull_once(ctx, "main", "scheduled poll");
  // Being ahead is no sync result: the counts and the check time are refreshed, but the log gets
  // no entry.
  EXPECT_TRUE(log().empty());
  auto s = status();
  EXPECT_EQ(s.commits_ahead, 2u);
  EXPECT_EQ(s.commits_behind, 0u);
  EXPECT_FALSE(s.diverged);
  EXPECT_EQ(s.last_check_at, "2025-03-01T09:30:00Z");
  EXPECT_EQ(events.count(kStatusChangedEvent), 2u);
}

TEST_F(PullPush, PullBehindOnTheBaseBranchFastForwardsTheCheckout) {
  commits_in(other, 3, "theirs");
  git_ok(other, {"push", "-q", "origin", "main"});
  run_pull_once(ctx, "main", "trigger_pull");
  // The count is the number of commits brought in, here 3. The last of their files, theirs2.txt,
  // is in the working tree afterwards because main is the branch checked out.
  EXPECT_EQ(log(), (std::vector<SyncOutcome>{SyncOutcome::synced(3, "2025-03-01T09:30:00Z")}));
  EXPECT_EQ(status().commits_behind, 0u);
  EXPECT_TRUE(std::filesystem::exists(repo / "theirs2.txt"));
}

// A command or tool changing a task holds the task's lock from its read to its write: a
// colleague's change to that task brought in meanwhile would be overwritten by that write, and
// the next commit would send the overwrite back. The pull waits for the task instead.
TEST_F(PullPush, PullLeavesATaskThatIsBeingChangedForTheNextPull) {
  const std::string state = ".quorvel/tasks/fix-login-a1b2/state.json";
  commit_file(repo, state, "{\"v\":1}\n", "task");
  commit_file(repo, ".quorvel/tasks/other-c3d4/task.md", "other\n", "other task");
  git_ok(repo, {"push", "-q", "origin", "main"});
  git_ok(other, {"pull", "-q", "origin", "main"});
  commit_file(other, state, "{\"v\":2}\n", "theirs");
  git_ok(other, {"push", "-q", "origin", "main"});

  // The lock gets its path from a callback, and `task_lock_file` derives that path from the task's
  // id. This is the same lock file the pull has to respect for this task.
  quorvel::state::TaskLock lock([&]() -> quorvel::Result<std::filesystem::path> {
    return quorvel::state::task_lock_file(repo / ".quorvel", "fix-login-a1b2");
  });
  quorvel::state::TaskLock unrelated([&]() -> quorvel::Result<std::filesystem::path> {
    return quorvel::state::task_lock_file(repo / ".quorvel", "other-c3d4");
  });
  {
    // Held through both pulls. If the pull stopped for any busy task and not just those the
    // incoming commit changes, the second pull below would fail to bring the commit in.
    std::lock_guard busy_elsewhere(unrelated);  // a task the incoming commit does not touch
    std::lock_guard held(lock);
    run_pull_once(ctx, "main", "scheduled poll");
    EXPECT_EQ(quorvel::testing::read_file(repo / state), "{\"v\":1}\n");
    // The two refs were equal after the push above, so their difference shows that the fetch did
    // move origin/main while the local branch stayed put. The pull gives way after fetching, which
    // is also why it can report 1 commit behind.
    EXPECT_NE(git_ok(repo, {"rev-parse", "main"}), git_ok(repo, {"rev-parse", "origin/main"}));
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(status().commits_behind, 1u);
    EXPECT_FALSE(status().syncing);
  }
  {
    std::lock_guard busy_elsewhere(unrelated);
    run_pull_once(ctx, "main", "scheduled poll");
  }
  EXPECT_EQ(quorvel::testing::read_file(repo / state), "{\"v\":2}\n");
  // Exactly one entry: the pull that gave way left none, so the log tells only of the one that
  // brought the commit in.
  EXPECT_EQ(log(), (std::vector<SyncOutcome>{SyncOutcome::synced(1, "2025-03-01T09:30:00Z")}));
  EXPECT_EQ(status().commits_behind, 0u);
}

// A task's lock file that cannot be used (a collaborator committed a folder or a link out of the
// project in its place) keeps nobody out, as its holders pass it over: the pull goes on, and makes
// nothing where the link leads.
TEST_F(PullPush, PullPassesOverATaskLockFileItCannotUse) {
  namespace fs = std::filesystem;
  // Stands for a place outside the project. The link below points at a file that does not exist
  // there, so opening it for creation through the link would leave elsewhere.lock behind.
  quorvel::testing::TempDir outside;
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"a folder", [](const fs::path& at) { fs::create_directories(at); }},
      {"a link out of the project",
       [&](const fs::path& at) { fs::create_symlink(outside.path() / "elsewhere.lock", at); }},
  };
  int n = 0;
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    // A new id per case, task-1 and then task-2, so each incoming commit touches only the task
    // whose lock path has just been blocked.
    const std::string id = "task-" + std::to_string(++n);
    const std::string state = ".quorvel/tasks/" + id + "/state.json";
    git_ok(other, {"pull", "-q", "origin", "main"});
    commit_file(other, state, "{\"v\":2}\n", "theirs");
    git_ok(other, {"push", "-q", "origin", "main"});
    // `create_symlink` makes no parent directories, so the folder for the lock files has to exist
    // before the link case runs.
    fs::create_directories(repo / ".quorvel" / ".locks");
    make(quorvel::state::task_lock_file(repo / ".quorvel", id));
    run_pull_once(ctx, "main", "scheduled poll");
    EXPECT_EQ(quorvel::testing::read_file(repo / state), "{\"v\":2}\n");
    EXPECT_EQ(status().commits_behind, 0u);
  }
  // Checked after both cases: an empty folder means that nothing was created through the link.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Every writer of a project record holds that record's lock file from its read to its write: a
// backlog item's change and a promotion, the memory files, a build's record, the project's
// settings (whose writers each change a section of the file and keep the rest). A colleague's change
// to the record brought in between would be overwritten by the write, and the next commit would
// send the overwrite back. The pull leaves it for its next turn instead.
TEST_F(PullPush, PullLeavesAnyRecordThatIsBeingChangedForTheNextPull) {
  namespace fs = std::filesystem;
  namespace backlog = quorvel::backlog;
  namespace meta = quorvel::memory::meta;
  using Mid = std::function<void()>;
  // One id serves both backlog cases. The second seed writes the item anew, so the title left by
  // the first case does not carry over.
  const std::string item_id = "bli-fix-login-1";
  const auto backlog_dir = [](const fs::path& dir) { return dir / ".quorvel" / "backlog"; };
  const auto item_in = [&](const fs::path& dir) { return backlog::read_item_in_dir(backlog_dir(dir), item_id).value(); };
  const auto change_item = [&](const fs::path& dir, const std::function<void(backlog::BacklogItem&)>& change) {
    // An ASSERT inside a lambda leaves only that lambda, which must return void; the test goes on
    // after it. The later checks on `has_theirs` catch a change that was never made.
    ASSERT_TRUE(backlog::rewrite_item_in_dir(backlog_dir(dir), item_id, "write", [&](backlog::BacklogItem& item) {
      change(item);
      return quorvel::Result<bool>(true);
    }));
  };
  // Rows are compared as whole JSON values, so a search for `row("theirs")` matches only an entry
  // of exactly this shape.
  const auto row = [](const char* by) { return nlohmann::json{{"by", by}}; };
  const auto add_row = [&](const fs::path& dir, const char* by, const Mid& mid) {
    ASSERT_TRUE(meta::update_project_json(dir, [&](meta::ProjectMemoryMeta& m) {
      // Runs once the file has been read into `m` and before the new row is added. A pull that
      // replaced the file at this point would have its row dropped, as what gets written is `m`
      // from before the pull.
      mid();
      m.consolidation_history.push_back(row(by));
      return true;
    }));
  };
  quorvel::state::AppState app;
  const std::string build_id = "build-7";
  const auto change_build = [&](const fs::path& dir, const std::function<void(quorvel::agents::builds::BuildRecord&)>& change) {
    ASSERT_TRUE(quorvel::agents::builds::mutate_build_locked(app, dir, build_id, change));
  };
  // Returns the raw text and not a parsed record, which lets `has_theirs` look for the title
  // together with its JSON quotes.
  const auto build_in = [&](const fs::path& dir) {
    return quorvel::testing::read_file(quorvel::agents::builds::build_file_path(dir, build_id));
  };

  // One kind of record, described by four steps. `seed` and `ours` run in the checkout, `theirs`
  // runs in the other clone, and `has_theirs` tells whether the colleague's change is in the given
  // directory. A new kind of record needs just one more entry in the table, provided its writer
  // offers a place to call the Mid while the lock is held.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> seed, theirs;
    std::function<void(const fs::path&, const Mid&)> ours;  // calls the Mid between its read and its write
    std::function<bool(const fs::path&)> has_theirs;
  };
  const Case cases[] = {
      {"a backlog item's change",
       [&](const fs::path& dir) { quorvel::testing::write_item(backlog_dir(dir), item_id, "2025-01-01T00:00:00Z", "pending"); },
       [&](const fs::path& dir) { change_item(dir, [](backlog::BacklogItem& i) { i.title = "theirs"; }); },
       [&](const fs::path& dir, const Mid& mid) {
         // Ours sets the epic while theirs set the title. The fields do not clash, yet the whole
         // item is written back, so a title pulled in at `mid` would still be lost to the older
         // one.
         change_item(dir, [&](backlog::BacklogItem& i) {
           mid();
           i.epic = "ours";
         });
       },
       [&](const fs::path& dir) { return item_in(dir).title == "theirs"; }},
      {"a backlog item's promotion",
       [&](const fs::path& dir) { quorvel::testing::write_item(backlog_dir(dir), item_id, "2025-01-01T00:00:00Z", "pending"); },
       [&](const fs::path& dir) { change_item(dir, [](backlog::BacklogItem& i) { i.promoted_task_id = "task-theirs-1"; }); },
       [&](const fs::path& dir, const Mid& mid) {
         (void)backlog::promote_item_in_dir(backlog_dir(dir), item_id, [&](const backlog::PromotionTask&) {
           // The pull runs where a promotion creates its task, with the item read and the new id
           // not yet stored. Here both sides set the same field, so task-ours-1 would replace
           // task-theirs-1.
           mid();
           return quorvel::Result<std::string>("task-ours-1");
         });
       },
       [&](const fs::path& dir) { return item_in(dir).promoted_task_id == "task-theirs-1"; }},
      {"the project's memory",
       [&](const fs::path& dir) { add_row(dir, "first", [] {}); },
       [&](const fs::path& dir) { add_row(dir, "theirs", [] {}); },
       [&](const fs::path& dir, const Mid& mid) { add_row(dir, "ours", mid); },
       [&](const fs::path& dir) {
         // Both sides append to the same list. Had the colleague's row arrived between the read
         // and the write, the list written back would hold "first" and "ours" only.
         const auto rows = meta::read_project_json(dir).consolidation_history;
         return std::find(rows.begin(), rows.end(), row("theirs")) != rows.end();
       }},
      {"a build's record",
       [&](const fs::path& dir) {
         quorvel::agents::builds::BuildRecord build;
         build.build_id = build_id;
         build.title = "first";
         fs::create_directories(dir / ".quorvel" / "builds");
         ASSERT_TRUE(quorvel::agents::write_json_then_rename(quorvel::agents::builds::build_file_path(dir, build_id), build));
       },
       [&](const fs::path& dir) { change_build(dir, [](quorvel::agents::builds::BuildRecord& b) { b.title = "theirs"; }); },
       [&](const fs::path& dir, const Mid& mid) {
         change_build(dir, [&](quorvel::agents::builds::BuildRecord& b) {
           mid();
           b.status = "idle-ours";
         });
       },
       [&](const fs::path& dir) { return build_in(dir).find("\"theirs\"") != std::string::npos; }},
      {"the project's settings",
       [&](const fs::path& dir) {
         fs::create_directories(dir / ".quorvel");
         ASSERT_TRUE(quorvel::config::write_raw_config_to_path(dir / ".quorvel", quorvel::config::generate_default_config()));
       },
       [&](const fs::path& dir) { ASSERT_TRUE(quorvel::config::write_user_github_handle(dir / ".quorvel", "theirs")); },
       [&](const fs::path& dir, const Mid& mid) {
         ASSERT_TRUE(quorvel::config::update_config_file(dir / ".quorvel", quorvel::config::read_config_for_update,
                                                         [&](quorvel::config::QuorvelConfig& cfg) -> quorvel::Result<bool> {
                                                           // The colleague set the GitHub handle, and this
                                                           // writer sets a different section. It relies on the
                                                           // seeded default config having a `defaults` section,
                                                           // since it reaches through it directly.
                                                           mid();
                                                           cfg.defaults->offline_override = true;
                                                           return true;
                                                         }));
       },
       [&](const fs::path& dir) {
         const auto cfg = quorvel::config::read_raw_config_from_path(dir / ".quorvel");
         return cfg && cfg->user && cfg->user->github_handle == "theirs";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.seed(repo);
    // `git commit` fails when nothing is staged, so each seed has to differ from what the case
    // before it left in the checkout.
    git_ok(repo, {"add", "-A"});
    git_ok(repo, {"commit", "-q", "-m", "seed"});
    git_ok(repo, {"push", "-q", "origin", "main"});
    git_ok(other, {"pull", "-q", "origin", "main"});
    c.theirs(other);
    git_ok(other, {"add", "-A"});
    git_ok(other, {"commit", "-q", "-m", "theirs"});
    git_ok(other, {"push", "-q", "origin", "main"});

    // The pull is handed in as the Mid, so it runs on this same thread inside the writer's
    // critical section. It has to give way and return: waiting there for the lock would never end.
    c.ours(repo, [&] { run_pull_once(ctx, "main", "scheduled poll"); });
    const bool brought_in = git_ok(repo, {"rev-parse", "main"}) == git_ok(repo, {"rev-parse", "origin/main"});
    // Two results are acceptable: the commit stayed out, or it came in and the change survived the
    // write. Only a commit that was brought in and then written over fails.
    EXPECT_TRUE(c.has_theirs(repo) || !brought_in) << "the colleague's change was brought in, then overwritten";
    // Behind by the single "theirs" commit. This shows that the pull did fetch and count it, and
    // did not simply end early.
    EXPECT_EQ(status().commits_behind, 1u);

    // Throws away the uncommitted local write and moves main to the colleague's commit, which
    // leaves both clones level for the next seed.
    git_ok(repo, {"reset", "-q", "--hard", "origin/main"});
    // Confirms that `has_theirs` can be true at all. Without this, a predicate that never matched
    // would go unnoticed, because the check above also passes when the commit stayed out.
    ASSERT_TRUE(c.has_theirs(repo));
  }
}

// Another window on the project (another process) pulls while a writer here has read config.yaml
// and is writing it back with one setting changed: a colleague's change to another setting brought
// in between would be overwritten by that write, and the next commit would send the overwrite back.
// That window's pull leaves it for its next turn instead.
TEST_F(PullPush, PullInAnotherWindowLeavesTheSettingsBeingChangedHere) {
  namespace fs = std::filesystem;
  namespace config = quorvel::config;
  const fs::path ours = repo / ".quorvel";
  fs::create_directories(ours);
  ASSERT_TRUE(config::write_raw_config_to_path(ours, config::generate_default_config()));
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", "settings"});
  git_ok(repo, {"push", "-q", "origin", "main"});
  // Gives no name when the file cannot be read or has no `repo` section, so a lost setting
  // compares unequal to the expected name and does not break the test.
  const auto project_name = [](const fs::path& dir) -> std::optional<std::string> {
    auto cfg = config::read_raw_config_from_path(dir / ".quorvel");
    return cfg && cfg->repo ? cfg->repo->name : std::nullopt;
  };

  // Both writers change a setting other than the project name, which is the one the colleague
  // changes. The name can therefore go missing only through a write of the whole file from an
  // older read.
  const std::pair<const char*, std::function<quorvel::Status()>> writers[] = {
      {"the offline switch", [&] { return config::set_offline_override_on_disk(ours, true); }},
      {"the GitHub handle",
       [&]() -> quorvel::Status {
         QV_TRY(config::write_user_github_handle(ours, "ours"));
         return quorvel::ok();
       }},
  };
  for (const auto& [what, write] : writers) {
    SCOPED_TRACE(what);
    // The name differs in each round, so the second commit has something to stage and a name left
    // over from the first round cannot pass for the new one.
    const std::string name = std::string("theirs, ") + what;
    git_ok(other, {"pull", "-q", "origin", "main"});
    auto cfg = config::read_raw_config_from_path(other / ".quorvel").value();
    // The config read back may have no `repo` section, so one is made before the name is set in
    // it.
    if (!cfg.repo) cfg.repo = config::RepoConfig{};
    cfg.repo->name = name;
    ASSERT_TRUE(config::write_raw_config_to_path(other / ".quorvel", cfg));
    git_ok(other, {"commit", "-q", "-am", "theirs"});
    git_ok(other, {"push", "-q", "origin", "main"});

    const std::string pulled = quorvel::testing::with_second_window_at_first_write(
        root.path() / "second-window-answer", [&] { EXPECT_TRUE(write()); },
        [&] {
          run_pull_once(ctx, "main", "scheduled poll");
          return std::string("pulled");
        });
    // The answer shows that the pull ran at the moment of the write. Without it, the check below
    // would also pass for a writer that was never interrupted.
    EXPECT_EQ(pulled, "pulled");
    // The verdict comes from the refs and files on disk, which both windows share, and not from
    // the status snapshot.
    const bool brought_in = git_ok(repo, {"rev-parse", "main"}) == git_ok(repo, {"rev-parse", "origin/main"});
    EXPECT_TRUE(project_name(repo) == name || !brought_in) << "the colleague's change was brought in, then overwritten";

    git_ok(repo, {"reset", "-q", "--hard", "origin/main"});
    ASSERT_EQ(project_name(repo), name);
  }
}

// The project's README is made from its tasks. Another window on the project (another process)
// pulls while this window has listed the tasks and is writing the README: a colleague's new task
// brought in between, with the README their window made, would have that README put back to one
// without their task, and the next commit would send it back. That window's pull leaves it for its
// next turn instead.
TEST_F(PullPush, PullInAnotherWindowLeavesTheReadmeBeingMadeHere) {
  namespace fs = std::filesystem;
  // Looks for the title as a table cell, bars included, so the words elsewhere in the README do
  // not count.
  const auto readme_lists_theirs = [](const fs::path& dir) {
    return quorvel::testing::read_file(dir / ".quorvel" / "README.md").find("| Their task |") != std::string::npos;
  };
  quorvel::testing::write_fixture_task(repo / ".quorvel" / "tasks", {.id = "ours-a1b2", .title = "Our task"});
  // The README is committed along with the task, so both clones start from one that matches their
  // tasks.
  quorvel::tasks::regenerate_readme(repo / ".quorvel");
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", "our task"});
  git_ok(repo, {"push", "-q", "origin", "main"});
  git_ok(other, {"pull", "-q", "origin", "main"});
  quorvel::testing::write_fixture_task(other / ".quorvel" / "tasks", {.id = "theirs-c3d4", .title = "Their task"});
  quorvel::tasks::regenerate_readme(other / ".quorvel");
  git_ok(other, {"add", "-A"});
  git_ok(other, {"commit", "-q", "-m", "their task"});
  git_ok(other, {"push", "-q", "origin", "main"});

  const std::string pulled = quorvel::testing::with_second_window_at_first_write(
      root.path() / "second-window-answer", [&] { quorvel::tasks::regenerate_readme(repo / ".quorvel"); },
      [&] {
        // By the first write the task list behind the new README is already settled, and it holds
        // only "Our task". A task pulled in now would be missing from the text about to be
        // written.
        run_pull_once(ctx, "main", "scheduled poll");
        return std::string("pulled");
      });
  EXPECT_EQ(pulled, "pulled");
  const bool brought_in = git_ok(repo, {"rev-parse", "main"}) == git_ok(repo, {"rev-parse", "origin/main"});
  EXPECT_TRUE(readme_lists_theirs(repo) || !brought_in) << "the colleague's README was brought in, then overwritten";

  git_ok(repo, {"reset", "-q", "--hard", "origin/main"});
  ASSERT_TRUE(readme_lists_theirs(repo));
}

// Opening a project fills in its `.quorvel/`: the entries its `.gitignore` lacks, and each seed file
// that is not there. Another window on the project (another process) pulls while this window has
// looked and is writing: a colleague's change to the `.gitignore`, or their own file where the
// seed goes, brought in between would be overwritten by the write, and the next commit would send
// the overwrite back. That window's pull leaves it for its next turn instead.
TEST_F(PullPush, PullInAnotherWindowLeavesWhatTheScaffoldIsFillingIn) {
  namespace fs = std::filesystem;
  namespace config = quorvel::config;
  using quorvel::testing::read_file;
  using quorvel::testing::write_file;
  const fs::path ours = repo / ".quorvel";
  // These seeds are put in place beforehand so that the scaffold does not have to create them,
  // which keeps its writes to what the cases below are about.
  for (const config::SeedFile& seed : config::kMemorySeeds) write_file(ours / "memory" / seed.name, seed.text);
  write_file(ours / "design-system" / "design-tokens.json", config::kDesignTokensSeed);
  // The scaffold's own ignore text with one entry cut out, so that exactly that entry has to be
  // added back. If the entry were ever renamed, `find` would return npos and `erase` would throw,
  // so the test would stop and not quietly run with a complete file.
  const std::string without_log = [] {
    std::string text = quorvel::testing::kScaffoldIgnore;
    return text.erase(text.find("sync-log.json\n"), std::string("sync-log.json\n").size());
  }();
  const fs::path design = fs::path(".quorvel") / "design-system" / "design-system.md";

  struct Case {
    const char* what;
    std::function<void()> seed;  // in this clone: what the scaffold has to fill in, and nothing else
    std::function<void()> theirs;
    std::function<bool()> has_theirs;
  };
  const Case cases[] = {
      {"an entry the .gitignore lacks",
       [&] { write_file(ours / ".gitignore", without_log); },
       [&] { write_file(other / ".quorvel" / ".gitignore", without_log + "their-notes/\n"); },
       [&] { return read_file(ours / ".gitignore").find("their-notes/\n") != std::string::npos; }},
      {"a seed file that is not there",
       [&] {
         // The ignore file is complete this time, so the missing design file is what is left to
         // fill in.
         write_file(ours / ".gitignore", quorvel::testing::kScaffoldIgnore);
         // `git reset --hard` leaves untracked files alone, so a copy written by the scaffold run
         // of the case before would still be here. Removing a file that is not there is no error.
         fs::remove(repo / design);
       },
       [&] { write_file(other / design, "# Their design system\n"); },
       [&] { return fs::exists(repo / design) && read_file(repo / design) == "# Their design system\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.seed();
    git_ok(repo, {"add", "-A"});
    git_ok(repo, {"commit", "-q", "-m", "seed"});
    git_ok(repo, {"push", "-q", "origin", "main"});
    git_ok(other, {"pull", "-q", "origin", "main"});
    c.theirs();
    git_ok(other, {"add", "-A"});
    git_ok(other, {"commit", "-q", "-m", "theirs"});
    git_ok(other, {"push", "-q", "origin", "main"});

    const std::string pulled = quorvel::testing::with_second_window_at_first_write(
        root.path() / "second-window-answer", [&] { EXPECT_TRUE(config::scaffold_quorvel_dir(ours)); },
        [&] {
          run_pull_once(ctx, "main", "scheduled poll");
          return std::string("pulled");
        });
    EXPECT_EQ(pulled, "pulled");
    const bool brought_in = git_ok(repo, {"rev-parse", "main"}) == git_ok(repo, {"rev-parse", "origin/main"});
    EXPECT_TRUE(c.has_theirs() || !brought_in) << "the colleague's change was brought in, then overwritten";

    git_ok(repo, {"reset", "-q", "--hard", "origin/main"});
    ASSERT_TRUE(c.has_theirs());
  }
}

TEST_F(PullPush, PullBehindOnAnotherBranchMovesOnlyTheBaseRef) {
  commits_in(other, 3, "theirs");
  git_ok(other, {"push", "-q", "origin", "main"});
  // main is no longer checked out, so it can be moved forward as a ref alone. The working tree
  // belongs to `feature` and must not gain their files.
  git_ok(repo, {"checkout", "-q", "-b", "feature"});
  run_pull_once(ctx, "main", "trigger_pull");
  EXPECT_EQ(log().back().kind, SyncOutcome::Kind::Synced);
  EXPECT_EQ(git_ok(repo, {"rev-parse", "main"}), git_ok(repo, {"rev-parse", "origin/main"}));
  EXPECT_EQ(git_ok(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature");
  EXPECT_FALSE(std::filesystem::exists(repo / "theirs0.txt"));
}

TEST_F(PullPush, PullThatFindsBothSidesMovedRecordsNothingAndKeepsDiverged) {
  commits_in(other, 1, "theirs");
  git_ok(other, {"push", "-q", "origin", "main"});
  commits_in(repo, 1, "mine");
  // Set by hand as in the ahead-only test, but with the opposite result: at 1 ahead and 1 behind
  // the flag is still true, so the pull leaves it standing.
  set_status([](Snapshot& s) { s.diverged = true; });
  run_pull_once(ctx, "main", "scheduled poll");
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(status().diverged);
  EXPECT_EQ(ahead_behind_counts(repo, "main"), std::make_pair(1u, 1u));
}

TEST_F(PullPush, AheadAndBehindCountEachSideOnItsOwn) {
  commits_in(other, 3, "theirs");
  git_ok(other, {"push", "-q", "origin", "main"});
  git_ok(repo, {"fetch", "-q", "origin"});
  commits_in(repo, 2, "mine");
  // The pair is ahead, then behind. The sides have different numbers of commits, 2 and 3, so
  // swapped counts would show. A branch that does not exist counts as 0 and 0 and raises no error.
  EXPECT_EQ(ahead_behind_counts(repo, "main"), std::make_pair(2u, 3u));
  EXPECT_EQ(ahead_behind_counts(repo, "no-such-branch"), std::make_pair(0u, 0u));
}

TEST_F(PullPush, AFetchRefusedForCredentialsTakesTheSyncOffline) {
  // Refuses `ls-remote` as well as `fetch`, so a check of the remote made after the failed fetch
  // meets the same answer. The address carries a user and password on purpose.
  fake_git(R"(if [ "$1" = fetch ] || [ "$1" = ls-remote ]; then echo "fatal: Authentication failed for 'https://u:p@h/r'" >&2; exit 128; fi)");
  run_pull_once(ctx, "main", "scheduled poll");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].kind, SyncOutcome::Kind::SoftFailure);
  // The user and password are replaced before the text is stored, while the host and path stay
  // readable.
  EXPECT_EQ(log()[0].text, "fetch failed: fatal: Authentication failed for 'https://<credentials-redacted>@h/r'");
  auto s = status();
  EXPECT_EQ(s.mode, Mode::offline(OfflineReason::AuthMissing, 0));
  EXPECT_TRUE(s.readiness.auth_available.failed());
  EXPECT_EQ(s.last_sync, log()[0]);
  const auto names = events.names();
  // Guards the index below: `size() - 2` is unsigned and would wrap round to a huge value with
  // fewer than two events.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], kOnboardingNeededEvent);  // before the status
  EXPECT_EQ(names.back(), kStatusChangedEvent);
}

TEST_F(PullPush, PushCountsTheCommitsItPublished) {
  commits_in(repo, 4, "mine");
  // `commits_in` works directly in git and leaves the snapshot alone, so the count a pull would
  // have stored is set here.
  set_status([](Snapshot& s) { s.commits_ahead = 4; });
  auto outcome = run_push_once(ctx, "main", "trigger_push");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, SyncOutcome::pushed(4, "2025-03-01T09:30:00Z"));
  EXPECT_EQ(status().commits_ahead, 0u);
  EXPECT_EQ(status().last_push, outcome);

  commits_in(repo, 1, "more");  // the snapshot still says 0 ahead
  EXPECT_EQ(run_push_once(ctx, "main", "trigger_push")->count, 1u);
}

TEST_F(PullPush, APushRefusedAsNotAFastForwardPullsAndRetries) {
  // Different files on each side: the pull cannot fast-forward (ahead and behind), so the retry
  // fails as well and the outcome is "diverged".
  commits_in(other, 1, "theirs");
  git_ok(other, {"push", "-q", "origin", "main"});
  commits_in(repo, 1, "mine");
  auto outcome = run_push_once(ctx, "main", "trigger_push");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, SyncOutcome::diverged("main", 1, 1, "2025-03-01T09:30:00Z"));
  EXPECT_TRUE(is_diverged(*ctx.status));
  EXPECT_EQ(status().commits_ahead, 1u);
  EXPECT_EQ(status().commits_behind, 1u);
  EXPECT_FALSE(status().syncing);
}

TEST_F(PullPush, ARetryThatSucceedsRecordsOnePushedCommit) {
  // Origin refuses the first push as "fetch first" (a pre-receive hook on a first attempt), then
  // accepts the retry.
  const auto flag = root.path() / "refused-once";
  // The first push finds no flag file, creates it and exits 1. On the retry the file exists, the
  // `if` is skipped and the script ends with 0, which lets the push through.
  quorvel::testing::write_file(origin / "hooks/pre-receive",
                               "#!/bin/sh\nif [ ! -e " + quorvel::testing::quote(flag) +
                                   " ]; then touch " + quorvel::testing::quote(flag) +
                                   "; echo 'hint: Updates were rejected (fetch first)' >&2; exit 1; fi\n");
  // Git passes over a hook that is not executable, and the first push would then succeed.
  std::filesystem::permissions(origin / "hooks/pre-receive", std::filesystem::perms::owner_all);
  commits_in(repo, 2, "mine");
  set_status([](Snapshot& s) { s.commits_ahead = 2; });
  auto outcome = run_push_once(ctx, "main", "trigger_push");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, SyncOutcome::Kind::Pushed);
  // Two commits went out and the snapshot said 2, but the retry path reports 1. The count from a
  // retried push is therefore not a measure of how many commits were published.
  EXPECT_EQ(outcome->count, 1u);
  EXPECT_EQ(status().commits_ahead, 0u);
  EXPECT_EQ(git_ok(origin, {"rev-parse", "main"}), git_ok(repo, {"rev-parse", "main"}));
}

TEST_F(PullPush, HookAndPlainRefusals) {
  struct Row {
    const char* hook_output;
    SyncOutcome::Kind kind;
    const char* hook;
  };
  // The output decides the kind: a named hook in whatever case gives that name, the bare word
  // "hook" gives "git hook", and text with neither is a plain failure with an empty hook.
  const Row rows[] = {
      {"Pre-Push check failed", SyncOutcome::Kind::HookFailed, "pre-push"},
      {"remote: hook declined", SyncOutcome::Kind::HookFailed, "git hook"},
      {"remote: nope", SyncOutcome::Kind::PushFailed, ""},
      {"remote: FETCH FIRST", SyncOutcome::Kind::PushFailed, ""},  // the retry phrases are case-sensitive
  };
  // One commit is enough for all rows, because none of the faked pushes gets through and it stays
  // unpublished.
  commits_in(repo, 1, "mine");
  for (const auto& r : rows) {
    fake_git(std::string("if [ \"$1\" = push ]; then echo '") + r.hook_output + "' >&2; exit 1; fi");
    auto outcome = run_push_once(ctx, "main", "trigger_push");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, r.kind) << r.hook_output;
    EXPECT_EQ(outcome->hook, r.hook) << r.hook_output;
    // Called by hand between rows, and again by the framework after the body, so the fixture's
    // tear-down has to bear being run more than once.
    TearDown();
  }
}

TEST_F(PullPush, ARemoteCallAnsweringAfterTheSyncWasHaltedLeadsToNothingMore) {
  // Switching projects halts the sync of the project left once a git command under way has had a
  // short while to end. A fetch or push answering later (a remote slow to refuse) must start no
  // more git (readiness probes, a merge, a retried push) and tell the page nothing: by then the
  // status bar and the online flag are the next project's.
  struct Row {
    const char* command;
    const char* refusal;
    std::function<void()> run;
  };
  commits_in(repo, 1, "mine");
  // Each refusal is one that normally leads to further work: failed credentials take the sync
  // offline and ask for onboarding, and "fetch first" brings a pull and a second push. If nothing
  // follows here, it is because of the halt.
  const Row rows[] = {
      {"fetch", "fatal: Authentication failed for 'https://h/r'", [&] { run_pull_once(ctx, "main", "scheduled poll"); }},
      {"push", "! [rejected] main -> main (fetch first)", [&] { (void)run_push_once(ctx, "main", "trigger_push"); }},
  };
  const auto gate = root.path() / "gate";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    // A `go` file left from the row before would let the fake git answer at once, before the halt.
    // An old run list would also mix the two rows.
    std::filesystem::remove_all(gate);
    std::filesystem::create_directories(gate);
    const std::string log = quorvel::testing::quote(gate / "git-runs");
    // Writes down the name of every git command before doing anything else, then holds the chosen
    // one until `go` appears. Because the name is written before `asked` is touched, the final
    // search is sure to find it.
    fake_git("echo \"$1\" >> " + log + "\nif [ \"$1\" = " + r.command + " ]; then touch " +
             quorvel::testing::quote(gate / "asked") + "; while [ ! -e " + quorvel::testing::quote(gate / "go") +
             " ]; do sleep 0.02; done; echo \"" + r.refusal + "\" >&2; exit 1; fi");
    // The row before left its flag set, so each run gets a new one that starts out false.
    ctx.halted = std::make_shared<std::atomic<bool>>(false);
    quorvel::sync::SYNC_ORCHESTRATOR_ONLINE = true;
    events.clear();
    std::thread sync(r.run);
    ASSERT_TRUE(quorvel::testing::eventually([&] { return std::filesystem::exists(gate / "asked"); }));
    // Taken while the sync thread is blocked inside the fake git, so the list cannot grow between
    // this line and the halt.
    const auto told = events.names();
    // Must come before `go` is written. In the other order the command could answer while the sync
    // still counted as running, and the follow-up work would be legitimate.
    ctx.halted->store(true);
    quorvel::testing::write_file(gate / "go", "");
    sync.join();
    EXPECT_EQ(events.names(), told);
    EXPECT_TRUE(quorvel::sync::SYNC_ORCHESTRATOR_ONLINE);
    const std::string runs = quorvel::testing::read_file(gate / "git-runs");
    // Takes the run list from the last mention of the command to the end. It must be that one
    // line: a probe or merge would add a line after it. A second push preceded by a fetch would
    // show only in the full list, which is printed on failure.
    EXPECT_EQ(runs.substr(runs.rfind(std::string(r.command) + "\n")), std::string(r.command) + "\n") << runs;
    TearDown();
  }
}

TEST_F(PullPush, NoPushOfABranchWhileARebaseIsRewritingIt) {
  // The builder rewrites two unpushed commits of main and has stopped at the first to edit it.
  commits_in(repo, 2, "mine");
  const std::string before = git_ok(origin, {"rev-parse", "main"});
  // The editor is a `sed` call that turns the first `pick` into `edit`, so git stops after
  // applying the first of the two commits. Until the rebase ends, the main ref still points at the
  // old commits, and a push would publish what is being rewritten.
  git_ok(repo, {"-c", "sequence.editor=sed -i 1s/^pick/edit/", "rebase", "-q", "-i", "HEAD~2"});
  auto outcome = run_push_once(ctx, "main", "post-commit push");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, SyncOutcome::Kind::SoftFailure);
  EXPECT_EQ(outcome->text, "push skipped: a rebase of main is in progress in " + repo.string() +
                               ": finish it with git rebase --continue or abandon it with git rebase --abort");
  EXPECT_EQ(git_ok(origin, {"rev-parse", "main"}), before);
  EXPECT_EQ(log().back(), *outcome);
  EXPECT_FALSE(status().syncing);

  // A rebase of another branch is no reason to hold main back.
  git_ok(repo, {"rebase", "--abort"});
  // The abort puts main back on its two commits. A second rebase is then left open on `side`, so
  // the only difference from the first half is which branch is being rewritten.
  git_ok(repo, {"checkout", "-q", "-b", "side"});
  commits_in(repo, 2, "side");
  git_ok(repo, {"-c", "sequence.editor=sed -i 1s/^pick/edit/", "rebase", "-q", "-i", "HEAD~2"});
  outcome = run_push_once(ctx, "main", "post-commit push");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, SyncOutcome::Kind::Pushed);
  EXPECT_EQ(git_ok(origin, {"rev-parse", "main"}), git_ok(repo, {"rev-parse", "main"}));
}

TEST(PushReminder, IsDueAfterThirtyMinutesUnlessSnoozed) {
  const auto now = quorvel::testing::kFixedNow;
  // Measured from a clock of 09:30:00: 09:00:00 is exactly 1800 seconds earlier and already due,
  // while 09:00:01 is 1799 seconds earlier and not yet due.
  const std::string at_1800 = "2025-03-01T09:00:00Z";
  const std::string at_1799 = "2025-03-01T09:00:01Z";
  struct Row {
    const char* name;
    std::function<void(Snapshot&)> arrange;
    std::optional<std::string> expected;
  };
  // The expected value is the reference time itself, not the moment it became overdue. The
  // diverged row shows which one is used: its push time alone would be due, but the newer check
  // time is 1799 seconds old and wins.
  const Row rows[] = {
      {"pushed 1800 s ago", [&](Snapshot& s) { s.last_push = SyncOutcome::pushed(1, at_1800); }, at_1800},
      {"pushed 1799 s ago", [&](Snapshot& s) { s.last_push = SyncOutcome::pushed(1, at_1799); }, std::nullopt},
      {"snoozed a minute ahead",
       [&](Snapshot& s) {
         s.last_push = SyncOutcome::pushed(1, at_1800);
         s.push_nudge_snoozed_until = "2025-03-01T09:31:00Z";
       },
       std::nullopt},
      {"snooze that does not parse",
       [&](Snapshot& s) {
         s.last_push = SyncOutcome::pushed(1, at_1800);
         s.push_nudge_snoozed_until = "soon";
       },
       at_1800},
      {"sync is the reference without a push",
       [&](Snapshot& s) { s.last_sync = SyncOutcome::synced(2, at_1800); }, at_1800},
      {"a diverged push falls back to the last check",
       [&](Snapshot& s) {
         s.last_push = SyncOutcome::diverged("main", 1, 1, at_1800);
         s.last_check_at = at_1799;
       },
       std::nullopt},
      {"no reference", [](Snapshot&) {}, std::nullopt},
      {"reference in the future",
       [&](Snapshot& s) { s.last_check_at = "2025-03-01T10:00:00Z"; }, std::nullopt},
  };
  for (const auto& r : rows) {
    Snapshot s;
    s.commits_ahead = 1;
    // An old value, so that rows expecting nothing prove the field is cleared and not merely left
    // unset.
    s.push_overdue_since = "stale";
    r.arrange(s);
    evaluate_push_overdue(s, now);
    EXPECT_EQ(s.push_overdue_since, r.expected) << r.name;
  }
  // The push is old enough, but `commits_ahead` stays at its default, and with nothing to push
  // there is nothing to remind about.
  Snapshot nothing_ahead;
  nothing_ahead.last_push = SyncOutcome::pushed(1, at_1800);
  evaluate_push_overdue(nothing_ahead, now);
  EXPECT_FALSE(nothing_ahead.push_overdue_since);
}

TEST(HookDetection, FindsTheFirstHookNamed) {
  struct Row {
    const char* text;
    std::optional<std::string> hook;
  };
  // "prepare-commit-msg" contains "commit-msg", so the longer name has to win. A specific name
  // also beats the bare word "hook", which is used only when no known name is found; blank text
  // names none.
  const Row rows[] = {
      {"  prepare-commit-msg failed  ", "prepare-commit-msg"},  // not commit-msg
      {"PRE-COMMIT: no", "pre-commit"},
      {"the commit-msg hook said no", "commit-msg"},
      {"a Hook refused", "git hook"},
      {"rejected", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& r : rows) {
    auto found = detect_hook_failure(r.text);
    EXPECT_EQ(found ? std::optional(found->hook) : std::nullopt, r.hook) << r.text;
  }
  // Matching ignores case, but the stored output keeps the original letters and loses only the
  // white space around it.
  EXPECT_EQ(detect_hook_failure("  Pre-Push said NO \n")->output, "Pre-Push said NO");
}

}  // namespace
