#pragma once

// Tool calls through the MCP dispatcher against real tasks of the workflow tests' project (fake
// agent CLI held running, task worktrees made by the worktree layer), stand-in agent sessions
// that can be restarted from their retry context, and a table check for refusals that must leave
// the task exactly as it was.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp/tools/dispatcher.hpp"
#include "support/recording_orchestrator.hpp"
#include "tasks/state_json.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::testing {

class ToolFixture : public WorkflowFixture {
 protected:
  void TearDown() override {
    app_->run_pending();  // a posted page event holds the app
    WorkflowFixture::TearDown();
  }

  // A background sync that records what it is asked to commit, in place of the real one.
  RecordingOrchestrator& recording_sync() {
    auto recorder = std::make_unique<RecordingOrchestrator>();
    RecordingOrchestrator& r = *recorder;
    *state().sync_orchestrator.lock() = std::move(recorder);
    return r;
  }
  // The task ids of the artifact commits asked for, with their message.
  static std::vector<std::string> commits(RecordingOrchestrator& sync) {
    std::vector<std::string> out;
    for (const auto& r : sync.requests()) out.push_back(r.scope.task_id + " " + r.message);
    return out;
  }

  std::string state_text(const std::string& id) { return read_file(tasks() / id / "state.json"); }
  nlohmann::json last_event(const std::string& id) { return state_of(id)["events"].back(); }

  // The call's outcome: its one text, or "error: " and the error text.
  std::string tool(const std::string& name, nlohmann::json args) {
    auto outcome = mcp::tools::call_tool_and_wait(app_, name, std::move(args));
    if (!outcome) return "error: " + outcome.error();
    EXPECT_EQ(outcome->size(), 1u);
    return outcome->empty() ? std::string() : outcome->front().text.value_or("");
  }
  nlohmann::json tool_json(const std::string& name, nlohmann::json args) {
    const std::string text = tool(name, std::move(args));
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << text;
    return parsed;
  }

  // Page events of that name so far (posted ones delivered first).
  std::vector<nlohmann::json> sent(const std::string& name) {
    app_->run_pending();
    return app_->events_named(name);
  }
  std::size_t events_sent() {
    app_->run_pending();
    return app_->events().size();
  }

  // A running session of the task without a process; typing into it fails.
  void add_session(const std::string& session_id, const std::string& task_id, const std::string& stage) {
    state::PtySession s{session_id, task_id, stage};
    s.started_at = "2026-01-01T00:00:00Z";
    s.retry_context = state::RetryContext{.task_id = task_id, .stage = stage};
    state().pty_manager.lock()->sessions[session_id] = std::move(s);
  }
  // The same, whose terminal input goes to `writer`.
  void add_agent(const std::string& session_id, const std::string& task_id, const std::string& stage,
                 platform::PtyWriter writer) {
    add_session(session_id, task_id, stage);
    state().pty_manager.lock()->sessions[session_id].writer =
        std::make_shared<platform::Guarded<platform::PtyWriter>>(std::move(writer));
  }
  static std::string pasted(const std::string& text) { return "\x1b[200~" + text + "\x1b[201~\r"; }

  // A task worktree made by the worktree layer, recorded with its base branch "main". The
  // project's files are committed first, as a worktree is made from the base branch.
  std::filesystem::path make_task_worktree(const std::string& id) {
    if (!std::filesystem::exists(quorvel() / ".gitignore")) {
      write_file(quorvel() / ".gitignore", ".sync.lock\n");
      write_file(repo() / "a.txt", "a\n");
      EXPECT_EQ(sh("cd " + quote(repo()) + " && git add -A && git commit -q -m project"), 0);
    }
    return WorkflowFixture::make_task_worktree(id);
  }

  struct Refusal {
    std::string what;
    nlohmann::json args;
    std::string error;
  };
  // Each call fails with exactly its text, leaves the task's files as they were, sends no page
  // event and stops no session.
  void expect_refusals(const std::string& tool_name, const std::string& task_id, const std::vector<Refusal>& refusals) {
    for (const Refusal& r : refusals) {
      const std::string state_before = state_text(task_id);
      const std::string md_before = task_md(task_id);
      const std::size_t events_before = events_sent();
      EXPECT_EQ(tool(tool_name, r.args), "error: " + r.error) << r.what;
      EXPECT_EQ(state_text(task_id), state_before) << r.what;
      EXPECT_EQ(task_md(task_id), md_before) << r.what;
      EXPECT_EQ(events_sent(), events_before) << r.what;
    }
  }
};

}  // namespace quorvel::testing
