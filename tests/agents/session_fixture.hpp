#pragma once

// An open project with a fake agent CLI on PATH and short session timings, for tests of agent
// sessions end to end (spawn, reader, abort, retry, registry).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/fake_claude.hpp"
#include "agents/registered_session.hpp"
#include "agents/spawn_stage.hpp"
#include "state/app_state.hpp"
#include "state/timing.hpp"
#include "support/scoped_env.hpp"
#include "tasks/create_task.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::testing {

// git on PATH through a gate, for the life of the object: once armed, the first git call waits
// (inside git, before it runs) until the gate opens, so a test can act meanwhile, a project switch
// while a start prepares its worktree, say.
class GitGate {
 public:
  explicit GitGate(const std::filesystem::path& dir) : dir_(dir), path_("PATH", install(dir)) {}
  void arm() { write_file(dir_ / "armed", ""); }
  // Whether a git call is held (bounded wait).
  bool holding() { return eventually([&] { return std::filesystem::exists(dir_ / "inside"); }); }
  void open() { write_file(dir_ / "go", ""); }
  // Runs `start` on a thread of its own and, once git holds it, `meanwhile` (a project switch, say);
  // then lets git go and waits for `start`. Whether git held it (`meanwhile` runs only then).
  template <class Start, class Meanwhile>
  bool hold_while(Start start, Meanwhile meanwhile) {
    arm();
    std::thread starting(start);
    const bool held = holding();
    if (held) meanwhile();
    open();
    starting.join();
    return held;
  }

 private:
  static std::string install(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "bin");
    const std::string q = quote(dir);
    write_file(dir / "bin" / "git", "#!/bin/sh\nif [ -e " + q + "/armed ] && [ ! -e " + q + "/inside ]; then touch " + q +
                                        "/inside; while [ ! -e " + q + "/go ]; do sleep 0.02; done; fi\nPATH=" +
                                        quote(std::getenv("PATH")) + " exec git \"$@\"\n");
    std::filesystem::permissions(dir / "bin" / "git", std::filesystem::perms::owner_all);
    return (dir / "bin").string() + ":" + std::getenv("PATH");
  }
  std::filesystem::path dir_;
  ScopedEnv path_;
};

class SessionFixture : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    state::Timing t;
    t.abort_kill_delay = std::chrono::milliseconds(150);
    t.watchdog_tick = std::chrono::milliseconds(20);
    t.retry_backoff_unit = std::chrono::milliseconds(5);
    t.exit_grace = std::chrono::milliseconds(200);
    previous_timing_ = state::set_timing(t);
    state().pty_manager.lock()->max_sessions = 50;
  }
  void TearDown() override {
    fake.release();
    wait_registry_empty();
    state::set_timing(*previous_timing_);
  }

  state::StageLaunch launch_for(const std::string& task_id, const std::string& stage) {
    return stage_launch(repo(), task_id, stage);
  }

  // Spawns and registers; the session id.
  std::string start(state::StageLaunch launch) { return start_registered_session(app_, std::move(launch)); }

  // The "pty:exit" payload of the session, waiting (bounded) for it.
  std::optional<nlohmann::json> wait_exit(const std::string& session_id,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::optional<nlohmann::json> found;
    eventually(
        [&] {
          for (const auto& e : app_->events_named("pty:exit"))
            if (e["sessionId"] == session_id) found = e;
          return found.has_value();
        },
        limit);
    return found;
  }

  // Waits (bounded) until no registered session is left.
  bool wait_registry_empty(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return eventually([&] { return state().pty_manager.lock()->sessions.empty(); }, limit);
  }

  // Everything the session's "pty:output" events carried, decoded, in order.
  std::string output_of(const std::string& session_id) {
    std::string out;
    for (const auto& e : app_->events_named("pty:output"))
      if (e["sessionId"] == session_id) out += *tasks::decode_base64_strict(e["data"].get<std::string>());
    return out;
  }

  // The fake agent CLI's records once `count` runs have started (bounded wait).
  std::vector<FakeRun> runs(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto seen = fake.runs();
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      seen = fake.runs();
    }
    return seen;
  }

  nlohmann::json state_json(const std::string& task_id) { return read_json(tasks() / task_id / "state.json"); }

  FakeClaude fake;
  std::shared_ptr<const state::Timing> previous_timing_;
};

}  // namespace quorvel::testing
