// Many builders on one origin. One bare origin and N clones, each opened by an instance of the
// program of its own (its own home, git identity and background sync, with the sync's schedule
// shortened). For a while every builder, at random moments, creates tasks, edits its own tasks,
// captures and edits backlog items and records memory entries, through the page's commands and
// the agents' memory tool; first thing, two builders edit the same backlog item at the same moment.
// Then everyone stops and the syncs run until nothing changes.
//
// The sync only ever fast-forwards: a builder whose push lost a race to another's (both committed
// since their last pull) is told "diverged" and pushes nothing more until the histories are
// reconciled. Each builder here does what the page tells it then: reconciles the histories (a
// merge of origin's branch, with the program's own writers for the files derived from the
// records), for the conflicting edit through the fix task the page offers, and picks "Sync (pull
// then push)". What must hold afterwards:
//
// - everything anyone made is in origin and in every clone, once;
// - every divergence was told to its builder, and the way out the page offers brought everyone
//   together; the one conflicting edit came to light as a divergence of the builder whose push
//   was refused, with both sides kept, and its fix keeps both edits;
// - origin's history only ever moved forward, every commit a sync made changes only its author's
//   own records (or the files the program derives from them), and no clone is left with a lock, a
//   half-done merge or a half-written file.
//
// The schedule of actions comes from a seeded random source: the seed is printed, and
// QUORVEL_SYNC_SIM_SEED=<n> replays it. QUORVEL_SYNC_SIM_FIGURES=1 also runs the measuring
// series (2, 5 and 10 builders, no conflicting edit) and prints its table.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.hpp"
#include "config/scaffold.hpp"
#include "memory/store.hpp"
#include "tasks/readme.hpp"
#include "support/fixtures.hpp"
#include "support/host_process.hpp"
#include "worktree/git.hpp"
#include "worktree/sync_lock.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::HostProcess;
using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct SimOptions {
  int builders = 10;
  std::chrono::milliseconds activity = 20s;
  std::chrono::milliseconds poll = 3000ms;
  std::chrono::milliseconds debounce = 2000ms;
  int min_gap_ms = 3000;  // between two actions of one builder
  int max_gap_ms = 8000;
  bool contest = true;  // two builders edit one backlog item at the same moment
  std::uint64_t seed = 1;
};

struct SimFigures {
  int builders = 0;
  int actions = 0;
  double convergence_s = 0;     // from the last change until every clone holds origin's head
  int syncs = 0;                // fetches, push attempts and artifact commits the syncs ran
  int git_processes = 0;        // every git process the programs started during the run
  int sync_git_processes = 0;   // the part of them the syncs started
  int diverged_outcomes = 0;    // "diverged" entries in all sync logs
  int fixes = 0;                // merges of origin's branch by the builders told "diverged"
  int retries = 0;              // "Retry now" by builders whose sync went offline
};

std::string git_path() {
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / "git").c_str(), X_OK) == 0) return (fs::path(dir) / "git").string();
  return "/usr/bin/git";
}

// git in `dir`; its trimmed output, or none when it fails.
std::optional<std::string> git(const fs::path& dir, std::vector<std::string> args) {
  auto out = quorvel::worktree::git(dir, std::move(args));
  if (!out || !out->success()) return std::nullopt;
  return quorvel::worktree::git_text(out->out);
}

std::string must_git(const fs::path& dir, std::vector<std::string> args) {
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  auto out = quorvel::worktree::git(dir, std::move(args));
  EXPECT_TRUE(out && out->success()) << "git" << shown << " in " << dir << ": " << (out ? out->err : out.error());
  return out ? quorvel::worktree::git_text(out->out) : std::string();
}

// A shell script named git that writes its arguments to a log and runs the real git: it counts
// the git processes one instance starts.
void write_counting_git(const fs::path& bin, const fs::path& log, const std::string& real) {
  write_file(bin / "git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + quorvel::testing::quote(log) + "\nexec " +
                              quorvel::testing::quote(real) + " \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
}

// Which git processes belong to the sync: its pulls and pushes, its artifact commits, the scan
// for uncommitted artifacts and the publish-readiness probes.
bool is_sync_git(const std::string& args) {
  for (const char* start : {"fetch ", "push ", "rev-list --count", "merge --ff-only", "commit --quiet", "add -A",
                            "diff --cached --quiet", "status --porcelain", "ls-files -z", "rev-parse --abbrev-ref HEAD",
                            "symbolic-ref --short -q HEAD", "ls-remote ", "remote get-url"})
    if (args.starts_with(start)) return true;
  return false;
}

struct Builder {
  int index = 0;
  std::string name;   // git user.name and display name
  std::string login;  // b<n>
  fs::path home, clone, gitlog;
  std::unique_ptr<HostProcess> host;

  std::mutex mu;  // the fields below
  json status;    // the latest sync status the program announced
  std::vector<std::string> tasks;
  std::map<std::string, std::string> task_policy;  // task id -> the scope gate it last set
  std::vector<std::string> items;
  std::map<std::string, std::string> item_text;  // item id -> the raw text it last wrote
  std::vector<std::string> memories;             // the marker of every entry it recorded
  std::vector<std::string> errors;               // commands that failed
  int actions = 0;
  int fixes = 0;  // merges of origin's branch it made, told "diverged"
  int retries = 0;  // "Retry now" while offline
  std::mt19937_64 rng;  // its own pace (its thread alone uses it)

  json current_status() {
    std::lock_guard lk(mu);
    return status;
  }
  // The program goes first: its reader thread writes the status above.
  ~Builder() { host.reset(); }
};

class Simulation {
 public:
  explicit Simulation(SimOptions options) : o_(options), real_git_(git_path()) {}

  // Origin, the set-up commit every clone starts from, the clones and their programs.
  void set_up() {
    must_git(root_.path(), {"init", "-q", "--bare", "-b", "main", origin_.string()});
    // Every update of origin's branch is logged, to show it only ever moved forward.
    write_file(origin_ / "hooks/update", "#!/bin/sh\necho \"$1 $2 $3\" >> " + quorvel::testing::quote(updates_) + "\n");
    fs::permissions(origin_ / "hooks/update", fs::perms::owner_all);
    seed_project();
    for (int i = 0; i < o_.builders; ++i) builders_.push_back(make_builder(i));
    std::vector<std::thread> opening;
    for (auto& b : builders_)
      opening.emplace_back([&b] {
        const json opened = b->host->call("open_project", {{"path", b->clone.string()}});
        EXPECT_TRUE(opened.value("ok", false)) << b->name << ": " << opened.dump();
      });
    for (auto& t : opening) t.join();
  }

  // Random actions by every builder until the activity ends; each fixes a divergence it is told
  // of before its next action.
  void run_activity() {
    const auto start = Clock::now();
    end_ = start + o_.activity;
    std::vector<std::thread> threads;
    for (auto& b : builders_) threads.emplace_back([this, &b] { act(*b); });
    for (auto& t : threads) t.join();
  }

  // Nobody makes changes any more; the syncs run, and each builder told of a divergence fixes it
  // as the page offers, until every clone holds origin's head, clean, with nothing queued, and
  // origin has stood still for a while. The seconds from the last change to that moment.
  double settle(std::chrono::seconds bound) {
    std::atomic<bool> settled{false};
    std::vector<std::thread> threads;
    for (auto& b : builders_)
      threads.emplace_back([this, &b, &settled] {
        while (!settled.load()) {
          fix_while_diverged(*b);
          std::this_thread::sleep_for(200ms);
        }
      });
    const double seconds = wait_for_convergence(bound);
    settled = true;
    for (auto& t : threads) t.join();
    for (auto& b : builders_) {
      std::lock_guard lk(b->mu);
      EXPECT_TRUE(b->errors.empty()) << b->name << ":\n" << fmt::format("{}", fmt::join(b->errors, "\n"));
    }
    return seconds;
  }

  // The contested item: the builder whose push was refused was told, both sides were kept until
  // its fix, and the fix kept both edits.
  void check_contest() {
    if (!o_.contest) return;
    ASSERT_GE(contest_loser_.load(), 0) << "no builder's fix met the contested edit";
    const std::string text = git(origin_, {"show", "main:.quorvel/backlog/" + contested_ + ".md"}).value_or("");
    for (int i : {0, 1})
      EXPECT_NE(text.find(contest_text(*builders_[i])), std::string::npos)
          << builders_[i]->name << "'s edit of the contested item is lost:\n"
          << text;
  }

 private:
  double wait_for_convergence(std::chrono::seconds bound) {
    const auto give_up = Clock::now() + bound;
    std::string head;
    auto head_since = Clock::now();
    std::optional<Clock::time_point> together;
    while (Clock::now() < give_up) {
      const std::string now_head = git(origin_, {"rev-parse", "main"}).value_or("");
      if (now_head != head) {
        head = now_head;
        head_since = Clock::now();
        together.reset();
      }
      bool all = true;
      for (auto& b : builders_) {
        all = all && in_step(*b, head);
        if (!all) break;
      }
      if (!all) together.reset();
      else if (!together) together = Clock::now();
      // Settled: everyone on one head that has not moved for three polls.
      if (together && Clock::now() - head_since >= 3 * o_.poll)
        return std::chrono::duration<double>(*together - last_change()).count();
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the clones never came together on origin's head " << head << "\n" << describe_all();
    return -1;
  }

  static std::string kind_of(const json& outcome) {
    return outcome.is_object() ? outcome.value("kind", "") : std::string();
  }

  // Told of a divergence: the status says so and the last push ended "diverged"; and it still is
  // one (the clone's view of origin has commits the branch lacks, and the other way round).
  bool told_diverged(Builder& b) {
    const json s = b.current_status();
    if (!s.value("diverged", false) || kind_of(s["lastPush"]) != "diverged") return false;
    return !git(b.clone, {"merge-base", "--is-ancestor", "origin/main", "main"}) &&
           !git(b.clone, {"merge-base", "--is-ancestor", "main", "origin/main"});
  }

  // A builder told of a divergence reconciles the two histories, then picks "Sync (pull then
  // push)"; again while other builders' pushes keep getting in between.
  void fix_while_diverged(Builder& b) {
    retry_if_offline(b);
    push_if_told_failed(b);
    for (int round = 0; told_diverged(b); ++round) {
      if (round == 20) {
        ADD_FAILURE() << b.name << " is still diverged after 20 rounds of reconciling\n" << describe_all();
        return;
      }
      // A person, not a machine: the builder turns to it a moment later.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 2000)(b.rng)));
      reconcile_and_sync(b);
    }
  }

  // On a busy machine the probes at the start can miss their deadline and take the sync offline
  // (for the network, "networkUnreachable"): the page's "Retry now" runs them again.
  void retry_if_offline(Builder& b) {
    const json s = b.current_status();
    if (!s["mode"].is_object() || s["mode"].value("kind", "") != "offline") return;
    if (s["mode"].contains("reason") && s["mode"]["reason"].value("kind", "") == "userOverride") return;
    std::this_thread::sleep_for(1s);  // not in a tight loop
    const json retried = b.host->call("run_readiness_probes");
    if (!retried.value("ok", false)) record_error(b, "run_readiness_probes", retried);
    std::lock_guard lk(b.mu);
    ++b.retries;
  }

  // A push refused twice with origin's branch not yet seen to have moved ends "softFailure" (a
  // "Sync failed" toast) and leaves the commits waiting: the builder picks "Sync (pull then push)".
  void push_if_told_failed(Builder& b) {
    const json s = b.current_status();
    if (s.value("diverged", false) || s.value("commitsAhead", 0) == 0 || s.value("syncing", true)) return;
    const std::string kind = kind_of(s["lastPush"]);
    if (kind != "softFailure" && kind != "pushFailed") return;
    std::this_thread::sleep_for(1s);  // not in a tight loop
    const json synced = b.host->call("trigger_sync");
    if (!synced.value("ok", false)) record_error(b, "trigger_sync after a failed push", synced);
  }

  static std::string commits(int n) { return std::to_string(n) + (n == 1 ? " commit" : " commits"); }

  // The task the page starts for a diverged branch.
  static json fix_task_input(const json& s) {
    const int ahead = s.value("commitsAhead", 0), behind = s.value("commitsBehind", 0);
    return {{"title", "Resolve diverged sync on main"},
            {"taskType", "bug"},
            {"initialContext",
             "The local `main` branch has diverged from `origin/main`.\n\nBoth histories have moved on independently: "
             "`main` is " + commits(ahead) + " ahead of `origin/main` and " + commits(behind) +
                 " behind it.\n\nBecause the two have diverged, quorvel cannot fast-forward the push and has stopped "
                 "retrying it. The goal of this task is to resolve the divergence between `main` and `origin/main` "
                 "(for example by reconciling the two histories) so that sync can resume."}};
  }

  // What the page offers first for a diverged branch: a fix task, made as the page makes it.
  void start_fix_task(Builder& b) {
    const json fix = b.host->call("create_task", fix_task_input(b.current_status()));
    if (!fix.value("ok", false)) return record_error(b, "create the fix task", fix);
    std::lock_guard lk(b.mu);
    b.tasks.push_back(fix["result"].value("id", ""));
  }

  // The contested item's two edits meet in this clone: its own in its branch, the other's on
  // origin's.
  bool meets_contest(Builder& b) {
    if (contested_.empty() || b.index > 1 || contest_loser_.load() >= 0) return false;
    const std::string item = ".quorvel/backlog/" + contested_ + ".md";
    return git(b.clone, {"show", "main:" + item}).value_or("").find(contest_text(b)) != std::string::npos &&
           git(b.clone, {"show", "origin/main:" + item}).value_or("").find(contest_text(*builders_[1 - b.index])) !=
               std::string::npos;
  }

  void reconcile_and_sync(Builder& b) {
    auto saved = [&](const char* what) {
      if (quorvel::testing::eventually([&] { return clean(b); }, 60s)) return true;
      record_error(b, what, json{{"porcelain", git(b.clone, {"status", "--porcelain"}).value_or("?")}});
      return false;
    };
    // What the program has to save comes first.
    if (!saved("changes never saved")) return;
    if (meets_contest(b)) {
      // The conflicting edit: the builder starts the fix task the page offers; its agent does
      // what follows.
      check_contest_loser(b, ".quorvel/backlog/" + contested_ + ".md");
      start_fix_task(b);
      if (!saved("the fix task was never saved")) return;
    }
    {
      std::lock_guard lk(b.mu);
      ++b.fixes;
    }
    // The merge runs under the sync lock, as the program's own merges take it.
    {
      auto lock = quorvel::worktree::acquire_sync_lock(b.clone, {120s, 20ms});
      EXPECT_TRUE(lock.has_value()) << b.name << ": " << (lock ? "" : lock.error());
      reconcile(b);
    }
    const json synced = b.host->call("trigger_sync");
    if (!synced.value("ok", false)) return record_error(b, "trigger_sync", synced);
    // Answered once the push was: origin's branch, as the clone sees it, holds the merge or has
    // moved on again. (A push that failed otherwise is told as such, and answered above.)
    (void)quorvel::testing::eventually(
        [&] {
          return git(b.clone, {"merge-base", "--is-ancestor", "main", "origin/main"}) ||
                 !git(b.clone, {"merge-base", "--is-ancestor", "origin/main", "main"});
        },
        60s);
    (void)quorvel::testing::eventually([&] { return !b.current_status().value("syncing", true); }, 30s);
  }

  // The contested edit as the refused builder meets it: told of the divergence, its own edit in
  // its commit and its working file, the other's on origin's branch.
  void check_contest_loser(Builder& loser, const std::string& item) {
    Builder& winner = *builders_[loser.index == 0 ? 1 : 0];
    int expected = -1;
    EXPECT_TRUE(contest_loser_.compare_exchange_strong(expected, loser.index)) << "the contested edit met twice";
    const json status = loser.current_status();
    EXPECT_TRUE(status.value("diverged", false)) << status.dump();
    EXPECT_EQ(kind_of(status["lastPush"]), "diverged") << status.dump();
    EXPECT_GE(status.value("commitsAhead", 0), 1) << status.dump();
    EXPECT_GE(status.value("commitsBehind", 0), 1) << status.dump();
    EXPECT_TRUE(status["mode"].is_object() && status["mode"].value("kind", "") == "online") << status.dump();
    const json log = json::parse(read_file(loser.clone / ".quorvel/sync-log.json"), nullptr, false);
    bool logged = false;
    for (const auto& e : log.value("entries", json::array()))
      logged = logged || (e.value("kind", "") == "diverged" && e.value("baseBranch", "") == "main");
    EXPECT_TRUE(logged) << "no diverged outcome in " << loser.name << "'s sync log";
    EXPECT_NE(read_file(loser.clone / item).find(contest_text(loser)), std::string::npos);
    EXPECT_NE(must_git(loser.clone, {"show", "origin/main:" + item}).find(contest_text(winner)), std::string::npos);
  }

  // The builder (or the fix task's agent): merges origin's branch in a checkout of its own (as an
  // agent works in a worktree of its own), keeps both sides of what conflicts and writes the
  // files derived from the records again from the merged records, as the program writes them;
  // then moves the builder's branch there under the sync lock, as the program's own merges do.
  void reconcile(Builder& b) {
    const std::string item = ".quorvel/backlog/" + contested_ + ".md";
    const fs::path work = root_.path() / ("reconcile-" + b.login + "-" + std::to_string(++reconciles_));
    auto as_builder = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"-c", "user.name=" + b.name, "-c", "user.email=" + b.login + "@example.com"});
      return args;
    };
    must_git(root_.path(), {"clone", "-q", "--shared", "--branch", "main", b.clone.string(), work.string()});
    must_git(work, {"fetch", "-q", b.clone.string(), "+refs/remotes/origin/main:refs/remotes/upstream/main"});
    (void)quorvel::worktree::git(work, as_builder({"merge", "--no-ff", "--no-commit", "upstream/main"}));
    if (!fs::exists(work / ".git/MERGE_HEAD")) {  // nothing to merge after all
      fs::remove_all(work);
      return;
    }
    // Nobody removes a record here: the merge keeps every one of either side.
    auto check_kept = [&](const char* when) {
      for (const char* side : {"HEAD", "MERGE_HEAD"}) {
        const std::string lost = must_git(work, {"diff", "--cached", "--name-only", "--diff-filter=D", side, "--",
                                                 ".quorvel/tasks", ".quorvel/backlog"});
        EXPECT_TRUE(lost.empty()) << b.name << ": " << when << ", the merge lacks records of " << side << ":\n" << lost;
      }
    };
    std::istringstream unmerged(must_git(work, {"diff", "--name-only", "--diff-filter=U"}));
    for (std::string path; std::getline(unmerged, path);) {
      if (path == ".quorvel/memory/entries.jsonl") {
        // Both sides' entries, each once.
        std::string text;
        std::set<std::string> ids;
        for (const char* stage : {":2:", ":3:"}) {
          std::istringstream lines(must_git(work, {"show", stage + path}) + "\n");
          for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            const json entry = json::parse(line, nullptr, false);
            const std::string id = entry.is_object() ? entry.value("id", line) : line;
            if (ids.insert(id).second) text += line + "\n";
          }
        }
        write_file(work / path, text);
      } else if (path == item) {
        write_file(work / path, must_git(work, {"show", "upstream/main:" + path}) + "\n\n" + contest_text(b) + "\n");
      } else if (path.starts_with(".quorvel/memory/") || path == ".quorvel/README.md") {
        must_git(work, {"checkout", "--ours", "--", path});  // written again below
      } else {
        ADD_FAILURE() << b.name << ": a conflict in " << path;
        must_git(work, {"checkout", "--ours", "--", path});
      }
    }
    auto store = quorvel::memory::store::read_store(work);
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error());
    if (store) {
      auto persisted = quorvel::memory::store::persist(work, *store);
      EXPECT_TRUE(persisted.has_value()) << (persisted ? "" : persisted.error());
    }
    quorvel::tasks::regenerate_readme(work / ".quorvel");
    must_git(work, {"add", "-A", "--", ".quorvel"});
    check_kept("before its commit");
    must_git(work, as_builder({"commit", "-q", "--no-edit"}));
    const std::string merged = must_git(work, {"rev-parse", "HEAD"});
    must_git(b.clone, {"fetch", "-q", work.string(), "HEAD"});
    // A git of the program's that only reads (a status) may hold the index for a moment.
    EXPECT_TRUE(quorvel::testing::eventually(
        [&] { return git(b.clone, {"merge", "-q", "--ff-only", merged}).has_value(); }, 30s))
        << b.name << " could not move its branch to the merge";
    fs::remove_all(work);
  }

 public:

  // Everything anyone made is in origin and in every clone, once; what each builder last wrote
  // is what stands.
  void check_nothing_lost() {
    const fs::path snapshot = root_.path() / "origin-checkout";
    must_git(root_.path(), {"clone", "-q", origin_.string(), snapshot.string()});
    std::set<std::string> all_tasks, all_items;
    std::vector<std::string> all_memories;
    for (auto& b : builders_) {
      std::lock_guard lk(b->mu);
      all_tasks.insert(b->tasks.begin(), b->tasks.end());
      all_items.insert(b->items.begin(), b->items.end());
      all_memories.insert(all_memories.end(), b->memories.begin(), b->memories.end());
    }
    if (!contested_.empty()) all_items.insert(contested_);

    auto check_tree = [&](const fs::path& dir, const std::string& who) {
      std::set<std::string> tasks;
      for (const auto& e : fs::directory_iterator(dir / ".quorvel/tasks"))
        if (e.is_directory()) tasks.insert(e.path().filename().string());
      EXPECT_EQ(tasks, all_tasks) << who << " has other tasks than were made";
      std::set<std::string> items;
      for (const auto& e : fs::directory_iterator(dir / ".quorvel/backlog"))
        if (e.path().extension() == ".md") items.insert(e.path().stem().string());
      EXPECT_EQ(items, all_items) << who << " has other backlog items than were made";
      const std::string entries = read_file(dir / ".quorvel/memory/entries.jsonl");
      for (const auto& marker : all_memories) {
        std::size_t count = 0;
        for (std::size_t at = entries.find(marker); at != std::string::npos; at = entries.find(marker, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << who << " holds memory entry " << marker << " " << count << " times";
      }
      std::size_t lines = 0;
      for (char c : entries) lines += c == '\n';
      EXPECT_EQ(lines, all_memories.size()) << who << "'s memory has entries nobody recorded";
      // What each builder last wrote stands.
      for (auto& b : builders_) {
        std::lock_guard lk(b->mu);
        for (const auto& [task, policy] : b->task_policy) {
          const json state = json::parse(read_file(dir / ".quorvel/tasks" / task / "state.json"), nullptr, false);
          if (!state.is_object()) continue;  // missing: told above
          EXPECT_EQ(state.value("gatePolicies", json::object()).value("scope", ""), policy)
              << who << ": " << b->name << "'s last edit of " << task;
        }
        for (const auto& [item, text] : b->item_text)
          EXPECT_NE(read_file(dir / ".quorvel/backlog" / (item + ".md")).find(text), std::string::npos)
              << who << ": " << b->name << "'s last edit of " << item;
      }
    };
    check_tree(snapshot, "origin");
    const std::string head = must_git(origin_, {"rev-parse", "main"});
    for (auto& b : builders_) {
      EXPECT_EQ(git(b->clone, {"rev-parse", "main"}).value_or(""), head) << b->name;
      check_tree(b->clone, b->name);
      // The program itself lists them, once each.
      const json listed = b->host->call("list_tasks");
      ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
      std::multiset<std::string> ids;
      for (const auto& t : listed["result"]) ids.insert(t.value("id", ""));
      EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), all_tasks) << b->name << "'s task list";
      EXPECT_EQ(ids.size(), all_tasks.size()) << b->name << " lists a task twice";
      const json items = b->host->call("list_backlog_items");
      ASSERT_TRUE(items.value("ok", false)) << items.dump();
      EXPECT_EQ(items["result"].size(), all_items.size()) << b->name << "'s backlog";
      const json memory = b->host->call("list_memory_entries", {{"includeArchived", true}});
      ASSERT_TRUE(memory.value("ok", false)) << memory.dump();
      EXPECT_EQ(memory["result"].size(), all_memories.size()) << b->name << "'s memory";
    }
  }

  // Origin only moved forward; every commit changes only its author's records or derived files;
  // no clone is left with a lock, a merge or a half-written file (once the programs have ended).
  void check_history_and_leftovers() {
    std::istringstream updates(read_file(updates_));
    int count = 0;
    for (std::string ref, old_rev, new_rev; updates >> ref >> old_rev >> new_rev; ++count) {
      EXPECT_EQ(ref, "refs/heads/main");
      if (old_rev.find_first_not_of('0') == std::string::npos) continue;  // the first push
      EXPECT_TRUE(git(origin_, {"merge-base", "--is-ancestor", old_rev, new_rev}).has_value())
          << "origin's main was rewritten: " << old_rev << " -> " << new_rev;
    }
    EXPECT_GT(count, 0);

    std::map<std::string, const Builder*> by_email;
    for (auto& b : builders_) by_email[b->login + "@example.com"] = b.get();
    const std::string commits = must_git(origin_, {"rev-list", "--no-merges", seed_head_ + "..main"});
    std::istringstream list(commits);
    for (std::string commit; list >> commit;) {
      const std::string email = must_git(origin_, {"log", "-1", "--format=%ae", commit});
      const std::string message = must_git(origin_, {"log", "-1", "--format=%s", commit});
      ASSERT_TRUE(by_email.contains(email)) << commit << " by " << email;
      const Builder& author = *by_email[email];
      const std::string files = must_git(origin_, {"diff-tree", "--no-commit-id", "--name-only", "-r", commit});
      std::istringstream names(files);
      for (std::string path; std::getline(names, path);)
        EXPECT_TRUE(owned_by(author, path)) << commit << " (" << message << ") by " << author.name << " changes " << path;
      // A memory change adds or changes only its author's entries.
      const std::string diff = must_git(origin_, {"show", "--format=", "--unified=0", commit, "--",
                                                  ".quorvel/memory/entries.jsonl"});
      std::istringstream lines(diff);
      for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("+{")) continue;
        EXPECT_NE(line.find(author.login + " memory"), std::string::npos)
            << commit << " by " << author.name << " adds another builder's memory entry: " << line;
      }
    }

    for (auto& b : builders_) {
      const fs::path git_dir = b->clone / ".git";
      for (const char* left : {"index.lock", "MERGE_HEAD", "rebase-merge", "rebase-apply", "CHERRY_PICK_HEAD",
                               "refs/heads/main.lock", "HEAD.lock"})
        EXPECT_FALSE(fs::exists(git_dir / left)) << b->name << " left " << left;
      for (const auto& e : fs::recursive_directory_iterator(b->clone / ".quorvel")) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tmp")) << b->name << " left " << e.path();
        const std::string text = read_file(e.path());
        EXPECT_EQ(text.find("<<<<<<<"), std::string::npos) << b->name << ": conflict markers in " << e.path();
        if (e.path().extension() == ".json") {
          EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << b->name << ": " << e.path() << " is not JSON";
        }
      }
    }
  }

  // Every sync at rest: online, not diverged, nothing blocked or queued, and its pulls end.
  void check_syncs_at_rest() {
    for (auto& b : builders_) {
      const json s = b->current_status();
      EXPECT_EQ(s["mode"].value("kind", ""), "online") << b->name << " " << s.dump();
      EXPECT_FALSE(s.value("diverged", true)) << b->name << " " << s.dump();
      EXPECT_TRUE(s["saveBlocked"].is_null()) << b->name << " " << s.dump();
      EXPECT_EQ(s.value("queuedArtifactCommits", -1), 0) << b->name << " " << s.dump();
      EXPECT_TRUE(quorvel::testing::eventually([&] { return !b->current_status().value("syncing", true); }, 30s))
          << b->name << " stays syncing";
    }
  }

  SimFigures figures(double convergence_s) {
    SimFigures f;
    f.builders = o_.builders;
    f.convergence_s = convergence_s;
    for (auto& b : builders_) {
      {
        std::lock_guard lk(b->mu);
        f.actions += b->actions;
        f.fixes += b->fixes;
        f.retries += b->retries;
      }
      std::istringstream log(read_file(b->gitlog));
      for (std::string line; std::getline(log, line);) {
        ++f.git_processes;
        if (!is_sync_git(line)) continue;
        ++f.sync_git_processes;
        if (line.starts_with("fetch origin --end-of-options main") && line.find(':') == std::string::npos) ++f.syncs;
        else if (line.starts_with("push origin")) ++f.syncs;
        else if (line.starts_with("commit --quiet -m chore(quorvel)")) ++f.syncs;
      }
      const json log_json = json::parse(read_file(b->clone / ".quorvel/sync-log.json"), nullptr, false);
      for (const auto& e : log_json.value("entries", json::array())) f.diverged_outcomes += e.value("kind", "") == "diverged";
    }
    return f;
  }

  // Stops the programs (their input closes; they run their exit steps).
  void stop() {
    for (auto& b : builders_) b->host.reset();
  }

  std::string describe_all() {
    std::string out = "origin: " + git(origin_, {"log", "--oneline", "-3", "main"}).value_or("?") + "\n";
    for (auto& b : builders_) {
      out += fmt::format("{}: head {} ahead/behind {} status {}\n  porcelain: {}\n  log: {}\n", b->name,
                         git(b->clone, {"rev-parse", "--short", "main"}).value_or("?"),
                         git(b->clone, {"rev-list", "--left-right", "--count", "main...origin/main"}).value_or("?"),
                         b->current_status().dump(), git(b->clone, {"status", "--porcelain"}).value_or("?"),
                         sync_log_tail(*b));
    }
    return out;
  }

  const std::vector<std::unique_ptr<Builder>>& builders() const { return builders_; }

 private:
  std::string sync_log_tail(Builder& b) {
    const json log = json::parse(read_file(b.clone / ".quorvel/sync-log.json"), nullptr, false);
    if (log.is_discarded()) return "(none)";
    auto entries = log.value("entries", json::array());
    json tail = json::array();
    for (std::size_t i = entries.size() > 4 ? entries.size() - 4 : 0; i < entries.size(); ++i) tail.push_back(entries[i]);
    return tail.dump();
  }

  static std::string contest_text(const Builder& b) { return "Contested idea, as " + b.login + " sees it."; }

  void mark_change() {
    const auto now = Clock::now().time_since_epoch().count();
    auto seen = last_change_.load();
    while (seen < now && !last_change_.compare_exchange_weak(seen, now)) {
    }
  }
  Clock::time_point last_change() const { return Clock::time_point(Clock::duration(last_change_.load())); }

  // A task directory, a backlog item or a memory entry line is the author's own; the files the
  // program derives from all of them (the state directory's README, the rendered memory files
  // and their record) are everybody's.
  bool owned_by(const Builder& author, const std::string& path) {
    static const std::set<std::string> derived = {
        ".quorvel/README.md",           ".quorvel/memory/entries.jsonl",          ".quorvel/memory/project.json",
        ".quorvel/memory/project-facts.md", ".quorvel/memory/builder-preferences.md", ".quorvel/memory/decisions.md",
        ".quorvel/memory/workflows.md", ".quorvel/memory/mistakes.md"};
    if (derived.contains(path)) return true;
    std::lock_guard lk(const_cast<Builder&>(author).mu);
    for (const auto& t : author.tasks)
      if (path.starts_with(".quorvel/tasks/" + t + "/")) return true;
    for (const auto& i : author.items)
      if (path == ".quorvel/backlog/" + i + ".md") return true;
    return path == ".quorvel/backlog/" + contested_ + ".md" && author.index <= 1;
  }

  // Nothing of the state directory is uncommitted (the sync log's own temporary file aside: it
  // lives for a rename) and the program has nothing queued.
  bool clean(Builder& b) {
    if (!git(b.clone, {"status", "--porcelain", "--", ".quorvel", ":(exclude).quorvel/sync-log.json.tmp"})
             .value_or("x")
             .empty())
      return false;
    return b.current_status().value("queuedArtifactCommits", 1) == 0;
  }

  // In step with origin's `head`: the clone's branch is there and clean. (Whether a pull is
  // running at the moment is no part of it: with a poll every few seconds one nearly always is,
  // somewhere.)
  bool in_step(Builder& b, const std::string& head) {
    return git(b.clone, {"rev-parse", "main"}).value_or("") == head && clean(b);
  }

  void seed_project() {
    const fs::path setup = root_.path() / "setup";
    const fs::path home = root_.path() / "home-setup";
    write_identity(home, "Setup", "setup");
    must_git(root_.path(), {"clone", "-q", origin_.string(), setup.string()});
    must_git(setup, {"checkout", "-q", "-b", "main"});
    must_git(setup, {"config", "user.name", "Setup"});
    must_git(setup, {"config", "user.email", "setup@example.com"});
    write_file(setup / "README", "seed\n");
    ASSERT_TRUE(quorvel::config::scaffold_quorvel_dir(setup / ".quorvel"));
    auto config = quorvel::config::generate_default_config();
    if (!config.defaults) config.defaults.emplace();
    config.defaults->auto_push_enabled = true;
    // As setting a project up records it: the README names the project by it, not by the folder.
    if (!config.repo) config.repo.emplace();
    config.repo->name = "project";
    write_file(setup / ".quorvel/config.yaml", quorvel::config::serialize_config_yaml(config));
    must_git(setup, {"add", "-A"});
    must_git(setup, {"commit", "-q", "-m", "set up"});
    must_git(setup, {"push", "-q", "-u", "origin", "main"});
    // The program opens it once and publishes what opening adds, as the first builder would.
    {
      HostProcess host(HostProcess::Options{.home = home, .args = timing_args()});
      ASSERT_TRUE(host.call("open_project", {{"path", setup.string()}}).value("ok", false));
      if (o_.contest) {
        const json made = host.call("create_backlog_item", {{"rawText", "Contested idea"}});
        ASSERT_TRUE(made.value("ok", false)) << made.dump();
        contested_ = made["result"].value("id", "");
      }
      ASSERT_TRUE(quorvel::testing::eventually(
          [&] {
            (void)host.call("trigger_sync");
            std::this_thread::sleep_for(o_.poll);
            return git(setup, {"status", "--porcelain", "--", ".quorvel"}).value_or("x").empty() &&
                   git(setup, {"rev-parse", "main"}) == git(origin_, {"rev-parse", "main"});
          },
          60s));
    }
    if (o_.contest) {
      // Counted as groomed, so that no builder's program grooms it again when it opens the project
      // (each one would edit it: there is no agent here to groom it).
      const fs::path item = setup / ".quorvel/backlog" / (contested_ + ".md");
      std::string text = read_file(item);
      const auto at = text.find("groomingStatus: ");
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, text.find('\n', at) - at, "groomingStatus: completed");
      write_file(item, text);
      must_git(setup, {"commit", "-q", "-am", "chore(quorvel): backlog update " + contested_});
      must_git(setup, {"push", "-q", "origin", "main"});
    }
    seed_head_ = must_git(origin_, {"rev-parse", "main"});
  }

  std::vector<std::string> timing_args() const {
    return {"--sync-poll-ms", std::to_string(o_.poll.count()), "--sync-debounce-ms", std::to_string(o_.debounce.count())};
  }

  static void write_identity(const fs::path& home, const std::string& name, const std::string& login) {
    write_file(home / ".gitconfig", "[user]\n\tname = " + name + "\n\temail = " + login +
                                        "@example.com\n[commit]\n\tgpgsign = false\n[init]\n\tdefaultBranch = main\n");
    write_file(home / ".quorvel/identity.json",
               json{{"source", "github"}, {"login", login}, {"display_name", name}, {"resolved_at", "2025-01-01T00:00:00Z"}}
                   .dump());
  }

  std::unique_ptr<Builder> make_builder(int i) {
    auto b = std::make_unique<Builder>();
    b->index = i;
    b->rng.seed(o_.seed * 7919u + static_cast<std::uint64_t>(i));
    b->login = "b" + std::to_string(i);
    b->name = "Builder " + std::to_string(i);
    b->home = root_.path() / ("home-" + b->login);
    b->clone = root_.path() / b->login;
    b->gitlog = root_.path() / (b->login + "-git.log");
    write_identity(b->home, b->name, b->login);
    must_git(root_.path(), {"clone", "-q", origin_.string(), b->clone.string()});
    const fs::path bin = root_.path() / ("bin-" + b->login);
    write_counting_git(bin, b->gitlog, real_git_);
    Builder* raw = b.get();
    HostProcess::Options options{
        .home = b->home,
        .args = timing_args(),
        // No agent CLI on the way: grooming a capture fails at once and the item waits.
        .env = {{"PATH", bin.string() + ":" + fs::path(real_git_).parent_path().string() + ":/usr/bin:/bin"}},
        .on_event =
            [raw](const json& line) {
              if (line.value("event", "") != "quorvel:sync-status-changed") return;
              std::lock_guard lk(raw->mu);
              raw->status = line["payload"];
            },
    };
    b->host = std::make_unique<HostProcess>(std::move(options));
    return b;
  }

  void record_error(Builder& b, const std::string& what, const json& answer) {
    std::lock_guard lk(b.mu);
    b.errors.push_back(what + ": " + answer.dump());
  }

  // Whether the call succeeded; a failure is recorded for the end of the run.
  bool succeeded(Builder& b, const std::string& what, const json& answer) {
    if (answer.value("ok", false)) return true;
    record_error(b, what, answer);
    return false;
  }

  // One builder's part: the contest first (builders 0 and 1), then actions at random moments
  // until the end, each after fixing a divergence the builder was told of.
  void act(Builder& b) {
    std::mt19937_64 rng(o_.seed * 1000003u + static_cast<std::uint64_t>(b.index));
    std::uniform_int_distribution<int> gap(o_.min_gap_ms, o_.max_gap_ms);
    std::uniform_int_distribution<int> pick(0, 99);
    const char* categories[] = {"tech-stack", "convention", "pattern", "decision", "workflow", "mistake"};
    int n = 0;
    if (o_.contest && b.index <= 1) {
      // The two edit the same item at the same moment, first thing.
      contest_barrier_.arrive_and_wait();
      const json edited = b.host->call("update_backlog_item", {{"itemId", contested_}, {"rawText", contest_text(b)}});
      if (!edited.value("ok", false)) record_error(b, "contested edit", edited);
      mark_change();
    }
    while (Clock::now() < end_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
      fix_while_diverged(b);
      if (Clock::now() >= end_) break;
      ++n;
      const int roll = pick(rng);
      std::string task, item;
      {
        std::lock_guard lk(b.mu);
        if (!b.tasks.empty()) task = b.tasks[static_cast<std::size_t>(rng() % b.tasks.size())];
        if (!b.items.empty()) item = b.items[static_cast<std::size_t>(rng() % b.items.size())];
        ++b.actions;
      }
      if (roll < 20 || task.empty()) {
        const json made = b.host->call("create_task", {{"title", fmt::format("{} task {}", b.login, n)}});
        if (succeeded(b, "create_task", made)) {
          std::lock_guard lk(b.mu);
          b.tasks.push_back(made["result"].value("id", ""));
        }
      } else if (roll < 45) {
        const std::string policy = rng() % 2 ? "auto" : "stop";
        const json edited = b.host->call("set_gate_policies", {{"id", task}, {"policies", {{"scope", policy}}}});
        if (succeeded(b, "set_gate_policies", edited)) {
          std::lock_guard lk(b.mu);
          b.task_policy[task] = policy;
        }
      } else if (roll < 65 || item.empty()) {
        const json made = b.host->call("create_backlog_item", {{"rawText", fmt::format("{} idea {}", b.login, n)}});
        if (succeeded(b, "create_backlog_item", made)) {
          std::lock_guard lk(b.mu);
          b.items.push_back(made["result"].value("id", ""));
        }
      } else if (roll < 80) {
        const std::string text = fmt::format("{} idea, edit {}", b.login, n);
        const json edited = b.host->call("update_backlog_item", {{"itemId", item}, {"rawText", text}});
        if (succeeded(b, "update_backlog_item", edited)) {
          std::lock_guard lk(b.mu);
          b.item_text[item] = text;
        }
      } else {
        const std::string marker = fmt::format("{} memory {}", b.login, n);
        const json recorded =
            b.host->tool("quorvel_remember", {{"task_id", task},
                                              {"category", categories[rng() % std::size(categories)]},
                                              {"content", "**" + marker + "** -- noted while working on " + task}});
        if (succeeded(b, "quorvel_remember", recorded)) {
          std::lock_guard lk(b.mu);
          b.memories.push_back(marker);
        }
      }
      mark_change();
    }
  }

  SimOptions o_;
  std::string real_git_;
  TempDir root_;
  fs::path origin_ = root_.path() / "origin.git";
  fs::path updates_ = root_.path() / "origin-updates.log";
  std::string seed_head_;
  std::string contested_;
  std::atomic<int> contest_loser_{-1};
  std::atomic<int> reconciles_{0};  // the builder whose fix met the contested edit
  std::vector<std::unique_ptr<Builder>> builders_;
  Clock::time_point end_;
  std::barrier<> contest_barrier_{2};
  std::atomic<Clock::rep> last_change_{0};
};

std::uint64_t seed_from_environment() {
  if (const char* s = std::getenv("QUORVEL_SYNC_SIM_SEED")) return std::strtoull(s, nullptr, 10);
  return static_cast<std::uint64_t>(std::random_device{}()) % 1000000u;
}

void print_figures(const SimFigures& f) {
  std::printf("builders %d, actions %d, settled %.1f s after the last change, %d syncs, %d git processes (%d by "
              "the syncs, %.1f per sync), %d diverged outcomes, %d merges by the builders, %d retries while offline\n",
              f.builders, f.actions, f.convergence_s, f.syncs, f.git_processes, f.sync_git_processes,
              f.syncs ? double(f.sync_git_processes) / f.syncs : 0.0, f.diverged_outcomes, f.fixes, f.retries);
  std::fflush(stdout);
}

TEST(ManyBuilders, TenClonesOfOneOriginConvergeWithNothingLost) {
  SimOptions options;
  options.seed = seed_from_environment();
  std::printf("seed %llu (replay with QUORVEL_SYNC_SIM_SEED=%llu)\n", static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(options.seed));
  SCOPED_TRACE("seed " + std::to_string(options.seed));
  Simulation sim(options);
  ASSERT_NO_FATAL_FAILURE(sim.set_up());
  sim.run_activity();
  const double seconds = sim.settle(600s);
  ASSERT_GE(seconds, 0);
  sim.check_contest();
  sim.check_nothing_lost();
  sim.check_syncs_at_rest();
  sim.stop();
  sim.check_history_and_leftovers();
  print_figures(sim.figures(seconds));
}

// The measuring series: 2, 5 and 10 builders, the same activity each, no conflicting edit. Run by
// hand (QUORVEL_SYNC_SIM_FIGURES=1); prints the table of bench/README.md.
TEST(ManyBuilders, Figures) {
  if (!std::getenv("QUORVEL_SYNC_SIM_FIGURES")) GTEST_SKIP() << "set QUORVEL_SYNC_SIM_FIGURES=1 to measure";
  const std::uint64_t seed = seed_from_environment();
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::vector<SimFigures> rows;
  for (int builders : {2, 5, 10}) {
    SCOPED_TRACE(std::to_string(builders) + " builders, seed " + std::to_string(seed));
    SimOptions options;
    options.builders = builders;
    options.contest = false;
    options.activity = 30s;
    options.seed = seed;
    Simulation sim(options);
    ASSERT_NO_FATAL_FAILURE(sim.set_up());
    sim.run_activity();
    const double seconds = sim.settle(900s);
    ASSERT_GE(seconds, 0);
    sim.check_nothing_lost();
    sim.stop();
    rows.push_back(sim.figures(seconds));
    print_figures(rows.back());
  }
  std::printf("| builders | actions | settled after the last change | syncs (pull, push, commit) | git processes by "
              "the syncs | per sync | \"diverged\" outcomes in the sync logs | merges by builders told \"diverged\" |\n|---|---|---|---|---|---|---|---|\n");
  for (const auto& f : rows)
    std::printf("| %d | %d | %.1f s | %d | %d | %.1f | %d | %d |\n", f.builders, f.actions, f.convergence_s, f.syncs,
                f.sync_git_processes, f.syncs ? double(f.sync_git_processes) / f.syncs : 0.0, f.diverged_outcomes,
                f.fixes);
}

}  // namespace
