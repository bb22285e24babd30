#pragma once

// A project open in a headless app with helpers for the workflow tests: fixture tasks, their
// records, stand-in sessions in the registry, task worktrees made with real git, and a fake agent
// CLI first on PATH (held running until the test ends), so an agent a workflow step starts is a
// real session of the fake, never the real CLI.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/session_fixture.hpp"
#include "tasks/state_json.hpp"
#include "worktree/create_worktree.hpp"

namespace quorvel::testing {

class WorkflowFixture : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    fake.hold();
  }
  void TearDown() override {
    // Stand-in sessions have no process and never leave the registry by themselves.
    {
      auto registry = state().pty_manager.lock();
      std::erase_if(registry->sessions, [](const auto& entry) { return !entry.second.killer; });
    }
    SessionFixture::TearDown();
  }

  // The stages of the agents that workflow steps started for the task, in order.
  std::vector<std::string> started_stages(const std::string& task_id) {
    std::vector<std::string> out;
    for (const auto& e : app_->events_named("quorvel:stage-started"))
      if (e.value("taskId", "") == task_id) out.push_back(e.value("stage", ""));
    return out;
  }

  std::filesystem::path add_task(const FixtureTask& task) { return write_fixture_task(tasks(), task); }

  nlohmann::json state_of(const std::string& id) { return read_json(tasks() / id / "state.json"); }
  nlohmann::json events_of(const std::string& id) { return state_of(id)["events"]; }
  std::string task_md(const std::string& id) { return read_file(tasks() / id / "task.md"); }

  // Types of the events, in log order.
  std::vector<std::string> event_types(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : events_of(id)) out.push_back(e.value("type", ""));
    return out;
  }

  // The newest event of `type` (null when none).
  nlohmann::json newest_event(const std::string& id, const std::string& type) {
    const nlohmann::json events = events_of(id);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->value("type", "") == type) return *it;
    return nullptr;
  }

  void add_session(const std::string& session_id, const std::string& task_id, const std::string& stage) {
    state().pty_manager.lock()->sessions[session_id] = state::PtySession{session_id, task_id, stage};
  }
  state::SessionStatus session_status(const std::string& session_id) {
    return state().pty_manager.lock()->sessions[session_id].status;
  }

  // `git worktree add` of `feature/<id>` under `.quorvel-worktrees/<id>`; returns its path.
  std::filesystem::path add_worktree(const std::string& id) {
    const std::filesystem::path wt = repo() / ".quorvel-worktrees" / id;
    EXPECT_EQ(sh("cd " + quote(repo()) + " && git worktree add -q -b feature/" + id + " " + quote(wt) + " main"), 0);
    return wt;
  }

  // A task worktree made by the worktree layer, recorded in the task's state.json with its base
  // branch "main".
  std::filesystem::path make_task_worktree(const std::string& id) {
    auto info = worktree::create_worktree(repo(), id, "main");
    EXPECT_TRUE(info) << info.error();
    if (!info) return {};
    auto record = tasks::read_state_json(tasks() / id);
    EXPECT_TRUE(record) << record.error();
    record->worktree_path = info->path.string();
    record->worktree_base_branch = "main";
    EXPECT_TRUE(tasks::write_state_json(tasks() / id, *record));
    return info->path;
  }

  void commit_file(const std::filesystem::path& dir, const std::string& rel, const std::string& text) {
    write_file(dir / rel, text);
    EXPECT_EQ(sh("cd " + quote(dir) + " && git add -- " + quote(rel) + " && git commit -q -m " + quote("edit " + rel)),
              0);
  }

  // Runs a git command line in `dir` and returns its trimmed standard output.
  std::string git_out(const std::filesystem::path& dir, const std::string& args) {
    const std::filesystem::path out = root_.path() / "git-out.txt";
    EXPECT_EQ(sh("cd " + quote(dir) + " && git " + args + " > " + quote(out)), 0) << args;
    std::string text = read_file(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
};

}  // namespace quorvel::testing
