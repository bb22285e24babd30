// Every kind of agent the program starts, started as the page starts it, with the fake agent CLI
// recording its command line. An agent refused some of the CLI's own tools must not be able to
// hand them to a subagent: the CLI does not pass refusals on to the subagents its `Task` tool
// starts, and with permissions bypassed nothing else stops them. So either `Task` is refused too,
// or the agent gets an allow-list of tools without it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "agents/session_fixture.hpp"
#include "backlog/backlog_service.hpp"
#include "state/mcp_server_handle.hpp"
#include "support/recording_orchestrator.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string> flag(const std::vector<std::string>& argv, const std::string& name) {
  auto it = std::find(argv.begin(), argv.end(), name);
  if (it == argv.end() || it + 1 == argv.end()) return std::nullopt;
  return *(it + 1);
}

std::vector<std::string> split_list(const std::optional<std::string>& joined) {
  std::vector<std::string> out;
  if (!joined) return out;
  std::stringstream in(*joined);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

class AgentToolRefusals : public testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    ASSERT_TRUE(state().set_mcp_handle(state::McpServerHandle(std::string(64, 'a'), 4321, nullptr)));
    previous_grooming_ = backlog::set_grooming_timing({std::chrono::milliseconds(10), {std::chrono::milliseconds(10), 1800}});
    *state().sync_orchestrator.lock() = std::make_unique<testing::RecordingOrchestrator>();
    fake.hold();  // every agent keeps running until the test ends
  }
  void TearDown() override {
    SessionFixture::TearDown();
    backlog::set_grooming_timing(previous_grooming_);
  }

  backlog::GroomingTiming previous_grooming_;
};

TEST_F(AgentToolRefusals, NoAgentThatIsRefusedBuiltInToolsCanStartASubagent) {
  // Permission tiers granted: every stage agent runs with permissions bypassed.
  testing::write_file(quorvel() / "config.yaml",
                      "quorvel:\n  version: '1.0'\n  theme: system\n  permissions:\n    tier1_read_inspections: true\n"
                      "    tier2_scoped_filesystem: false\n    tier3_workflow_writes: false\n");
  auto stage = [this](const std::string& name) {
    return [this, name]() -> Answer {
      const std::string id = "task-" + name;
      testing::write_fixture_task(tasks(), {.id = id, .stage = name, .frontmatter_extra = "  branch_strategy: current\n"});
      return call("start_stage_agent", {{"taskId", id}, {"stage", name}});
    };
  };
  struct Kind {
    const char* name;
    std::function<Answer()> start;
    const char* permission_mode;
  };
  const std::vector<Kind> kinds{
      {"scope agent", stage("scope"), "bypassPermissions"},
      {"design agent", stage("design"), "bypassPermissions"},
      {"architecture agent", stage("architecture"), "bypassPermissions"},
      {"implementation agent", stage("implementation"), "bypassPermissions"},
      {"review agent", stage("review"), "bypassPermissions"},
      {"release agent", stage("release"), "bypassPermissions"},
      {"build session", [this] { return call("start_build_session", {{"buildId", "b1"}}); }, "bypassPermissions"},
      {"chat", [this] { return call("start_chat_session", {{"chatId", "c1"}}); }, "plan"},
      {"backlog groomer", [this] { return call("create_backlog_item", {{"rawText", "Fix the login button"}}); },
       "bypassPermissions"},
      {"memory consolidation",
       [this] {
         testing::write_fixture_task(tasks(), {.id = "task-done", .status = "completed",
                                               .state_extra = {{"completedAt", "2026-01-02T00:00:00Z"}}});
         return call("run_consolidation", {{"taskId", "task-done"}});
       },
       "bypassPermissions"},
      {"design-system extraction", [this] { return call("start_design_extraction", json::object()); }, "dontAsk"},
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const Kind& kind = kinds[i];
    SCOPED_TRACE(kind.name);
    auto started = kind.start();
    ASSERT_TRUE(started) << started.error();
    const auto seen = runs(i + 1);
    ASSERT_EQ(seen.size(), i + 1);
    const auto& argv = seen[i].argv;
    EXPECT_EQ(flag(argv, "--permission-mode"), kind.permission_mode);

    const auto refused = split_list(flag(argv, "--disallowedTools"));
    const bool refuses_builtin =
        std::any_of(refused.begin(), refused.end(), [](const std::string& t) { return !t.starts_with("mcp__"); });
    const bool task_refused = std::find(refused.begin(), refused.end(), "Task") != refused.end();
    if (auto allowed = flag(argv, "--tools")) {
      const auto tools = split_list(allowed);
      EXPECT_EQ(std::find(tools.begin(), tools.end(), "Task"), tools.end()) << *allowed;
    } else if (refuses_builtin) {
      EXPECT_TRUE(task_refused) << "refuses " << *flag(argv, "--disallowedTools") << " but a subagent could use them";
    }
  }
}

}  // namespace
}  // namespace quorvel::commands
