#pragma once

// A project for the sync tests: `repo` on main with a tracked `.quorvel/` (the scaffold's ignore
// file), optionally a bare origin and a second clone; a sync context whose events are recorded and
// whose clock is fixed.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "sync/status.hpp"
#include "util/time.hpp"
#include "worktree/git_repo_fixture.hpp"

namespace quorvel::testing {

// Collects the events a sync sends, from any thread.
class RecordedEvents {
 public:
  sync::orchestrator::EventSink sink() {
    return [this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lk(mu_);
      events_.emplace_back(std::string(name), payload);
    };
  }
  std::vector<std::string> names() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }
  std::vector<nlohmann::json> named(std::string_view name) const {
    std::lock_guard lk(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e.first == name) out.push_back(e.second);
    return out;
  }
  std::size_t count(std::string_view name) const { return named(name).size(); }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

inline const std::string kScaffoldIgnore =
    "checkpoints/\n.mcp-port\nmemory.db\nmemory/.migration-backup/\nsessions/\n.sync.lock\nsync-log.json\nchats/\n"
    ".locks/\n.*.tmp\n";

inline const util::SysTime kFixedNow = *util::parse_rfc3339("2025-03-01T09:30:00Z");

class SyncRepoTest : public GitRepoTest {
 protected:
  void SetUp() override {
    GitRepoTest::SetUp();
    write_file(repo / ".quorvel/.gitignore", kScaffoldIgnore);
    git_ok(repo, {"add", "-A"});
    git_ok(repo, {"commit", "-q", "-m", "scaffold ignore"});
    ctx.repo = repo;
    ctx.quorvel_dir = repo / ".quorvel";
    ctx.emit = events.sink();
    ctx.now = [this] { return now; };
    ctx.lock_timing = {std::chrono::milliseconds(300), std::chrono::milliseconds(20)};
    ctx.probe_deadline = std::chrono::seconds(5);
  }

  // Moves the test to a new repository of the same shape, with a fresh status.
  void use_fresh_repo(const std::string& name) {
    repo = root.path() / name;
    init_git_repo(repo);
    write_file(repo / ".quorvel/.gitignore", kScaffoldIgnore);
    write_file(repo / ".quorvel/tasks/keep.md", "keep\n");
    git_ok(repo, {"add", "-A"});
    git_ok(repo, {"commit", "-q", "-m", "state dir"});
    ctx.repo = repo;
    ctx.quorvel_dir = repo / ".quorvel";
    ctx.status = std::make_shared<sync::orchestrator::SharedStatus>();
  }

  sync::state::SyncStateSnapshot status() { return *ctx.status->lock(); }

  std::string head_subject(const std::filesystem::path& dir) { return git_ok(dir, {"log", "-1", "--format=%s"}); }
  int commit_count(const std::filesystem::path& dir) { return std::stoi(git_ok(dir, {"rev-list", "--count", "HEAD"})); }

  // A script named `git` first on PATH: `body` is shell code run before the real git; it may exit.
  void fake_git(const std::string& body) {
    const auto dir = root.path() / "fakebin";
    write_file(dir / "git", "#!/bin/sh\n" + body + "\nexec /usr/bin/git \"$@\"\n");
    std::filesystem::permissions(dir / "git", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_guard_ = std::make_unique<std::string>(path ? path : "");
    ::setenv("PATH", (dir.string() + ":" + *path_guard_).c_str(), 1);
  }

  void TearDown() override {
    if (path_guard_) ::setenv("PATH", path_guard_->c_str(), 1);
  }

  RecordedEvents events;
  util::SysTime now = kFixedNow;
  sync::orchestrator::SyncContext ctx;

 private:
  std::unique_ptr<std::string> path_guard_;
};

}  // namespace quorvel::testing
