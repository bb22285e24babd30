/*
 * Starts agent sessions against a fake CLI and checks what that process received: arguments,
 * environment, working directory and configuration file. A launch goes through spawn_stage_pty,
 * and the returned session must be inserted into the app's registry before its end arrives as a
 * pty:exit event, so tests register first and wait afterwards. Refused launches are checked by
 * their error text. Two tests call build_claude_args directly and start no process.
 */
#include "agents/spawn_stage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "agents/fake_claude.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/timing.hpp"
#include "support/fixtures.hpp"

namespace quorvel::agents {
namespace {

using platform::shell::headless::HeadlessApp;
using testing::FakeClaude;
using testing::TempDir;

// Waits (bounded) for the fake's record of run `n` (1-based).
std::vector<testing::FakeRun> wait_runs(const FakeClaude& fake, std::size_t n) {
  // The wait's result is dropped: after a timeout the shorter list is returned, so callers check
  // its size before indexing.
  testing::eventually([&] { return fake.runs().size() >= n; });
  return fake.runs();
}

// Waits (bounded) until the session's reader has reported its end.
std::optional<nlohmann::json> wait_exit(HeadlessApp& app, const std::string& session_id) {
  // Stays empty when the wait runs out, which the callers' ASSERT_TRUE reports as a failure.
  std::optional<nlohmann::json> found;
  testing::eventually([&] {
    for (const auto& e : app.events_named("pty:exit"))
      if (e["sessionId"] == session_id) found = e;
    return found.has_value();
  });
  return found;
}

// Fields not named here keep their defaults, so a test's own assignments show which options it
// turns on.
state::StageLaunch basic_launch(const std::string& cwd) {
  return state::StageLaunch{.cwd = cwd,
                     .task_id = "chat-1",
                     .stage = "chat",
                     .prompt = "hello there",
                     .system_prompt = "be brief",
                     .permission_mode = "plan",
                     .max_turns = 200};
}

class SpawnStage : public ::testing::Test {
 protected:
  // Registers the session as its starter would; its end is reported only after that.
  std::string registered(state::PtySession session) {
    // Copied first, because the next line moves the session away and callers still need the id.
    std::string id = session.id;
    EXPECT_TRUE(app->state().pty_manager.lock()->insert(std::move(session)));
    return id;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the app before the working
  // folder and the fake CLI.
  FakeClaude fake;
  TempDir work;
  std::shared_ptr<HeadlessApp> app = HeadlessApp::create();
};

TEST_F(SpawnStage, ArgumentListEnvironmentAndWorkingDirectoryAreExact) {
  state::StageLaunch launch = basic_launch(work.path().string());
  launch.print = state::PrintMode::Print;
  launch.resume_session_id = "resume-id";
  launch.mcp_config = state::McpConfigPayload::for_quorvel_agent(4312, "secret-token");
  launch.disallowed_tools = std::vector<std::string>{"Edit", "Write"};
  launch.dynamic_sections = state::DynamicSections::Exclude;
  launch.model = "opus";
  launch.effort = "high";
  // Keeps the fake running so that its /proc entry and the configuration file can be inspected
  // during the session; release() below lets it finish.
  fake.hold();
  auto session = spawn_stage_pty(app, launch);
  ASSERT_TRUE(session) << session.error();
  auto runs = wait_runs(fake, 1);
  ASSERT_EQ(runs.size(), 1u);
  const auto& run = runs[0];
  // Fatal, because the next line indexes argv. The configuration path is known only at run time,
  // so it is read from index 16, right after --mcp-config.
  ASSERT_EQ(run.argv.size(), 19u);
  const std::string config_path = run.argv[16];
  EXPECT_EQ(run.argv, (std::vector<std::string>{"-p", "--resume", "resume-id", "hello there", "--append-system-prompt",
                                                "be brief", "--permission-mode", "plan", "--max-turns", "200",
                                                "--exclude-dynamic-system-prompt-sections", "--model", "opus",
                                                "--effort", "high", "--mcp-config", config_path, "--disallowedTools",
                                                "Edit,Write"}));
  EXPECT_EQ(run.cwd, std::filesystem::canonical(work.path()).string());
  EXPECT_EQ(run.env_value("CLAUDE_CODE_DISABLE_WORKFLOWS"), "1");
  EXPECT_EQ(run.env_value("ENABLE_TOOL_SEARCH"), "false");  // our MCP tools stay loaded

  // The token never appears on the command line: it sits in a private file named there.
  std::string cmdline = testing::read_file("/proc/" + std::to_string(run.pid) + "/cmdline");
  // The kernel separates arguments with NUL bytes; find goes by the string's length, so it
  // searches past them.
  EXPECT_EQ(cmdline.find("secret-token"), std::string::npos);
  EXPECT_NE(cmdline.find(config_path), std::string::npos);
  EXPECT_EQ(testing::read_file(config_path),
            R"({"mcpServers":{"quorvel":{"type":"sse","url":"http://127.0.0.1:4312/sse?role=agent",)"
            R"("headers":{"Authorization":"Bearer secret-token"}}}})");
  struct stat file_stat{}, dir_stat{};
  ASSERT_EQ(::stat(config_path.c_str(), &file_stat), 0);
  ASSERT_EQ(::stat(std::filesystem::path(config_path).parent_path().c_str(), &dir_stat), 0);
  // st_mode also carries the file type, so the mask keeps only the permission bits.
  EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_stat.st_mode & 0777, 0700u);

  fake.release();
  ASSERT_TRUE(wait_exit(*app, registered(std::move(*session))));
  // Checked without a further wait, so the folder has to be gone by the time the exit event is
  // seen.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(config_path).parent_path()))
      << "the MCP configuration outlived its session";
}

TEST_F(SpawnStage, OptionalArgumentsAreLeftOutWhenAbsentOrEmpty) {
  state::StageLaunch launch = basic_launch("/");
  // Set but empty lists must act like lists never set, or a flag would be passed with no tool
  // names. No MCP configuration is set either, so the path "unused" does not appear.
  launch.disallowed_tools = std::vector<std::string>{};
  launch.tools = std::vector<std::string>{};
  launch.allowed_tools = std::vector<std::string>{};
  EXPECT_EQ(build_claude_args(launch, "unused"),
            (std::vector<std::string>{"hello there", "--append-system-prompt", "be brief", "--permission-mode", "plan",
                                      "--max-turns", "200"}));
}

TEST_F(SpawnStage, ToolListsGoAfterTheOtherArgumentsAndSurviveARetry) {
  state::StageLaunch launch = basic_launch("/");
  launch.permission_mode = "dontAsk";
  launch.disallowed_tools = std::vector<std::string>{"WebFetch"};
  launch.tools = std::vector<std::string>{"Read", "Write"};
  launch.allowed_tools = std::vector<std::string>{"Read", "Edit(.quorvel/project.md)"};
  const std::vector<std::string> expected{"hello there", "--append-system-prompt", "be brief", "--permission-mode",
                                          "dontAsk", "--max-turns", "200", "--disallowedTools", "WebFetch", "--tools",
                                          "Read,Write", "--allowedTools", "Read,Edit(.quorvel/project.md)"};
  EXPECT_EQ(build_claude_args(launch, "unused"), expected);
  // Goes through the retry context and back: a tool list lost on the way would give the second
  // attempt different tool limits.
  EXPECT_EQ(build_claude_args(state::launch_from_retry(state::retry_context_of(launch), 1), "unused"), expected);
}

TEST_F(SpawnStage, RetryContextOnlyWhileAttemptsRemain) {
  state::StageLaunch launch = basic_launch(work.path().string());
  // With a limit of 2, attempts 0 and 1 keep a context for another try and attempt 2, the last,
  // has none.
  launch.max_retries = 2;
  for (std::uint32_t attempt : {0u, 1u, 2u}) {
    launch.retry_count = attempt;
    auto session = spawn_stage_pty(app, launch);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->retry_context.has_value(), attempt < 2) << "attempt " << attempt;
    EXPECT_EQ(session->retry_count, attempt);
    ASSERT_TRUE(wait_exit(*app, registered(std::move(*session))));
  }
}

TEST_F(SpawnStage, MissingCliFailsBeforeAnythingStarts) {
  fake.remove_from_path();
  // PATH shrinks to the fake's own folder, so a real CLI installed elsewhere on the machine cannot
  // be found instead.
  testing::ScopedEnv path("PATH", (fake.dir() / "bin").string());
  auto session = spawn_stage_pty(app, basic_launch(work.path().string()));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), kClaudeNotFound);
  EXPECT_TRUE(fake.runs().empty());
}

TEST_F(SpawnStage, TooOldCliIsRefusedWithTheGateMessage) {
  // One patch level below the required 2.1.98. The reported string enters the message whole,
  // suffix included.
  testing::ScopedEnv version("FAKE_CLAUDE_VERSION", std::string("2.1.97 (Claude Code)"));
  auto session = spawn_stage_pty(app, basic_launch(work.path().string()));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(),
            "Claude Code 2.1.97 (Claude Code) is too old for quorvel, which needs version 2.1.98 or newer. Update "
            "Claude Code by running `claude update` in your terminal, then re-check.");
  EXPECT_TRUE(fake.runs().empty());
}

TEST_F(SpawnStage, PromptTooLargeForOneArgumentIsAClearErrorBeforeExec) {
  // A prompt the size of one built from a large state.json.
  state::StageLaunch launch = basic_launch(work.path().string());
  // 200 * 1024 is the 204800 in the message. Linux takes at most 131072 bytes per argument with
  // its ending NUL, which leaves 131071 for text.
  launch.prompt = std::string(200 * 1024, 'x');
  auto session = spawn_stage_pty(app, launch);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(),
            "Failed to spawn claude process: the prompt is 204800 bytes, more than the 131071 bytes one command-line "
            "argument can hold");
  launch.prompt = std::string(kMaxArgumentBytes - 1, 'x');  // the largest that fits
  auto fits = spawn_stage_pty(app, launch);
  ASSERT_TRUE(fits) << fits.error();
  ASSERT_TRUE(wait_exit(*app, registered(std::move(*fits))));
  auto runs = fake.runs();
  // Only the second launch reached the fake; the refused one left no record.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv.at(0).size(), kMaxArgumentBytes - 1);
}

TEST_F(SpawnStage, PromptHoldingANulByteReachesTheAgentWhole) {
  // A brief or memory entry committed with a NUL byte in it: the agent would get only the text
  // before it, or, refused, no agent would start at all while the entry stands.
  const std::string cut("## Builder's Brief\nExport CSV\0\n## Workflow\nPush the intent check first.", 71);
  // The text above is built with an explicit length, 71 bytes including the NUL, since a plain
  // literal would end there. Here U+FFFD, three bytes in UTF-8, takes the NUL's place and the rest
  // follows unchanged.
  const std::string whole = "## Builder's Brief\nExport CSV\xEF\xBF\xBD\n## Workflow\nPush the intent check first.";
  // The prompt and the system prompt are both command-line arguments, so each takes a turn
  // carrying the text.
  for (const bool system : {false, true}) {
    state::StageLaunch launch = basic_launch(work.path().string());
    (system ? launch.system_prompt : launch.prompt) = cut;
    auto session = spawn_stage_pty(app, launch);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(wait_exit(*app, registered(std::move(*session))));
  }
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 2u);
  // Searches the entire list because the text sits at a different index in each run.
  for (const auto& run : runs) EXPECT_NE(std::ranges::find(run.argv, whole), run.argv.end()) << ::testing::PrintToString(run.argv);
}

}  // namespace
}  // namespace quorvel::agents
