#pragma once

// A project open in a headless app with tasks written from a body and a state record, and the
// task-content tools called through the MCP dispatcher as an agent calls them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "mcp/tools/dispatcher.hpp"
#include "support/fixtures.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "tasks/task_file.hpp"

namespace quorvel::testing {

// The body of a scope that passes the scope rules, with `phases` phase blocks and one outcome
// bullet per phase.
inline std::string scope_body(int phases, const std::string& story = "## Story Brief\n\nThe brief.\n\n") {
  std::string body = "# A task\n\n" + story +
                     "## What We're Building\n\nA thing.\n\n## Expected Outcome\n\nIt works.\n\n"
                     "## Out of Scope\n\nOther things.\n";
  if (phases == 0) return body;
  body += "\n## Implementation Phases\n\n";
  for (int i = 1; i <= phases; ++i) {
    if (i > 1) body += "\n";
    body += "### Phase " + std::to_string(i) + ": Part " + std::to_string(i) + "\n**Scope:** Build part " +
            std::to_string(i) + ".\n";
  }
  body += "\n## Phase Outcomes\n\n";
  for (int i = 1; i <= phases; ++i)
    body += "- **Phase " + std::to_string(i) + ": Part " + std::to_string(i) + "** \u2014 Outcome " +
            std::to_string(i) + ".\n";
  return body;
}

class ContentToolsFixture : public ProjectFixture {
 protected:
  // Events posted for the page hold the app; running them lets it go.
  void TearDown() override { app_->run_pending(); }

  // Writes `<tasks>/<id>/task.md` ("---\n" front matter "---\n\n" body) and state.json (a fresh
  // task's record with `state_extra` merged in).
  std::filesystem::path make_task(const std::string& id, const std::string& body,
                                  const nlohmann::json& state_extra = nlohmann::json::object(),
                                  const std::string& stage = "scope") {
    const std::filesystem::path dir = tasks() / id;
    nlohmann::json state = {{"id", id},         {"status", "active"},
                            {"stage", stage},    {"phase", 0},
                            {"totalPhases", 1},  {"createdAt", "2025-01-01T00:00:00Z"},
                            {"updatedAt", "2025-01-01T00:00:00Z"}, {"events", nlohmann::json::array()}};
    for (auto& [k, v] : state_extra.items()) state[k] = v;
    write_file(dir / "state.json", state.dump(2));
    write_file(dir / "task.md", "---\nquorvel:\n  id: " + id + "\n  type: task\n  status: active\n  stage: " + stage +
                                    "\n  phase: 0\n  total_phases: 1\n  priority: normal\n---\n\n" + body);
    return dir;
  }

  mcp::tools::ToolOutcome tool(const std::string& name, const nlohmann::json& args) {
    return mcp::tools::call_tool_and_wait(app_, name, args, mcp::tools::CallOptions{true, nullptr});
  }

  // The reply text, or "error: " and the error text.
  std::string reply(const std::string& name, const nlohmann::json& args) {
    auto out = tool(name, args);
    if (!out) return "error: " + out.error();
    EXPECT_EQ(out->size(), 1u);
    return out->at(0).text.value_or("");
  }

  std::string task_md(const std::string& id) { return read_file(tasks() / id / "task.md"); }
  std::string body_of(const std::string& id) {
    auto parsed = tasks::parse_task_file(task_md(id));
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    return parsed ? parsed->body : "";
  }
  nlohmann::json state_of(const std::string& id) { return read_json(tasks() / id / "state.json"); }
  std::string state_text(const std::string& id) { return read_file(tasks() / id / "state.json"); }

  // Events posted to the page so far with this name.
  std::vector<nlohmann::json> page_events(const std::string& name) {
    app_->run_pending();
    return app_->events_named(name);
  }

  // The events of state.json of one type.
  std::vector<nlohmann::json> log_events(const std::string& id, const std::string& type) {
    std::vector<nlohmann::json> out;
    const nlohmann::json state = state_of(id);
    for (const auto& e : state["events"])
      if (e.value("type", "") == type) out.push_back(e);
    return out;
  }
};

}  // namespace quorvel::testing
