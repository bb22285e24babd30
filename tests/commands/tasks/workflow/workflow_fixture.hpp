#pragma once

// A project open in a headless app with helpers for the workflow tests: fixture tasks, their
// records, fake agent sessions in the registry, and task worktrees made with real git.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "commands/tasks/record/state_json.hpp"
#include "commands/tasks/task_commands_fixture.hpp"

namespace quorvel::testing {

class WorkflowFixture : public ProjectFixture {
 protected:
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
    state().pty_manager.lock()->sessions[session_id] = pty::PtySession{session_id, task_id, stage};
  }
  pty::SessionStatus session_status(const std::string& session_id) {
    return state().pty_manager.lock()->sessions[session_id].status;
  }

  // `git worktree add` of `feature/<id>` under `.quorvel-worktrees/<id>`; returns its path.
  std::filesystem::path add_worktree(const std::string& id) {
    const std::filesystem::path wt = repo() / ".quorvel-worktrees" / id;
    EXPECT_EQ(sh("cd " + quote(repo()) + " && git worktree add -q -b feature/" + id + " " + quote(wt) + " main"), 0);
    return wt;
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
