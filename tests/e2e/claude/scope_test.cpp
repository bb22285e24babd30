// The scope stage with the real agent CLI: the agent reaches our MCP server through its private
// configuration file, sees our tools, writes the scope through the scope tool; the builder
// approves it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "agents/claude_version.hpp"
#include "e2e/claude/agent_cli_fixture.hpp"
#include "state/app_state.hpp"

namespace quorvel::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ScopeStage : public AgentCliFixture {};

// The argument after `flag` in a NUL-separated command line.
std::optional<std::string> arg_after(const std::string& cmdline, const std::string& flag) {
  std::vector<std::string> args;
  for (std::size_t at = 0; at < cmdline.size();) {
    std::size_t end = cmdline.find('\0', at);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return std::nullopt;
}

TEST_F(ScopeStage, TheAgentWritesTheScopeThroughOurToolAndTheBuilderApprovesIt) {
  // The version check reads the pinned CLI's own version text and lets it through.
  const auto version = agents::detect_claude_code_version();
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->ends_with(" (Claude Code)")) << *version;
  EXPECT_TRUE(agents::gate_claude_version(version)) << *version;

  const std::string id = create_task("Export tide tables", "The harbour office wants the tide tables as CSV.");
  append_turns(json::array(
      {tool_turn("I will write the scope now.",
                 {{"quorvel_update_scope",
                   {{"task_id", id}, {"content", kTideScope}, {"change_summary", "First draft"}, {"revision", 1}}}}),
       text_turn("The scope is written; it is ready for your review.")}));
  const std::string session = start_stage(id, "scope");
  ASSERT_FALSE(session.empty());

  // The CLI got the MCP configuration as a private file; the token is on no command line.
  const auto pid = running_pid(session);
  ASSERT_TRUE(pid);
  const std::string cmdline = testing::read_file("/proc/" + std::to_string(*pid) + "/cmdline");
  const auto config_path = arg_after(cmdline, "--mcp-config");
  ASSERT_TRUE(config_path) << "no --mcp-config";
  struct stat st{};
  ASSERT_EQ(::stat(config_path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string token = *app_->state().get_mcp_token();
  EXPECT_NE(testing::read_file(*config_path).find(token), std::string::npos);
  EXPECT_EQ(cmdline.find(token), std::string::npos);

  ASSERT_TRUE(wait_until("the scope tool's answer", [&] {
    for (const auto& r : tool_results())
      if (r.find("Scope updated (revision 1): First draft") != std::string::npos) return true;
    return false;
  }));
  ASSERT_TRUE(wait_until("the agent's last words", [&] { return terminal_shows(session, "it is ready for your review"); }));

  // The CLI listed our tools and offers them to the model with their schemas (loaded, not
  // deferred behind a search); the orchestration tools and the file-writing built-ins the scope
  // agent is refused are not offered.
  const json offered = agent_requests().back()["tools"];
  auto has = [&](const std::string& name) { return std::find(offered.begin(), offered.end(), name) != offered.end(); };
  EXPECT_TRUE(has("mcp__quorvel__quorvel_update_scope")) << offered;
  EXPECT_TRUE(has("mcp__quorvel__quorvel_request_review")) << offered;
  for (const char* refused : {"mcp__quorvel__quorvel_complete_task", "mcp__quorvel__quorvel_approve", "Write", "Edit", "Bash"})
    EXPECT_FALSE(has(refused)) << refused;

  // task.md and state.json hold the scope and its two phases; the page saw it live.
  const std::string md = task_md(id);
  EXPECT_NE(md.find("## Story Brief"), std::string::npos) << md;
  EXPECT_NE(md.find("### Phase 2: Export command"), std::string::npos) << md;
  EXPECT_NE(md.find("total_phases: 2"), std::string::npos) << md;
  const json state = state_json(id);
  EXPECT_EQ(state["totalPhases"], 2);
  const auto updates = events_of_type(id, "scope_update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["revision"], 1);
  ASSERT_EQ(emitted("mcp:scope-updated").size(), 1u);
  EXPECT_EQ(emitted("mcp:scope-updated")[0]["taskId"], id);
  EXPECT_EQ(emitted("mcp:scope-updated")[0]["content"], kTideScope);
  ASSERT_EQ(emitted("quorvel:stage-started").size(), 1u);

  // The builder approves the scope.
  auto approved = call("approve_scope", {{"id", id}});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ((*approved)["stages"]["scope"]["status"], "approved");
  EXPECT_TRUE(state_json(id)["stageApprovals"].contains("scope"));
}

}  // namespace
}  // namespace quorvel::e2e
