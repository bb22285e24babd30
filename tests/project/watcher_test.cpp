/*
 * Runs the repository watcher on real temporary folders and checks the events that a headless app
 * records. A test arranges the tree, creates the watcher, writes files and then polls the app's
 * recorded events until a payload with the wanted path or name appears. Absence cannot be waited
 * for, so tests that expect silence write a sentinel file last and look at what arrived up to its
 * event. The tree has to be arranged before the watcher is created, or its setup would be reported
 * as changes. Most tests keep the watcher in the fixture, while the command tests hand it to the
 * app's state, and a final table calls the task id extraction directly on path strings.
 */
#include "project/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "project/watcher_start.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"

#include "support/fixtures.hpp"
#include "support/watch_limit.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvel::platform::shell::headless::HeadlessApp;
using quorvel::project::extract_affected_task_ids;
using quorvel::project::QuorvelWatcher;
using quorvel::project::WatcherOptions;
using nlohmann::json;

namespace {

// An upper bound for the polling loops and not a fixed wait: they return as soon as the event is
// there, so a generous value only costs time when a test fails.
constexpr auto kDeadline = 20s;
// Batching tests use a longer quiet period than the 100 ms default so that a slow test machine
// cannot split one burst of writes into two batches.
constexpr auto kBurstDebounce = 400ms;

using quorvel::testing::TempDir;

// Opens the file for appending, so a second call on the same path grows it instead of replacing
// it. Tests rely on this: the burst tests get a real modification from each call, and a write to
// `.gitignore` adds patterns to those already there. Parent folders are made on the way, which can
// itself cause events when a watcher is running.
void write_file(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> strings(const json& arr) { return arr.get<std::vector<std::string>>(); }

// Owns one temporary repository, one app that records events and at most one watcher between them.
// The watcher is not started by the setup, so that each test can shape the tree and choose the
// quiet period first.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = tmp.path() / "repo";
    fs::create_directories(repo / ".git/objects");
    fs::create_directories(repo / ".quorvel/tasks/task-one-01hx");
    fs::create_directories(repo / ".quorvel/tasks/task-two-01hy");
    fs::create_directories(repo / ".quorvel/sessions");
    fs::create_directories(repo / "src");
    write_file(repo / ".gitignore", "*.log\nbuild/\n");
    app = HeadlessApp::create();
  }

  // Ends both possible watchers, the fixture's own and one that a command test stored in the app's
  // state, while the app and the folder still exist.
  void TearDown() override {
    watcher.reset();
    (void)app->state().clear_watcher();
  }

  // A failed assertion in here returns from this helper only; the calling test goes on with a null
  // `watcher`.
  void start(std::chrono::milliseconds debounce = 100ms) {
    auto w = QuorvelWatcher::create(app, repo, WatcherOptions{debounce});
    ASSERT_TRUE(w.has_value()) << w.error();
    watcher = std::move(*w);
  }

  // Waits until an event with this name carries `path`; its payload.
  std::optional<json> wait_for_path(const std::string& name, const fs::path& path) {
    // Looks through all recorded events on each round, so an event from before the call also
    // satisfies it. A test that waits twice for the same path must therefore clear the events in
    // between or tell the batches apart by their index.
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& payload : app->events_named(name)) {
        // Presence events carry `peers` and no `paths`; payloads without the key are skipped here.
        if (payload.contains("paths")) {
          for (auto& p : payload["paths"])
            if (p == path.string()) return payload;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : app->events()) out.push_back(e.name);
    return out;
  }

  // Members are destroyed in reverse order, so the folder declared first is removed last, after
  // the watcher and the app have gone.
  TempDir tmp;
  fs::path repo;
  std::shared_ptr<HeadlessApp> app;
  std::unique_ptr<QuorvelWatcher> watcher;
};

TEST_F(WatcherTest, FiveSavesGiveOneEventWithThePathOnce) {
  start(kBurstDebounce);
  // Five appends well inside the 400 ms quiet period end up in one batch, and the path must be
  // listed in it once and not five times.
  for (int i = 0; i < 5; ++i) write_file(repo / "src/main.c", "line\n");
  auto first = wait_for_path("fs:repo-changed", repo / "src/main.c");
  ASSERT_TRUE(first);
  EXPECT_EQ(strings((*first)["paths"]), std::vector<std::string>{(repo / "src/main.c").string()});
  // The next change comes in a batch of its own.
  write_file(repo / "src/sentinel.c");
  // The sentinel's batch closes the count: with it there are exactly two events, so the five saves
  // cannot have produced a second one of their own.
  ASSERT_TRUE(wait_for_path("fs:repo-changed", repo / "src/sentinel.c"));
  auto all = app->events_named("fs:repo-changed");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(strings(all[1]["paths"]), std::vector<std::string>{(repo / "src/sentinel.c").string()});
  EXPECT_FALSE(all[0].contains("affectedTaskIds"));
}

TEST_F(WatcherTest, BatchKindIsTheStrongestChange) {
  // Ranks the kinds by what a batch mixes: a create followed by a remove gives `remove`, a create
  // followed by writes gives `create`, and writes to a file that already exists give `modify`.
  start(kBurstDebounce);
  write_file(repo / "src/short-lived.c");
  fs::remove(repo / "src/short-lived.c");
  auto removed = wait_for_path("fs:repo-changed", repo / "src/short-lived.c");
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["kind"], "remove");

  write_file(repo / "src/new.c");
  write_file(repo / "src/new.c", "more");
  write_file(repo / "src/new.c", "more");
  auto created = wait_for_path("fs:repo-changed", repo / "src/new.c");
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)["kind"], "create");

  write_file(repo / "src/new.c", "again");
  // Waiting by path would return the earlier `create` batch at once, since it names the same file.
  // The third event is taken by position instead: index 0 is the removal, 1 the creation and 2
  // this modification.
  auto modified = [&]() -> std::optional<json> {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      auto all = app->events_named("fs:repo-changed");
      if (all.size() >= 3) return all[2];
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(modified);
  EXPECT_EQ((*modified)["kind"], "modify");
}

TEST_F(WatcherTest, TaskStateChangeNamesTheTask) {
  start();
  fs::path state = repo / ".quorvel/tasks/task-one-01hx/state.json";
  write_file(state, "{}");
  auto payload = wait_for_path("fs:quorvel-changed", state);
  ASSERT_TRUE(payload);
  EXPECT_EQ(strings((*payload)["affectedTaskIds"]), std::vector<std::string>{"task-one-01hx"});
  // A change below `.quorvel/` belongs to the records' event alone and must not be reported as an
  // ordinary repository change too.
  EXPECT_TRUE(app->events_named("fs:repo-changed").empty());
}

// On a machine whose inotify watches are (nearly) all taken, an agent's write to a task's record
// still reaches the page, naming the task: it must not go on showing the old record as current.
TEST_F(WatcherTest, TaskStateChangeReachesThePageAtTheWatchLimit) {
  const fs::path state = repo / ".quorvel/tasks/task-one-01hx/state.json";
  // With 0 the watcher gets no watch at all; with 2 it can place a couple but not enough for one
  // on each folder of the tree.
  for (int watches : {0, 2}) {
    // The app and the watcher are created inside the callback so that the watches are requested
    // under the lowered limit. The callback reports by its string, empty for success, and the
    // outer result is empty when the limit could not be lowered, which skips the test instead of
    // failing it.
    auto failure = quorvel::testing::run_with_watch_limit(watches, [&]() -> std::string {
      auto page = HeadlessApp::create();
      auto w = QuorvelWatcher::create(page, repo);
      if (!w) return w.error();
      write_file(state, "{}");
      auto deadline = std::chrono::steady_clock::now() + kDeadline;
      while (std::chrono::steady_clock::now() < deadline) {
        for (auto& payload : page->events_named("fs:quorvel-changed"))
          if (payload.contains("affectedTaskIds") &&
              strings(payload["affectedTaskIds"]) == std::vector<std::string>{"task-one-01hx"})
            return "";
        std::this_thread::sleep_for(5ms);
      }
      return "the task's change was not reported";
    });
    if (!failure) GTEST_SKIP() << "user namespaces are not available to lower the watch limit";
    EXPECT_EQ(*failure, "") << "with " << watches << " watches";
  }
}

TEST_F(WatcherTest, ConfigChangeAloneHasNoAffectedTaskIds) {
  start();
  fs::path config = repo / ".quorvel/config.yaml";
  write_file(config, "version: 1\n");
  auto payload = wait_for_path("fs:quorvel-changed", config);
  ASSERT_TRUE(payload);
  EXPECT_FALSE(payload->contains("affectedTaskIds"));
  // The setup makes no `config.yaml`, so this write is the file's creation.
  EXPECT_EQ((*payload)["kind"], "create");
}

TEST_F(WatcherTest, TwoTasksInOneBatch) {
  start(kBurstDebounce);
  write_file(repo / ".quorvel/tasks/task-one-01hx/task.md");
  write_file(repo / ".quorvel/tasks/task-two-01hy/state.json");
  write_file(repo / ".quorvel/tasks/task-one-01hx/state.json");
  auto payload = wait_for_path("fs:quorvel-changed", repo / ".quorvel/tasks/task-one-01hx/state.json");
  ASSERT_TRUE(payload);
  // Sorted before comparing because the test does not fix an order of the ids. Three files in two
  // tasks must give two ids, with `task-one-01hx` named once.
  EXPECT_EQ(sorted(strings((*payload)["affectedTaskIds"])),
            (std::vector<std::string>{"task-one-01hx", "task-two-01hy"}));
  EXPECT_EQ(app->events_named("fs:quorvel-changed").size(), 1u);
}

TEST_F(WatcherTest, GitInternalsAndIgnoredFilesSendNothing) {
  start();
  write_file(repo / ".git/index");
  write_file(repo / ".git/objects/ab");
  write_file(repo / "debug.log");
  fs::create_directories(repo / "build/out");
  write_file(repo / "build/out/a.o");
  std::ifstream(repo / ".gitignore").get();  // only read
  // Written last, so that by the time its event arrives the writes before it have had their chance
  // to be reported.
  write_file(repo / "src/sentinel.c");
  auto payload = wait_for_path("fs:repo-changed", repo / "src/sentinel.c");
  ASSERT_TRUE(payload);
  for (auto& e : app->events())
    EXPECT_EQ(e.payload["paths"], json::array({(repo / "src/sentinel.c").string()})) << e.name;
}

// A task's worktree lies in the repository's ignored worktrees folder, yet its files are the task's
// change: a change there that its checkout does not ignore is reported as the checkout's folder. Of
// .git only the checked-out branch and the branches' heads are followed.
TEST_F(WatcherTest, ATasksWorktreeAndTheBranchHeadsAreReportedAsTheirCheckoutsIgnoreThem) {
  // Appends to the setup's patterns, so `*.log` and `build/` still apply beside the two added
  // here. The worktree gets no `.gitignore` of its own; the cases below show these same patterns
  // being applied to it.
  write_file(repo / ".gitignore", ".quorvel-worktrees\n/dist\n");
  const fs::path worktree = repo / ".quorvel-worktrees/task-one-01hx";
  // The `.git` file is what a linked worktree has in place of a `.git` folder.
  write_file(worktree / ".git", "gitdir: ../../.git/worktrees/task-one-01hx\n");
  fs::create_directories(worktree / "src");
  fs::create_directories(repo / ".git/refs/heads/feature");
  fs::create_directories(repo / ".git/worktrees/task-one-01hx");
  start();
  struct Case {
    fs::path written;
    std::vector<fs::path> reported;
  };
  // The anchored `/dist` decides two neighbouring cases: `dist/bundle.js` at the worktree's root
  // is ignored, while `src/dist/bundle.js` is not and is reported as the worktree folder.
  // `stray.txt` lies in the worktrees folder but in no checkout, so it stays unreported.
  const std::vector<Case> cases = {
      {worktree / "src/app.ts", {worktree}},
      {worktree / "src/dist/bundle.js", {worktree}},
      {worktree / "dist/bundle.js", {}},  // the patterns apply from the checkout's own root
      {worktree / "debug.log", {}},
      {worktree / "build/out/a.o", {}},
      {worktree / ".git", {}},
      {repo / ".quorvel-worktrees/stray.txt", {}},
      {repo / "dist/bundle.js", {}},
      {repo / ".git/HEAD", {repo / ".git/HEAD"}},
      {repo / ".git/refs/heads/feature/task-one-01hx", {repo / ".git/refs/heads/feature/task-one-01hx"}},
      {repo / ".git/index", {}},
      {repo / ".git/worktrees/task-one-01hx/HEAD", {}},
      {repo / ".git/objects/ab", {}},
  };
  for (const Case& c : cases) {
    // Each case writes the same sentinel, so without clearing, the wait below would be satisfied
    // by the previous case's event.
    app->clear_events();
    write_file(c.written);
    write_file(repo / "src/sentinel.c");
    ASSERT_TRUE(wait_for_path("fs:repo-changed", repo / "src/sentinel.c")) << c.written;
    std::vector<std::string> reported, expected{(repo / "src/sentinel.c").string()};
    for (auto& payload : app->events_named("fs:repo-changed"))
      for (auto& p : payload["paths"]) reported.push_back(p.get<std::string>());
    for (const fs::path& p : c.reported) expected.push_back(p.string());
    // Compares lists and not sets, so a path reported twice fails the case just as a missing or an
    // extra one does.
    EXPECT_EQ(sorted(reported), sorted(expected)) << c.written;
  }
}

// A project whose `.git` is a file (a linked worktree of a repository elsewhere, a submodule, a
// clone with its git folder apart) keeps HEAD and the refs in that folder: the page still hears
// of a branch that moved, under the project's own `.git` as for any other project, and of
// nothing else there.
TEST_F(WatcherTest, TheBranchIsFollowedInAGitFolderElsewhere) {
  const fs::path common = tmp.path() / "main/.git";
  const fs::path own = common / "worktrees/linked";
  write_file(own / "HEAD", "ref: refs/heads/main\n");
  // Relative to the folder that holds it: `main/.git/worktrees/linked` followed by `../..` gives
  // `main/.git`, where the branches' heads are kept.
  write_file(own / "commondir", "../..\n");
  fs::create_directories(common / "refs/heads/feature");
  fs::create_directories(common / "objects");
  fs::create_directories(own / "logs");
  // Points the fixture at another project before the watcher starts; the repository made by the
  // setup plays no part in this test.
  repo = tmp.path() / "linked";
  fs::create_directories(repo / "src");
  write_file(repo / ".git", "gitdir: " + own.string() + "\n");
  start();
  struct Case {
    fs::path written;
    std::vector<fs::path> reported;
  };
  // HEAD is taken from the worktree's own git folder and the branch heads from the common one, yet
  // both are reported under the project's `.git`, as if that were a folder.
  const std::vector<Case> cases = {
      {own / "HEAD", {repo / ".git/HEAD"}},
      {common / "refs/heads/feature/t1", {repo / ".git/refs/heads/feature/t1"}},
      {common / "refs/heads/other", {repo / ".git/refs/heads/other"}},
      {own / "index", {}},
      {own / "logs/HEAD", {}},
      {common / "HEAD", {}},  // the other checkout's branch
      {common / "objects/ab", {}},
  };
  for (const Case& c : cases) {
    app->clear_events();
    write_file(c.written);
    // One sentinel for each folder: the two are watched apart, each in the order of its writes.
    write_file(common / "refs/heads/sentinel");
    write_file(repo / "src/sentinel.c");
    ASSERT_TRUE(wait_for_path("fs:repo-changed", repo / "src/sentinel.c")) << c.written;
    ASSERT_TRUE(wait_for_path("fs:repo-changed", repo / ".git/refs/heads/sentinel")) << c.written;
    std::vector<std::string> reported;
    std::vector<std::string> expected{(repo / "src/sentinel.c").string(), (repo / ".git/refs/heads/sentinel").string()};
    for (auto& payload : app->events_named("fs:repo-changed"))
      for (auto& p : payload["paths"]) reported.push_back(p.get<std::string>());
    for (const fs::path& p : c.reported) expected.push_back(p.string());
    EXPECT_EQ(sorted(reported), sorted(expected)) << c.written;
  }
}

TEST_F(WatcherTest, PresenceWriteSendsOnlyThePeerEvent) {
  start();
  std::string beat = quorvel::util::format_auto_fraction(quorvel::util::now());
  write_file(repo / ".quorvel/sessions/PEER.json",
             R"({"sessionId":"PEER","builder":{"source":"github","login":"o","displayName":"Olga","avatarUrl":null},)"
             R"("openTaskIds":[],"activeTasks":[],"lastHeartbeat":")" +
                 beat + R"(","pid":7,"hostname":"h"})");
  // Waits by event name because this payload lists peers and has no paths to search.
  auto payload = app->wait_for_event("fs:peer-presence-changed", kDeadline);
  ASSERT_TRUE(payload);
  ASSERT_EQ((*payload)["peers"].size(), 1u);
  EXPECT_EQ((*payload)["peers"][0]["sessionId"], "PEER");
  EXPECT_EQ((*payload)["peers"][0]["builder"]["displayName"], "Olga");
  EXPECT_FALSE(payload->contains("paths"));
  write_file(repo / "src/sentinel.c");
  ASSERT_TRUE(wait_for_path("fs:repo-changed", repo / "src/sentinel.c"));
  // The sessions folder lies below `.quorvel/`, but a heartbeat must not make the page read the
  // records again.
  EXPECT_TRUE(app->events_named("fs:quorvel-changed").empty());
}

class FixedPresence : public quorvel::presence::PresenceManager {
 public:
  std::string session_id() const override { return "OWN"; }
  void remove_active_task(const std::string&) override {}
  void shutdown() override {}
};

// The id is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
std::string presence_record(const std::string& id) {
  return R"({"sessionId":")" + id +
         R"(","builder":{"source":"device-id","login":null,"displayName":"N","avatarUrl":null},)"
         R"("openTaskIds":[],"activeTasks":[],"lastHeartbeat":")" +
         quorvel::util::format_auto_fraction(quorvel::util::now()) + R"(","pid":7,"hostname":"h"})";
}

TEST_F(WatcherTest, OwnPresenceFileIsLeftOutUnlessThePresenceLockIsPoisoned) {
  *app->state().presence.lock() = std::make_unique<FixedPresence>();
  start();
  write_file(repo / ".quorvel/sessions/OWN.json", presence_record("OWN"));
  auto own = app->wait_for_event("fs:peer-presence-changed", kDeadline);
  ASSERT_TRUE(own);
  // The write to the app's own file still sends an event; only its record is left out of the list.
  EXPECT_EQ((*own)["peers"], json::array());

  // Once the lock is poisoned the own session id is not used for filtering, so the same file is
  // listed like any other peer's.
  app->state().presence.poison();
  app->clear_events();
  // Appending a space changes the file and so triggers an event, while the record stays valid
  // JSON.
  write_file(repo / ".quorvel/sessions/OWN.json", " ");
  auto listed = app->wait_for_event("fs:peer-presence-changed", kDeadline);
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)["peers"].size(), 1u);
  EXPECT_EQ((*listed)["peers"][0]["sessionId"], "OWN");
}

TEST_F(WatcherTest, ThreeAreasInOneBatchComeInOrder) {
  start(kBurstDebounce);
  write_file(repo / ".quorvel/sessions/S.json", "{}");
  write_file(repo / "src/a.c");
  write_file(repo / ".quorvel/tasks/task-one-01hx/state.json");
  // The presence event is the last of the three, so once it is there the order can be compared.
  // The files were written in another order, sessions first, which shows that the order comes from
  // the areas and not from the writes.
  ASSERT_TRUE(app->wait_for_event("fs:peer-presence-changed", kDeadline));
  EXPECT_EQ(names(), (std::vector<std::string>{"fs:quorvel-changed", "fs:repo-changed", "fs:peer-presence-changed"}));
}

// The platform watcher names the repository's folder itself when it lost events (its queue ran
// over in a large pull) and cannot say which: the records may have changed too, and the page reads
// them again. A change of the folder's own attributes is reported the same way.
TEST_F(WatcherTest, AnEventOnTheRepositoryFolderItselfReachesTheRecordsAndThePresence) {
  start();
  const auto before = fs::status(repo).permissions();
  // Flipping the bit changes the mode whichever way it was set before, so there is always an
  // attribute event.
  fs::permissions(repo, before ^ fs::perms::others_read);
  auto records = wait_for_path("fs:quorvel-changed", repo / ".quorvel");
  // Restored before the assertions, so a failed one does not leave the folder with the changed
  // mode.
  fs::permissions(repo, before);
  ASSERT_TRUE(records);
  EXPECT_FALSE(records->contains("affectedTaskIds"));
  EXPECT_TRUE(app->wait_for_event("fs:peer-presence-changed", kDeadline));
  EXPECT_TRUE(wait_for_path("fs:repo-changed", repo));
}

TEST_F(WatcherTest, ReadingFilesSendsNothing) {
  // Written before the watcher starts, so that only the reads could cause an event for it.
  write_file(repo / "src/read-me.c", "content");
  start();
  for (int i = 0; i < 3; ++i) {
    std::ifstream in(repo / "src/read-me.c");
    std::string s;
    in >> s;
  }
  write_file(repo / "src/sentinel.c");
  ASSERT_TRUE(wait_for_path("fs:repo-changed", repo / "src/sentinel.c"));
  EXPECT_EQ(app->events().size(), 1u);
}

TEST_F(WatcherTest, DroppingBeforeTheQuietPeriodSendsNothing) {
  // The quiet period is far longer than the steps below need, so the batch is still being held
  // back when the watcher is destroyed.
  start(5s);
  write_file(repo / "src/main.c");
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (watcher->events_received() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  // Proves that a change had reached the watcher; otherwise the empty event list at the end would
  // show nothing about a dropped batch.
  ASSERT_GT(watcher->events_received(), 0u);
  watcher.reset();  // the thread has ended when this returns
  EXPECT_TRUE(app->events().empty());
}

TEST_F(WatcherTest, MissingRepositoryCannotBeWatched) {
  auto w = QuorvelWatcher::create(app, tmp.path() / "missing");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "Failed to watch path: No such file or directory");
}

// ---------------------------------------------------------------------------------------------
// The commands

class WatcherCommands : public WatcherTest {
 protected:
  // Sends a command through the same table as the page. The callback writes to a local variable,
  // so a command used here has to answer before `dispatch` returns; one that does not answer
  // leaves the "not answered" error in place.
  quorvel::commands::Answer call(const std::string& name) {
    quorvel::commands::Answer out = std::unexpected(std::string("not answered"));
    json body = json::object();
    bool found = quorvel::commands::dispatch(quorvel::commands::command_table(), name, &body,
                                             quorvel::commands::Context{app, app->state()},
                                             [&](quorvel::commands::Answer a) { out = std::move(a); });
    EXPECT_TRUE(found) << name;
    return out;
  }
};

TEST_F(WatcherCommands, StartWithoutProjectFailsAndKeepsTheRunningWatcher) {
  auto running = QuorvelWatcher::create(app, repo);
  ASSERT_TRUE(running.has_value());
  // Ownership moves to the app's state, so the fixture's own `watcher` stays null and the teardown
  // clears this one.
  ASSERT_TRUE(app->state().set_watcher(std::move(*running)).has_value());
  auto answer = call("start_watcher");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "No repository path set. Open a repository first.");
  EXPECT_TRUE(app->state().has_watcher());
}

TEST_F(WatcherCommands, StartReportsChangesAndStopEndsThem) {
  ASSERT_TRUE(app->state().set_repo_path(repo).has_value());
  auto started = call("start_watcher");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(started->is_null());
  EXPECT_TRUE(app->state().has_watcher());
  write_file(repo / "src/a.c");
  ASSERT_TRUE(wait_for_path("fs:repo-changed", repo / "src/a.c"));

  auto stopped = call("stop_watcher");
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->is_null());
  EXPECT_FALSE(app->state().has_watcher());
  // Stopping with no watcher running succeeds as well and answers null, like the first stop.
  auto again = call("stop_watcher");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->is_null());
}

TEST_F(WatcherCommands, FailedStartWarnsAndLeavesNoWatcher) {
  auto running = QuorvelWatcher::create(app, repo);
  ASSERT_TRUE(running.has_value());
  ASSERT_TRUE(app->state().set_watcher(std::move(*running)).has_value());
  // The state accepts a path that does not exist; the failure comes only when the watcher is
  // created on it.
  ASSERT_TRUE(app->state().set_repo_path(tmp.path() / "gone").has_value());
  testing::internal::CaptureStderr();
  auto status = quorvel::project::start_watcher_for_repo(app, app->state());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Failed to watch path: No such file or directory");
  EXPECT_NE(err.find("Warning: Failed to start filesystem watcher: Failed to watch path: No such file or directory\n"),
            std::string::npos)
      << err;
  // The watcher that ran before is gone too, unlike in the case without a project, where the
  // running one is kept.
  EXPECT_FALSE(app->state().has_watcher());
}

// The repository's own folder goes while it is watched. Moved away, the watch on the folder itself
// says so at once (the periodic look is set far off here); when a folder above it is renamed, which
// no watch below sees, the periodic look finds it. Either way the page is told once.
TEST_F(WatcherTest, TheRepositoryFolderGoingAwayIsToldOnce) {
  struct Case {
    const char* what;
    std::chrono::milliseconds root_check;
    bool rename_parent;
  };
  // The one-hour look cannot fire during the test, so the first case can pass only through the
  // watch on the folder itself; in the second the 50 ms look is what finds the change.
  for (const Case& c : {Case{"moved away", std::chrono::hours(1), false}, Case{"a parent renamed", 50ms, true}}) {
    TempDir dir;
    const fs::path root = dir / "outer/repo";
    fs::create_directories(root / ".quorvel/tasks");
    auto w = QuorvelWatcher::create(app, root, WatcherOptions{100ms, c.root_check});
    ASSERT_TRUE(w) << w.error();
    if (c.rename_parent)
      fs::rename(dir / "outer", dir / "renamed");
    else
      fs::rename(root, dir / "outer/moved");
    auto told = app->wait_for_event(quorvel::project::kProjectFolderMissingEvent, std::chrono::milliseconds(kDeadline));
    ASSERT_TRUE(told) << c.what;
    // The path told is the one the watcher was created with, not the place the folder moved to.
    EXPECT_EQ(*told, (json{{"path", root.string()}})) << c.what;
    // More changes in the moved tree, and more periodic looks, tell nothing more.
    const fs::path moved = c.rename_parent ? dir / "renamed/repo" : dir / "outer/moved";
    write_file(moved / "src/after.c");
    // Long enough for the 100 ms quiet period to pass after the write and, in the second case, for
    // about six more looks at 50 ms each.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(app->events_named(quorvel::project::kProjectFolderMissingEvent).size(), 1u) << c.what;
    // A folder gone is no reason to read its records again (they would read as none).
    EXPECT_TRUE(app->events_named("fs:quorvel-changed").empty()) << c.what;
    // Destroys the watcher before the events are cleared, so that nothing it still sends can count
    // in the next case.
    w->reset();
    app->clear_events();
  }
}

// A watched repository that stays where it is is never reported gone.
TEST_F(WatcherTest, AFolderThatStaysIsNeverReportedGone) {
  auto w = QuorvelWatcher::create(app, repo, WatcherOptions{100ms, 20ms});
  ASSERT_TRUE(w) << w.error();
  write_file(repo / "src/main.c");
  ASSERT_TRUE(wait_for_path("fs:repo-changed", repo / "src/main.c"));
  // Leaves room for about ten looks at 20 ms each.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app->events_named(quorvel::project::kProjectFolderMissingEvent).empty());
}

// ---------------------------------------------------------------------------------------------

TEST(AffectedTaskIds, FirstComponentBelowTheTasksDirectory) {
  // These paths need not exist on disk: the ids are derived from the path strings alone.
  const fs::path state = "/r/.quorvel";
  struct Row {
    std::vector<std::string> paths;
    std::optional<std::vector<std::string>> ids;
  };
  // The component after `tasks` is the id, so `tasks/t1/state.json` and `tasks/t1/task.md`
  // together give `t1` once, and a loose file directly below gives its own name. `tasksx` shows
  // that whole components are compared and not a string prefix. With no id found the result is
  // empty optional and not an empty list, which fits the payloads that leave `affectedTaskIds`
  // out.
  const Row rows[] = {
      {{}, std::nullopt},
      {{"/r/.quorvel/config.yaml"}, std::nullopt},
      {{"/r/.quorvel/tasks"}, std::nullopt},
      {{"/r/.quorvel/tasks/t1/state.json", "/r/.quorvel/tasks/t1/task.md"}, std::vector<std::string>{"t1"}},
      {{"/r/.quorvel/tasks/t1/a", "/r/.quorvel/tasks/t2/b", "/r/.quorvel/x"}, std::vector<std::string>{"t1", "t2"}},
      {{"/r/.quorvel/tasks/loose.json"}, std::vector<std::string>{"loose.json"}},
      {{"/r/.quorvel/tasksx/t1/a"}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(extract_affected_task_ids(r.paths, state), r.ids);
}

}  // namespace
