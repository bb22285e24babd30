#pragma once

// The whole program, headless, driving the real agent CLI against a scripted model server.
//
// Each test gets: a temporary HOME seeded as a builder who has used the agent CLI before (its
// onboarding done, the test's API key approved); a git repository with a bare origin; the
// program's set-up hook run on a headless window shell (MCP server included) and the repository
// initialised through the `init_quorvel` command; the model server of model_server.mjs on
// 127.0.0.1, named to the CLI by ANTHROPIC_BASE_URL; the pinned CLI first on PATH. Commands go
// through the dispatcher as the page sends them. At the end the program's own exit steps run,
// the model server stops, and no process started during the test may be left: every child
// inherits a marker variable, and any process still carrying it fails the test (and is killed).
//
// The model script is the list of turns described in model_server.mjs: `append_turns` adds the
// next stage's turns, `requests` reads back what the CLI sent.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/timing.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::e2e {

// The scope the scripted scope agent writes for the tests' task: two phases.
inline const std::string kTideScope =
    "## What We're Building\n\nA CSV export of the tide tables for the harbour office.\n\n"
    "## Expected Outcome\n\nThe office downloads one CSV file per month.\n\n"
    "## Out of Scope\n\nCharts.\n\n"
    "## Implementation Phases\n\n"
    "### Phase 1: CSV writer\n**Scope:** write tide rows as CSV.\n\n"
    "### Phase 2: Export command\n**Scope:** a command that writes a month's file.\n\n"
    "## Phase Outcomes\n\n- Phase 1: rows become CSV lines\n- Phase 2: one file per month\n";

// A scope of one phase, for the tasks that go on to implementation, review and release.
inline const std::string kOnePhaseScope =
    "## What We're Building\n\nA CSV writer for the tide tables.\n\n"
    "## Expected Outcome\n\nTide rows become CSV lines.\n\n"
    "## Out of Scope\n\nCharts.\n\n"
    "## Implementation Phases\n\n"
    "### Phase 1: CSV writer\n**Scope:** write tide rows as CSV.\n\n"
    "## Phase Outcomes\n\n- Phase 1: rows become CSV lines\n";

// The file the scripted implementer writes into the task's worktree, and its content.
inline const std::string kWrittenFile = "tide_csv.py";
inline const std::string kWrittenContent =
    "def to_csv(rows):\n    return \"\\n\".join(f\"{r[0]},{r[1]}\" for r in rows)\n";

// A process still running that carries the test's marker: its pid and command line.
struct Leftover {
  int pid = 0;
  std::string command;
};

class AgentCliFixture : public ::testing::Test {
 protected:
  // The project profile the repository has before it is initialised (an extracted one).
  static constexpr const char* kExtractedProfile =
      "---\nquorvel:\n  version: 1\n  source: extracted\n---\n\n# Project Profile\n\n## Overview\nA test repository.\n";

  void SetUp() override;
  void TearDown() override;

  // --- The program ----------------------------------------------------------------------------
  // Calls a command as the page does and waits (bounded) for its answer.
  commands::Answer call(const std::string& name, nlohmann::json args);
  // Creates a task through the page's command; its id.
  std::string create_task(const std::string& title, const std::string& description);
  // Starts a stage agent through the page's command; the session id.
  std::string start_stage(const std::string& task_id, const std::string& stage);
  // A command the test expects to succeed; its answer (null after a failure, which is reported).
  nlohmann::json step(const std::string& name, nlohmann::json args);

  // --- Getting a task to a stage (each step's own checks live in its scenario) ----------------
  // Creates a task whose scope agent writes `scope` through the scope tool; the builder approves it.
  std::string scoped_task(const std::string& title, const std::string& scope);
  // From an approved scope through design and architecture (approved without agents) into implementation.
  void move_to_implementation(const std::string& task_id);
  // The implementer of the task's only open phase: it writes kWrittenFile, reports progress and
  // passing tests, completes the phase, lists its manual tests and asks for approval. Waits for
  // the approval request's answer; the session id.
  std::string run_implementer(const std::string& task_id);
  // Whether the MCP server answers the tool (its route has a handler).
  static bool tool_routed(const std::string& name);
  // Waits until a tool result the CLI sent back to the model contains `text`.
  bool wait_for_tool_result(const std::string& text);

  // Polls `done` (running the work the program posted to its main thread in between) until it
  // holds or `limit` passes. On a time-out the test fails with `what` and what the agents showed.
  bool wait_until(const std::string& what, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

  std::filesystem::path repo() const { return root_.path() / "repo"; }
  std::filesystem::path origin() const { return root_.path() / "origin.git"; }
  std::filesystem::path task_dir(const std::string& id) const { return repo() / ".quorvel" / "tasks" / id; }
  std::filesystem::path worktree(const std::string& id) const { return repo() / ".quorvel-worktrees" / id; }
  nlohmann::json state_json(const std::string& task_id) const;
  std::string task_md(const std::string& task_id) const;
  // The "type" of every event in the task's state.json, in order.
  std::vector<std::string> event_types(const std::string& task_id) const;
  std::vector<nlohmann::json> events_of_type(const std::string& task_id, const std::string& type) const;

  std::vector<nlohmann::json> emitted(const std::string& name) const { return app_->events_named(name); }
  // What the session's terminal showed: the rows that scrolled away, then its screen.
  std::string terminal_text(const std::string& session_id) const;
  // Whether the terminal showed `text` (white space does not count: the CLI redraws and wraps).
  bool terminal_shows(const std::string& session_id, const std::string& text) const;
  // Whether the registry holds the session as running; its process id when it does.
  std::optional<int> running_pid(const std::string& session_id);
  bool registry_empty();

  // --- The model ------------------------------------------------------------------------------
  void append_turns(const nlohmann::json& turns);
  // Every request the CLI sent, in order (see model_server.mjs for the fields).
  std::vector<nlohmann::json> requests() const;
  // Requests of the agent's own conversation (they offer tools), in order.
  std::vector<nlohmann::json> agent_requests() const;
  // The text of every tool result the CLI sent back to the model, in order.
  std::vector<std::string> tool_results() const;

  // A turn that calls one of the CLI's own tools (Write, Read, Bash, ...).
  static nlohmann::json builtin_turn(const std::string& text, const std::string& tool, nlohmann::json input) {
    return {{"text", text}, {"tools", nlohmann::json::array({{{"name", tool}, {"input", std::move(input)}}})}};
  }
  // A turn that calls our MCP tools (given without their "mcp__quorvel__" prefix).
  static nlohmann::json tool_turn(const std::string& text, const std::vector<std::pair<std::string, nlohmann::json>>& tools);
  static nlohmann::json text_turn(const std::string& text) { return {{"text", text}}; }

  // --- Processes ------------------------------------------------------------------------------
  // `git <args>` in `dir`, its trimmed standard output (empty when git fails).
  static std::string git(const std::filesystem::path& dir, const std::string& args);
  // Processes other than this one that carry the test's marker.
  std::vector<Leftover> marked_processes() const;

  std::shared_ptr<platform::shell::headless::HeadlessApp> app_;

 private:
  void start_model_server();
  void stop_model_server();
  std::string diagnostics();

  testing::TempDir root_;
  testing::TempDir home_;
  std::string marker_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  int model_pid_ = 0;
  std::uint16_t model_port_ = 0;
  std::shared_ptr<const state::Timing> previous_timing_;
  bool torn_down_ = false;
};

}  // namespace quorvel::e2e
