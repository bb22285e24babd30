// Stage agents started through the launcher with the fake agent CLI: what each stage's agent is
// given (prompt, system prompt, permissions, model, MCP configuration, working directory), how a
// start is recorded, reuse of a running session, and the stop of other stages' agents.

#include "workflow/launcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agents/session_fixture.hpp"
#include "project/project_session.hpp"
#include "support/scoped_env.hpp"
#include "agents/stage_prompt.hpp"
#include "config/agent_prompts.hpp"
#include "state/mcp_server_handle.hpp"
#include "tasks/state_json.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git.hpp"

namespace quorvel::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::read_file;

// Handed to the MCP handle in SetUp and expected back in the agent's Authorization header. The
// first test also searches every argument of each agent for it.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Gives the argument that follows the first occurrence of the flag, or nullopt when the flag is
// absent or stands last. Because the result is an optional, a test can expect a flag to be missing
// by comparing with nullopt. The bound is written as i + 1 so that an empty argv does not wrap
// around below zero.
std::optional<std::string> arg_after(const std::vector<std::string>& argv, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == flag) return argv[i + 1];
  return std::nullopt;
}

class Launcher : public quorvel::testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The port and token set here come back in the MCP configuration that the first test expects:
    // 4321 in the url, kToken in the Bearer header. The base SetUp runs first, and a failure here
    // keeps the test body from running.
    ASSERT_TRUE(state().set_mcp_handle(state::McpServerHandle(kToken, 4321, nullptr)));
  }

  // Writes a task whose front matter says `branch_strategy: current`; the first test checks that
  // such an agent runs in the repository itself. Tests that need a worktree call
  // write_fixture_task directly and leave that line out.
  fs::path task(const std::string& id, const std::string& stage, json extra = json::object()) {
    return quorvel::testing::write_fixture_task(
        tasks(), {.id = id, .stage = stage, .state_extra = std::move(extra),
                  .frontmatter_extra = "  branch_strategy: current\n"});
  }
  // Calls the core function directly, without going through the command that the worktree test
  // uses. A mode left out is passed on as unset, not replaced by "start" here, so the tests also
  // cover how the launcher reads an unset mode.
  Result<agents::StartStageResponse> start(const std::string& id, const std::string& stage,
                                          std::optional<std::string> mode = std::nullopt) {
    return start_stage_agent_core(app_, StartStageRequest{id, stage, std::move(mode), std::nullopt});
  }
  // Looks the session up while holding the registry's lock. An id that is not in the registry
  // counts as not running, so false covers both a session that ended and one already removed.
  bool running(const std::string& session_id) {
    auto registry = state().pty_manager.lock();
    auto found = registry->sessions.find(session_id);
    return found != registry->sessions.end() && found->second.status == state::PtySessionStatus::Running;
  }
  // The body is appended below the `quorvel:` key, so its lines must be indented by at least two
  // spaces to belong to it.
  void write_config(const std::string& body) {
    quorvel::testing::write_file(quorvel() / "config.yaml", "quorvel:\n  version: '1.0'\n  theme: system\n" + body);
  }
};

TEST_F(Launcher, EachStageStartsItsAgentWithItsPromptsPermissionsAndModel) {
  // The permission modes and tool lists in the table below are those of a project with all three
  // permission tiers switched off.
  write_config("  permissions:\n    tier1_read_inspections: false\n    tier2_scoped_filesystem: false\n"
               "    tier3_workflow_writes: false\n");
  // A model or effort of nullopt means that the flag must not be on the command line at all.
  // first_disallowed is the text with which the comma-separated list of disallowed tools must
  // begin.
  struct Case {
    const char* stage;
    const char* agent;
    const char* permission;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    const char* first_disallowed;
  };
  // Only implementation bypasses permissions, and only review and release name a model and an
  // effort. Scope has to stay first, because the check of the first announcement after the loop
  // expects that stage.
  const std::vector<Case> cases{
      {"scope", "product-manager", "acceptEdits", std::nullopt, std::nullopt, "Edit"},
      {"design", "designer", "acceptEdits", std::nullopt, std::nullopt, "Edit"},
      {"architecture", "architect", "acceptEdits", std::nullopt, std::nullopt, "Edit"},
      {"implementation", "implementer", "bypassPermissions", std::nullopt, std::nullopt,
       "mcp__quorvel__quorvel_list_tasks"},
      {"review", "reviewer", "acceptEdits", "sonnet", "high", "Edit"},
      {"release", "release-manager", "acceptEdits", "sonnet", "high", "mcp__quorvel__quorvel_list_tasks"},
  };
  // The agents must stay alive: running() is checked after each start, and an agent's exit would
  // add an event behind the start that the loop reads with events.back().
  fake.hold();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.stage);
    // Each stage gets a task of its own. Starting a stage stops the agents of other stages of the
    // same task, so one shared task would lose its earlier agents.
    const std::string id = std::string("task-") + c.stage;
    const fs::path dir = task(id, c.stage);
    // Assembled before the start, while the task's record is still as written by the fixture; the
    // start itself changes the stage's status and adds an event.
    auto expected = agents::assemble_stage_context(repo(), id, c.stage, "start");
    ASSERT_TRUE(expected) << expected.error();

    auto started = start(id, c.stage);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->task_id, id);
    EXPECT_TRUE(running(started->session_id));

    // The runs add up over the loop, so the agent of case i is the last of i + 1 runs: for review,
    // i is 4, five runs are expected and run[4] is the reviewer's.
    const auto run = runs(i + 1);
    ASSERT_EQ(run.size(), i + 1);
    const auto& argv = run[i].argv;
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], expected->kickoff_prompt);
    EXPECT_EQ(arg_after(argv, "--append-system-prompt"),
              "## Agent Instructions\n" + std::string(*config::get_embedded_agent_prompt(c.agent)));
    EXPECT_EQ(arg_after(argv, "--permission-mode"), c.permission);
    EXPECT_EQ(arg_after(argv, "--max-turns"), "200");
    // Optionals are compared on both sides. For scope this passes only if --model is absent, for
    // review only if it is followed by "sonnet".
    EXPECT_EQ(arg_after(argv, "--model"), c.model);
    EXPECT_EQ(arg_after(argv, "--effort"), c.effort);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--exclude-dynamic-system-prompt-sections"), argv.end());
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--resume"), argv.end());
    // A missing flag turns into an empty string, which fails both checks below instead of
    // dereferencing an empty optional.
    const auto tools = arg_after(argv, "--disallowedTools").value_or("");
    EXPECT_TRUE(tools.starts_with(c.first_disallowed)) << tools;
    EXPECT_TRUE(tools.ends_with(",mcp__quorvel__quorvel_read_agent_log")) << tools;
    // Both paths are resolved first, since the temporary directory may be reached through a
    // symbolic link and the two spellings would then differ.
    EXPECT_EQ(fs::canonical(run[i].cwd), fs::canonical(repo()));
    EXPECT_EQ(run[i].env_value("CLAUDE_CODE_DISABLE_WORKFLOWS"), "1");
    // The MCP configuration reaches the agent as a private file; the token is on no command line.
    const auto config_path = arg_after(argv, "--mcp-config");
    ASSERT_TRUE(config_path);
    // Both sides are parsed, so that spacing and the order of keys in the file do not matter,
    // while a missing or additional key still fails.
    EXPECT_EQ(json::parse(read_file(*config_path)),
              json::parse(R"({"mcpServers":{"quorvel":{"type":"sse","url":"http://127.0.0.1:4321/sse?role=agent",)"
                          R"("headers":{"Authorization":"Bearer )" + std::string(kToken) + R"("}}}})"));
    for (const auto& a : argv) EXPECT_EQ(a.find(kToken), std::string::npos);

    // Recorded: the stage is in progress and the start is in the event log.
    auto saved = tasks::read_state_json(dir);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved->stages)[c.stage].status, tasks::StageStatus::InProgress);
    const json& event = saved->events.back();
    EXPECT_EQ(event["type"], "stage_agent_started");
    EXPECT_EQ(event["session_id"], started->session_id);
    EXPECT_EQ(event["stage"], c.stage);
    EXPECT_EQ(event["mode"], "start");
    EXPECT_EQ(event.contains("model"), c.model.has_value());
    if (c.model) {
      EXPECT_EQ(event["model"], *c.model);
    }
    // The event and the record must carry the same time, so one start leaves one timestamp in both
    // places.
    EXPECT_EQ(event["timestamp"], saved->updated_at);
  }
  const auto announced = app_->events_named("quorvel:stage-started");
  ASSERT_EQ(announced.size(), cases.size());
  // The session id is copied from the announcement itself, so its value is not tested here.
  // Comparing the whole dump fixes the set of keys: an additional one would fail.
  EXPECT_EQ(announced[0].dump(),
            json({{"sessionId", announced[0]["sessionId"]}, {"stage", "scope"}, {"taskId", "task-scope"}}).dump());
}

TEST_F(Launcher, ARunningSessionOfTheSameStageAndModeIsReused) {
  task("task-u", "implementation");
  fake.hold();
  auto first = start("task-u", "implementation");
  ASSERT_TRUE(first) << first.error();
  // The first start left the mode unset and this one names "start". Getting the same session back
  // shows that the two count as the same mode.
  auto again = start("task-u", "implementation", "start");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->session_id, first->session_id);
  // A reused session is not announced again, so the count stays at one after two successful calls.
  EXPECT_EQ(app_->events_named("quorvel:stage-started").size(), 1u);

  // Another mode starts beside it; neither is stopped.
  auto other = start("task-u", "implementation", "autonomous");
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(other->session_id, first->session_id);
  EXPECT_TRUE(running(first->session_id));
  EXPECT_TRUE(running(other->session_id));
  EXPECT_EQ(runs(2).size(), 2u);
  EXPECT_EQ(arg_after(runs(2)[1].argv, "--permission-mode"), "bypassPermissions");
}

TEST_F(Launcher, StartingAStageStopsTheTasksAgentsOfOtherStages) {
  const fs::path dir = task("task-x", "implementation");
  fake.hold();
  auto implementer = start("task-x", "implementation");
  ASSERT_TRUE(implementer) << implementer.error();
  auto record = tasks::read_state_json(dir);
  // The record is moved to review by hand and written back, so that the second start asks for the
  // stage the task is on.
  record->stage = "review";
  ASSERT_TRUE(tasks::write_state_json(dir, *record));
  auto reviewer = start("task-x", "review");
  ASSERT_TRUE(reviewer) << reviewer.error();
  // Checked right after the start returns, without waiting: the other stage's agent must have been
  // stopped by then.
  EXPECT_FALSE(running(implementer->session_id));
  EXPECT_TRUE(running(reviewer->session_id));
}

TEST_F(Launcher, ModesAndTaskModelsChooseThePermissionAndModel) {
  write_config("  permissions:\n    tier1_read_inspections: false\n    tier2_scoped_filesystem: false\n"
               "    tier3_workflow_writes: false\n");
  // The key `scope_full` applies to scope in autonomous mode only: the first run gets "opus",
  // while the second, in mode "start", gets no --model.
  const fs::path dir = task("task-m", "scope", {{"stageModels", {{"scope_full", "opus"}, {"review", "gpt"}}}});
  ASSERT_TRUE(start("task-m", "scope", "autonomous"));
  // The fake agent is not held in this test, so it ends by itself. Waiting for the registry to
  // empty keeps the two runs apart and in a known order, with run[0] the autonomous one.
  ASSERT_TRUE(wait_registry_empty());
  ASSERT_TRUE(start("task-m", "scope", "start"));
  const auto run = runs(2);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(arg_after(run[0].argv, "--permission-mode"), "bypassPermissions");
  EXPECT_EQ(arg_after(run[0].argv, "--model"), "opus");
  EXPECT_EQ(arg_after(run[1].argv, "--permission-mode"), "acceptEdits");
  EXPECT_EQ(arg_after(run[1].argv, "--model"), std::nullopt);
  auto saved = tasks::read_state_json(dir);
  ASSERT_TRUE(saved);
  // The starts are picked out by type because the agents also exit during this test, and
  // events.back() need not be a start.
  std::vector<json> starts;
  for (const auto& e : saved->events)
    if (e.value("type", "") == "stage_agent_started") starts.push_back(e);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["model"], "opus");
  EXPECT_EQ(starts[0]["mode"], "autonomous");
  EXPECT_FALSE(starts[1].contains("model"));
  EXPECT_EQ(starts[1]["mode"], "start");

  ASSERT_TRUE(wait_registry_empty());
  const fs::path review = task("task-v", "review", {{"stageModels", {{"review", "gpt"}}}});
  ASSERT_TRUE(start("task-v", "review"));
  // This is the third run of the fake agent in the test, hence index 2. The model "sonnet" is the
  // one the first test finds for review without any task model.
  EXPECT_EQ(arg_after(runs(3)[2].argv, "--model"), "sonnet") << "an unknown task model keeps the prompt's model";
}

TEST_F(Launcher, ASettledStageKeepsItsStatusButTheStartIsRecorded) {
  // The stage is already approved and has a start time. In the first test a start moves the stage
  // to in progress; here both values must survive it.
  const fs::path dir = task("task-p", "design",
                            {{"stages", {{"design", {{"status", "approved"}, {"startedAt", "2025-01-02T00:00:00Z"}}}}}});
  fake.hold();  // the agent's exit would be recorded after the start
  ASSERT_TRUE(start("task-p", "design"));
  auto saved = tasks::read_state_json(dir);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved->stages)["design"].status, tasks::StageStatus::Approved);
  EXPECT_EQ((*saved->stages)["design"].started_at, "2025-01-02T00:00:00Z");
  EXPECT_EQ(saved->events.back()["type"], "stage_agent_started");
}

TEST_F(Launcher, FailuresOfTheAgentCliAreThoseOfTheStart) {
  task("task-f", "design");
  // Taken away before the start, so the launcher cannot find the agent CLI. The error must come
  // back from the start itself, with nothing announced and no event written to the task.
  fake.remove_from_path();
  auto started = start("task-f", "design");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), agents::kClaudeNotFound);
  EXPECT_TRUE(app_->events_named("quorvel:stage-started").empty());
  EXPECT_EQ(tasks::read_state_json(tasks() / "task-f")->events.size(), 0u);
}

// A new task in a real repository: the scope agent starts in the task's own worktree.
TEST_F(Launcher, ScopeAgentOfANewTaskStartsInItsWorktree) {
  // Creation and start both go through the commands, so the task has the record and front matter
  // that create_task writes, not those of a fixture.
  auto created = call("create_task", {{"title", "Export tide tables"}});
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  fake.hold();
  auto answer = call("start_stage_agent", {{"taskId", id}, {"stage", "scope"}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string session_id = (*answer)["sessionId"];
  EXPECT_EQ(answer->dump(), json({{"sessionId", session_id}, {"taskId", id}}).dump());

  const fs::path worktree = repo() / ".quorvel-worktrees" / id;
  EXPECT_TRUE(fs::is_directory(worktree));
  EXPECT_TRUE(fs::is_symlink(worktree / ".quorvel"));
  EXPECT_TRUE(running(session_id));
  {
    // The braces around this block end the lock on the registry before the test goes on to ask for
    // the agent's run.
    auto registry = state().pty_manager.lock();
    const auto& session = registry->sessions.at(session_id);
    EXPECT_EQ(session.task_id, id);
    EXPECT_EQ(session.stage, "scope");
    EXPECT_EQ(session.mode, "start");
  }
  const auto run = runs(1);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(fs::canonical(run[0].cwd), fs::canonical(worktree));

  auto saved = tasks::read_state_json(tasks() / id);
  ASSERT_TRUE(saved);
  std::vector<std::string> types;
  for (const auto& e : saved->events) types.push_back(e.value("type", ""));
  // The list is compared whole: the worktree comes before the start, and no other event is
  // recorded, not even for the creation of the task.
  EXPECT_EQ(types, (std::vector<std::string>{"worktree_created", "stage_agent_started"}));
  EXPECT_EQ(saved->events.back()["session_id"], session_id);
  const auto announced = app_->events_named("quorvel:stage-started");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["sessionId"], session_id);
}

// A review start refused by the merge gate: the task goes back to implementation and its
// implementer starts in the task's worktree instead.
TEST_F(Launcher, AReviewStartAfterAConflictingBaseChangeLoopsBackAndStartsTheImplementer) {
  // An ASSERT inside a lambda returns from the lambda only. A failed git command marks the test as
  // failed, but the lines after the call still run.
  auto git = [&](const fs::path& dir, std::vector<std::string> args) {
    auto out = worktree::git(dir, std::move(args));
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error());
  };
  // Writes the same file in whichever checkout is given, with the text as the commit message. That
  // lets the two branches be made to disagree.
  auto commit = [&](const fs::path& dir, const std::string& text) {
    quorvel::testing::write_file(dir / "a.txt", text);
    git(dir, {"add", "--", "a.txt"});
    git(dir, {"commit", "-q", "-m", text});
  };
  quorvel::testing::write_file(quorvel() / ".gitignore", ".sync.lock\n");
  // Committed before the worktree is made, so both branches start from the same a.txt.
  commit(repo(), "a\n");
  const fs::path dir = quorvel::testing::write_fixture_task(tasks(), {.id = "task-r", .stage = "review"});
  auto info = worktree::create_worktree(repo(), "task-r", "main");
  ASSERT_TRUE(info) << info.error();
  auto record = tasks::read_state_json(dir);
  // create_worktree was called directly, so the test itself writes the path and the base branch
  // into the task's record, where the start can find them.
  record->worktree_path = info->path.string();
  record->worktree_base_branch = "main";
  ASSERT_TRUE(tasks::write_state_json(dir, *record));
  // The single line "a" becomes "feature" in the worktree and, in the next step, "base" in the
  // repository. Git cannot merge two different changes of one line, which gives the conflict the
  // gate has to meet.
  commit(info->path, "feature\n");
  commit(repo(), "base\n");
  fake.hold();

  auto started = start("task-r", "review");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "ERR_SYNC_CONFLICT: feature branch cannot auto-merge with main — launch refused, task routed back to "
            "implementer.");
  EXPECT_EQ(tasks::read_state_json(dir)->stage, "implementation");
  EXPECT_EQ(app_->events_named("quorvel:looped-back").size(), 1u);
  // The refused call still leaves exactly one agent running. Its working directory and its
  // permission mode show that it is the implementer; a reviewer would have "acceptEdits".
  const auto run = runs(1);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(fs::canonical(run[0].cwd), fs::canonical(info->path));
  EXPECT_EQ(arg_after(run[0].argv, "--permission-mode"), "bypassPermissions") << "the implementer's profile";
  const auto announced = app_->events_named("quorvel:stage-started");
  // Only the implementer's start is announced; the refused review start leaves no announcement.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["stage"], "implementation");
}

TEST_F(Launcher, AStageStartThatPreparedTheProjectLeftAcrossASwitchStartsNoAgent) {
  // Preparing the task (its worktree, through git) can take long enough for the builder to switch
  // projects meanwhile: the whole switch stops every session and opens the next project before the
  // start comes to reserve its slot. The agent prepared for the project left must not then run,
  // its tools answered by the project switched to. git holds the start's first call until "go".
  quorvel::testing::GitGate gate(root_.path() / "gate");
  const auto other = root_.path() / "other";
  fs::create_directories(other);
  // Written without `branch_strategy: current`, so that the start has a worktree to prepare and
  // calls git, where the gate can hold it.
  quorvel::testing::write_fixture_task(tasks(), {.id = "task-p", .stage = "implementation"});
  fake.hold();
  // Both results begin as failures reading "not run", so a step that was skipped shows up as such
  // in the message.
  Result<agents::StartStageResponse> answer = fail(std::string("not run"));
  Result<scanner::RepoInfo> switched = fail(std::string("not run"));
  // The first function is the start that git holds, the second the project switch made in the
  // meantime. The result is asserted next, since the test means nothing unless the start really
  // was held.
  const bool preparing = gate.hold_while([&] { answer = start("task-p", "implementation"); },
                                         [&] { switched = project::switch_project(other.string(), app_, state()); });
  ASSERT_TRUE(preparing);
  ASSERT_TRUE(switched) << switched.error();

  // The message is built only when the assertion fails, that is when the answer does hold a
  // session, so reading session_id there is valid.
  ASSERT_FALSE(answer) << "started " << answer->session_id;
  EXPECT_EQ(answer.error(), "Session start was stopped by a project switch");
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
  EXPECT_TRUE(fake.runs().empty());
}

TEST_F(Launcher, AStageStartStoppedByASwitchRecordsItsEndInTheProjectItWasPreparedFor) {
  // The builder switches to a clone of the repository (holding the same task) while the start
  // asks the agent CLI its version: the switch stops the start, and the end of the agent stopped
  // belongs to the project it was prepared for, never to the clone's task of the same id.
  const auto gate = root_.path() / "gate";
  fs::create_directories(gate / "bin");
  const std::string q_gate = quorvel::testing::quote(gate);
  quorvel::testing::write_file(gate / "bin" / "claude",
                               "#!/bin/sh\nif [ \"$1\" = --version ]; then touch " + q_gate + "/asked; while [ ! -e " +
                                   q_gate + "/go ]; do sleep 0.02; done; fi\nexec " +
                                   quorvel::testing::quote(fake.dir() / "bin" / "claude") + " \"$@\"\n");
  fs::permissions(gate / "bin" / "claude", fs::perms::owner_all);
  quorvel::testing::ScopedEnv path("PATH", (gate / "bin").string() + ":" + std::getenv("PATH"));
  const auto clone = root_.path() / "clone";
  // The clone holds a task with the same id and stage, so an end recorded by id in the wrong
  // project would land in an existing file and be noticed.
  quorvel::testing::init_git_repo(clone);
  task("task-q", "design");
  quorvel::testing::write_fixture_task(clone / ".quorvel" / "tasks", {.id = "task-q", .stage = "design"});
  const fs::path clone_record = clone / ".quorvel" / "tasks" / "task-q" / "state.json";
  fake.hold();

  Result<agents::StartStageResponse> answer = fail(std::string("not run"));
  // The start blocks on the version question, so it needs its own thread while the test switches
  // projects. Its answer is read only after the join.
  std::thread starting([&] { answer = start("task-q", "design"); });
  const bool asked = quorvel::testing::eventually([&] { return fs::exists(gate / "asked"); });
  auto switched = asked ? project::switch_project(clone.string(), app_, state()) : fail(std::string("not run"));
  // Read after the switch and before `go`, so whatever the switch itself writes to the clone is
  // already included and a later difference comes from the stopped start.
  const std::string before = read_file(clone_record);
  // Written even if the question was never asked. The assertions wait until after the join,
  // because returning from the test with the thread still joinable would terminate the whole
  // program.
  quorvel::testing::write_file(gate / "go", "");
  starting.join();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(switched) << switched.error();
  ASSERT_FALSE(answer);

  // The end is recorded after it is announced.
  auto ended_in_own = [&] {
    const json record = json::parse(read_file(tasks() / "task-q" / "state.json"));
    for (const auto& e : record["events"])
      if (e["type"] == "agent_exited") return true;
    return false;
  };
  EXPECT_TRUE(quorvel::testing::eventually(ended_in_own, std::chrono::seconds(5)));
  // Compared only after waiting for the end to appear in the task's own project, so a write to the
  // clone made by then is caught.
  EXPECT_EQ(read_file(clone_record), before);
  fake.release();
}

}  // namespace
}  // namespace quorvel::workflow
