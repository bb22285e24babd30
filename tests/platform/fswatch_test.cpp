#include "platform/fswatch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/watch_limit.hpp"

namespace fs = std::filesystem;
using quorvel::platform::fswatch::Event;
using quorvel::platform::fswatch::EventKind;
using quorvel::platform::fswatch::Options;
using quorvel::platform::fswatch::RecursiveWatcher;

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

using quorvel::testing::TempDir;

void write_file(const fs::path& p, const std::string& text = "x") {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << text;
}

// Collects events from the watcher's thread; tests wait on conditions, not on the clock.
class Collector {
 public:
  void operator()(Event e) {
    std::lock_guard lk(mu_);
    for (auto& p : e.paths) seen_.push_back({e.kind, p});
    cv_.notify_all();
  }
  bool wait_for(EventKind kind, const fs::path& path) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kDeadline, [&] { return has_locked(kind, path.string()); });
  }
  bool has(EventKind kind, const fs::path& path) {
    std::lock_guard lk(mu_);
    return has_locked(kind, path.string());
  }
  bool any_path(const fs::path& path) {
    std::lock_guard lk(mu_);
    for (auto& [k, p] : seen_)
      if (p == path.string()) return true;
    return false;
  }

 private:
  bool has_locked(EventKind kind, const std::string& path) {
    for (auto& [k, p] : seen_)
      if (k == kind && p == path) return true;
    return false;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<EventKind, std::string>> seen_;
};

std::unique_ptr<RecursiveWatcher> start(Collector& c, const fs::path& root, Options options = {}) {
  auto w = RecursiveWatcher::create([&c](Event e) { c(std::move(e)); }, {}, std::move(options));
  EXPECT_TRUE(w.has_value());
  auto s = (*w)->watch(root);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  return std::move(*w);
}

TEST(FsWatch, ReportsCreateModifyRemoveWithAbsolutePaths) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "sub");
  Collector c;
  auto w = start(c, tmp.path());
  write_file(tmp.path() / "sub/a.txt");
  ASSERT_TRUE(c.wait_for(EventKind::Create, tmp.path() / "sub/a.txt"));
  write_file(tmp.path() / "sub/a.txt", "more");
  ASSERT_TRUE(c.wait_for(EventKind::Modify, tmp.path() / "sub/a.txt"));
  fs::remove(tmp.path() / "sub/a.txt");
  ASSERT_TRUE(c.wait_for(EventKind::Remove, tmp.path() / "sub/a.txt"));
}

TEST(FsWatch, WatchesDirectoriesCreatedLaterWithTheirEarlyContents) {
  TempDir tmp;
  Collector c;
  auto w = start(c, tmp.path());
  // Created in one go: the inner levels usually exist before their watches land.
  fs::create_directories(tmp.path() / "a/b/c");
  write_file(tmp.path() / "a/b/c/early.txt");
  ASSERT_TRUE(c.wait_for(EventKind::Create, tmp.path() / "a/b/c/early.txt"));
  ASSERT_TRUE(c.wait_for(EventKind::Create, tmp.path() / "a/b/c"));
  // Once seen, the new directories are watched.
  write_file(tmp.path() / "a/b/c/late.txt");
  ASSERT_TRUE(c.wait_for(EventKind::Create, tmp.path() / "a/b/c/late.txt"));
}

TEST(FsWatch, RenamedDirectoryReportsItsNewPath) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "old/inner");
  fs::create_directories(tmp.path() / "outside");
  TempDir elsewhere;
  Collector c;
  auto w = start(c, tmp.path());
  fs::rename(tmp.path() / "old", tmp.path() / "new");
  ASSERT_TRUE(c.wait_for(EventKind::Modify, tmp.path() / "new"));
  write_file(tmp.path() / "new/inner/x.txt");
  ASSERT_TRUE(c.wait_for(EventKind::Create, tmp.path() / "new/inner/x.txt"));
  EXPECT_FALSE(c.any_path(tmp.path() / "old/inner/x.txt"));

  // A directory moved out of the tree is no longer reported.
  fs::rename(tmp.path() / "new", elsewhere.path() / "gone");
  ASSERT_TRUE(c.wait_for(EventKind::Modify, tmp.path() / "new"));
  write_file(elsewhere.path() / "gone/inner/y.txt");
  write_file(tmp.path() / "outside/sentinel");
  ASSERT_TRUE(c.wait_for(EventKind::Create, tmp.path() / "outside/sentinel"));
  EXPECT_FALSE(c.any_path(tmp.path() / "new/inner/y.txt"));
}

TEST(FsWatch, AccessIsReportedOnlyWhenAsked) {
  TempDir tmp;
  write_file(tmp.path() / "read.txt", "content");
  Collector quiet;
  Collector loud;
  Options with_access;
  with_access.report_access = true;
  auto w1 = start(quiet, tmp.path());
  auto w2 = start(loud, tmp.path(), with_access);
  {
    std::ifstream in(tmp.path() / "read.txt");
    std::string s;
    in >> s;
  }
  ASSERT_TRUE(loud.wait_for(EventKind::Access, tmp.path() / "read.txt"));
  write_file(tmp.path() / "sentinel");
  ASSERT_TRUE(quiet.wait_for(EventKind::Create, tmp.path() / "sentinel"));
  EXPECT_FALSE(quiet.any_path(tmp.path() / "read.txt"));
}

TEST(FsWatch, SkippedDirectoriesAreNotWatched) {
  TempDir tmp;
  fs::create_directories(tmp.path() / ".git/objects");
  Collector c;
  Options options;
  std::string git = (tmp.path() / ".git").string();
  options.skip_dir = [git](const std::string& dir) { return dir == git; };
  auto w = start(c, tmp.path(), options);
  write_file(tmp.path() / ".git/objects/o");
  write_file(tmp.path() / "sentinel");
  ASSERT_TRUE(c.wait_for(EventKind::Create, tmp.path() / "sentinel"));
  EXPECT_FALSE(c.any_path(tmp.path() / ".git/objects/o"));
}

TEST(FsWatch, MissingRootFails) {
  TempDir tmp;
  auto w = RecursiveWatcher::create([](Event) {});
  ASSERT_TRUE(w.has_value());
  auto s = (*w)->watch(tmp.path() / "missing");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "No such file or directory");
}

TEST(FsWatch, NoHandlerRunsAfterDestruction) {
  TempDir tmp;
  std::atomic<bool> destroyed{false};
  std::atomic<bool> late{false};
  std::atomic<int> count{0};
  auto w = RecursiveWatcher::create([&](Event) {
    if (destroyed) late = true;
    ++count;
  });
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->watch(tmp.path()).has_value());
  for (int i = 0; i < 200; ++i) write_file(tmp.path() / ("f" + std::to_string(i % 7)), "x");
  w->reset();
  destroyed = true;
  for (int i = 0; i < 50; ++i) write_file(tmp.path() / "after", "x");
  EXPECT_FALSE(late);
}

// At the user's watch limit (editors and indexers hold the rest) the directories that could not be
// watched are still followed: what changes in them, and in directories made there later, is
// reported, not silently missed.
TEST(FsWatch, DirectoriesBeyondTheWatchLimitAreStillReported) {
  TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "sub/deep");
  write_file(root / "sub/kept.txt", "old");
  auto failure = quorvel::testing::run_with_watch_limit(1, [&]() -> std::string {
    Collector c;
    auto w = RecursiveWatcher::create([&c](Event e) { c(std::move(e)); });
    if (!w) return "no watcher: " + w.error();
    if (auto s = (*w)->watch(root); !s) return "root not watched: " + s.error();
    struct Expected {
      EventKind kind;
      fs::path path;
    };
    // Two rounds of changes, each seen at one look; the second changes what the first made.
    const std::vector<std::pair<std::function<void()>, std::vector<Expected>>> rounds = {
        {[&] {
           write_file(root / "sub/new.txt");
           write_file(root / "sub/kept.txt", " and new");
           write_file(root / "sub/deep/d.txt");
           fs::create_directories(root / "later/inner");
           write_file(root / "later/inner/f.txt");
         },
         {{EventKind::Create, root / "sub/new.txt"},
          {EventKind::Modify, root / "sub/kept.txt"},
          {EventKind::Create, root / "sub/deep/d.txt"},
          {EventKind::Create, root / "later/inner/f.txt"}}},
        {[&] {
           fs::remove(root / "sub/new.txt");
           write_file(root / "later/inner/f.txt", "more");
         },
         {{EventKind::Remove, root / "sub/new.txt"}, {EventKind::Modify, root / "later/inner/f.txt"}}},
    };
    for (const auto& [change, expected] : rounds) {
      change();
      for (const auto& e : expected)
        if (!c.wait_for(e.kind, e.path)) return "not reported: " + e.path.string();
    }
    return "";
  });
  if (!failure) GTEST_SKIP() << "user namespaces are not available to lower the watch limit";
  EXPECT_EQ(*failure, "");
}

// With no watch, or no watching instance, left at all (an editor holds them all), the tree is
// still followed, from the root down, rather than the watch failing and nothing being reported
// for as long as it runs.
TEST(FsWatch, TreeIsFollowedWhenNoWatchIsLeft) {
  TempDir tmp;
  for (const char* limit : {"max_inotify_watches", "max_inotify_instances"}) {
    const fs::path root = tmp.path() / limit;
    fs::create_directories(root / "sub");
    auto failure = quorvel::testing::run_with_user_limit(limit, 0, [&]() -> std::string {
      Collector c;
      auto w = RecursiveWatcher::create([&c](Event e) { c(std::move(e)); });
      if (!w) return "no watcher: " + w.error();
      if (auto s = (*w)->watch(root); !s) return "root not watched: " + s.error();
      write_file(root / "top.txt");
      write_file(root / "sub/inner.txt");
      for (const auto& path : {root / "top.txt", root / "sub/inner.txt"})
        if (!c.wait_for(EventKind::Create, path)) return "not reported: " + path.string();
      return "";
    });
    if (!failure) GTEST_SKIP() << "user namespaces are not available to lower the watch limit";
    EXPECT_EQ(*failure, "") << "with no " << limit;
  }
}

// With every file descriptor taken (a process busy with terminals and git children at its
// `ulimit -n`), a new directory's watch lands but it cannot be listed; what lies in it then, and
// what is written there once descriptors are free, is still reported.
TEST(FsWatch, DirectoriesListedWithoutDescriptorsAreStillFollowed) {
  TempDir tmp;
  const fs::path root = tmp.path();
  auto failure = quorvel::testing::run_in_child(
      [] {
        const rlimit few{64, 64};
        return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
      },
      [&]() -> std::string {
        Collector c;
        auto w = RecursiveWatcher::create([&c](Event e) { c(std::move(e)); });
        if (!w) return "no watcher: " + w.error();
        if (auto s = (*w)->watch(root); !s) return "root not watched: " + s.error();
        {
          quorvel::testing::HeldDescriptors held;
          fs::create_directories(root / "a/b");
          // Events are handled in order: once the marker is seen, "a" has been taken in.
          fs::create_directory(root / "marker");
          if (!c.wait_for(EventKind::Create, root / "marker")) return "marker not reported";
        }
        write_file(root / "a/b/f.txt");
        if (!c.wait_for(EventKind::Create, root / "a/b")) return "not reported: a/b";
        if (!c.wait_for(EventKind::Create, root / "a/b/f.txt")) return "not reported: a/b/f.txt";
        return "";
      });
  ASSERT_TRUE(failure.has_value()) << "the descriptor limit could not be set";
  EXPECT_EQ(*failure, "");
}

// With the reader held up, more changes than the kernel queue holds are lost; the watcher says
// so with one "other" event for the root and keeps going.
TEST(FsWatch, QueueOverflowReportsTheRootAndRecovers) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limit_file >> limit;
  if (limit <= 0 || limit > 60000) GTEST_SKIP() << "kernel queue too large to overflow quickly: " << limit;

  TempDir tmp;
  fs::create_directories(tmp.path() / "many");
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool gate_open = false;
  Collector c;
  std::atomic<bool> first{true};
  auto w = RecursiveWatcher::create([&](Event e) {
    if (first.exchange(false)) {
      std::unique_lock lk(gate_mu);
      gate_cv.wait(lk, [&] { return gate_open; });
    }
    c(std::move(e));
  });
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->watch(tmp.path()).has_value());
  write_file(tmp.path() / "first");  // the handler blocks on this one
  // Beyond the kernel queue, plus what the reader may already have taken into its buffer.
  for (long i = 0; i < limit + 4096; ++i) {
    int fd = ::open((tmp.path() / "many" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  {
    std::lock_guard lk(gate_mu);
    gate_open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(c.wait_for(EventKind::Other, tmp.path()));
  write_file(tmp.path() / "many/after-overflow");
  ASSERT_TRUE(c.wait_for(EventKind::Create, tmp.path() / "many/after-overflow"));
}

}  // namespace
