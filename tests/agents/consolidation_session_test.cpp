// Consolidation sessions with the fake agent CLI: what the agent runs with, the start and finish
// events, the trigger's tiers, failed starts recorded for the builder, retries, and the manual run.

#include "agents/consolidation_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "agents/session_fixture.hpp"
#include "memory/consolidation.hpp"
#include "memory/meta.hpp"
#include "project/project_session.hpp"
#include "state/mcp_server_handle.hpp"

namespace quorvel::agents::consolidation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Sessions are started through the fake CLI, then judged from three sides: the events the app
// sent, the arguments the CLI was given, and the failure records in the project's file.
class ConsolidationSession : public quorvel::testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // A short interval makes the end of an agent show up within the tests' waits. The setting
    // isn't part of the fixture, so TearDown has to put the two seconds back.
    set_monitor_interval(std::chrono::milliseconds(20));
  }
  void TearDown() override {
    // The base fixture is torn down first, while the short interval still applies.
    SessionFixture::TearDown();
    set_monitor_interval(std::chrono::seconds(2));
  }

  // The extra fields are taken by value, so adding completedAt doesn't change the caller's object;
  // a completedAt passed in is overwritten.
  void completed_task(const std::string& id, json extra = json::object()) {
    extra["completedAt"] = "2026-01-02T00:00:00Z";
    quorvel::testing::write_fixture_task(tasks(), {.id = id, .status = "completed", .state_extra = extra});
  }
  // Reads the project file afresh on each call, with a missing list read as empty. Dismissed
  // records are included, unlike in get_consolidation_failures.
  std::vector<memory::meta::ConsolidationFailure> failures() {
    return memory::meta::read_project_json(repo()).consolidation_failures.value_or(
        std::vector<memory::meta::ConsolidationFailure>{});
  }
  // Polls until at least count events of this name were sent and returns the count-th, counting
  // from one: count 2 gives sent[1]. On a timeout the result is empty, so callers assert it before
  // use.
  std::optional<json> wait_event(const std::string& name, std::size_t count = 1) {
    std::optional<json> found;
    quorvel::testing::eventually([&] {
      auto sent = app_->events_named(name);
      if (sent.size() >= count) found = sent[count - 1];
      return found.has_value();
    });
    return found;
  }
  // "(session: " is 10 characters long, so the id starts at open + 10, and the length also leaves
  // out the closing parenthesis. For "(session: AB)", open is 0 and the size 13, which gives 2
  // characters from position 10. The text has to contain the marker.
  static std::string session_of(const std::string& started) {
    const auto open = started.find("(session: ");
    return started.substr(open + 10, started.size() - open - 11);
  }
  // Returns the argument after the named one, or nothing when the name is absent or last. A switch
  // without a value would yield the next argument, so such a switch is looked up with std::find
  // instead.
  static std::optional<std::string> flag(const std::vector<std::string>& argv, const std::string& name) {
    auto it = std::find(argv.begin(), argv.end(), name);
    if (it == argv.end() || it + 1 == argv.end()) return std::nullopt;
    return *(it + 1);
  }
};

TEST_F(ConsolidationSession, RunsTheConsolidatorWithMemoryToolsOnlyAndReportsItsEnd) {
  ASSERT_TRUE(state().set_mcp_handle(state::McpServerHandle(kToken, 5555, nullptr)));
  completed_task("task-one");
  fake.hold();
  auto started = spawn_consolidation_session(app_, *start_ticket(state()), "task-one");
  ASSERT_TRUE(started) << started.error();
  const std::string session = session_of(*started);
  EXPECT_EQ(*started, "Consolidation started for task-one (session: " + session + ")");
  EXPECT_EQ(app_->events_named("quorvel:consolidation-started"),
            (std::vector<json>{{{"taskId", "task-one"}, {"sessionId", session}}}));
  {
    // The inner block limits how long the registry stays locked: it has to be released before the
    // test waits for the session to go on.
    auto registry = state().pty_manager.lock();
    ASSERT_TRUE(registry->sessions.contains(session));
    EXPECT_EQ(registry->sessions.at(session).stage, "consolidation");
    EXPECT_EQ(registry->sessions.at(session).task_id, "task-one");
    EXPECT_FALSE(registry->sessions.at(session).retry_context) << "never retried";
  }

  auto seen = runs(1);
  ASSERT_EQ(seen.size(), 1u);
  const auto& argv = seen[0].argv;
  EXPECT_EQ(argv[0], "-p");
  EXPECT_TRUE(argv[1].starts_with("## Consolidation Target: task-one\n\n## Task Body\n")) << argv[1];
  EXPECT_TRUE(flag(argv, "--append-system-prompt")->starts_with("## Agent Instructions\n---\n"));
  EXPECT_EQ(flag(argv, "--permission-mode"), "bypassPermissions");
  EXPECT_EQ(flag(argv, "--max-turns"), "50");
  EXPECT_EQ(flag(argv, "--model"), "sonnet");
  EXPECT_EQ(flag(argv, "--effort"), "medium");
  EXPECT_TRUE(flag(argv, "--mcp-config"));
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--exclude-dynamic-system-prompt-sections"), argv.end());
  const std::string refused = *flag(argv, "--disallowedTools");
  for (const char* tool : {"Bash", "WebFetch", "WebSearch", "Write", "Edit"})
    EXPECT_NE(("," + refused + ",").find(std::string(",") + tool + ","), std::string::npos) << tool;
  EXPECT_EQ(fs::canonical(seen[0].cwd), fs::canonical(repo()));
  for (const auto& a : argv) EXPECT_EQ(a.find(kToken), std::string::npos);

  // The held agent can't have ended yet, so an event here would mean the finish was announced too
  // early.
  EXPECT_TRUE(app_->events_named("quorvel:consolidation-finished").empty()) << "still running";
  fake.release();
  auto finished = wait_event("quorvel:consolidation-finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, (json{{"sessionId", session}, {"taskId", "task-one"}}));
}

TEST_F(ConsolidationSession, WithoutTheMcpServerTheAgentStartsWithoutItsTools) {
  completed_task("task-one");
  ASSERT_TRUE(spawn_consolidation_session(app_, *start_ticket(state()), "task-one"));
  auto seen = runs(1);
  ASSERT_EQ(seen.size(), 1u);
  // No handle was set in this test, so the flag is left out altogether and the start still
  // succeeds.
  EXPECT_FALSE(flag(seen[0].argv, "--mcp-config"));
}

TEST_F(ConsolidationSession, TheTriggerStartsEveryThirdStandardCompletionOnItsOwnThread) {
  for (const char* id : {"task-a", "task-b", "task-c"}) completed_task(id);
  trigger_consolidation_if_needed(app_, *start_ticket(state()), "task-a", "standard");
  // A task without a tier counts like a standard one: the counter goes to 1 with task-a and to 2
  // here.
  trigger_consolidation_if_needed(app_, *start_ticket(state()), "task-b", std::nullopt);
  EXPECT_EQ(memory::meta::read_project_json(repo()).tasks_since_consolidation, 2u);
  EXPECT_TRUE(app_->events_named("quorvel:consolidation-started").empty());
  trigger_consolidation_if_needed(app_, *start_ticket(state()), "task-c", "standard");
  // The third completion resets the counter before the call returns, while the start itself comes
  // later from another thread and has to be waited for.
  EXPECT_EQ(memory::meta::read_project_json(repo()).tasks_since_consolidation, 0u);
  auto started = wait_event("quorvel:consolidation-started");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["taskId"], "task-c");
  // Waiting for the end as well makes sure that a failure after the start would be on record
  // before the next check.
  ASSERT_TRUE(wait_event("quorvel:consolidation-finished"));
  EXPECT_TRUE(failures().empty());
}

TEST_F(ConsolidationSession, AFailedTriggeredStartIsRecordedAndAnnouncedWithTheSameText) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"registry full", [&] { state().pty_manager.lock()->max_sessions = 0; },
       "Concurrency limit reached: 0/0 PTY sessions active"},
      {"no agent CLI", [&] { fake.remove_from_path(); }, kClaudeNotFound},
  };
  std::size_t n = 0;
  // The cases share one fixture and their changes add up: max_sessions is still 0 when the CLI is
  // removed. The second case nevertheless reports the missing CLI, so that check comes before the
  // one for a free place.
  for (const Case& c : cases) {
    c.arrange();
    completed_task("task-" + std::to_string(n));
    // A "full" task is due at once, without counting to three, so each case needs a single
    // completion.
    trigger_consolidation_if_needed(app_, *start_ticket(state()), "task-" + std::to_string(n), "full");
    ++n;
    // n was raised just before, so this waits for the n-th failure in all, while the task's name
    // uses n - 1: the second case waits for event 2 about task-1.
    auto failed = wait_event("memory:consolidation-failed", n);
    ASSERT_TRUE(failed) << c.what;
    EXPECT_EQ(*failed, (json{{"taskId", "task-" + std::to_string(n - 1)}, {"error", c.error}})) << c.what;
    auto recorded = failures();
    ASSERT_EQ(recorded.size(), n) << c.what;
    EXPECT_EQ(recorded.back().error, c.error);
    EXPECT_FALSE(recorded.back().retried);
    EXPECT_FALSE(recorded.back().dismissed);
  }
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty()) << "a refused session is not left running";
  EXPECT_TRUE(app_->events_named("quorvel:consolidation-started").empty());
}

TEST_F(ConsolidationSession, OneDueInTheProjectLeftAcrossASwitchStartsNoAgentAndIsRecordedThere) {
  // A completion starts the consolidation it made due on a thread of its own, and the builder may
  // switch projects before it comes to start the agent: the consolidator of the project left must
  // not then run, its memory tools answered by the project switched to. Its failed start is
  // recorded in the project it was due in.
  const auto other = root_.path() / "other";
  fs::create_directories(other);
  completed_task("task-s");
  // The ticket ties the start to the project open at this moment. It has to be taken before the
  // switch; one taken afterwards would belong to the other project.
  const auto due_in = start_ticket(state());
  ASSERT_TRUE(due_in) << due_in.error();
  ASSERT_TRUE(project::switch_project(other.string(), app_, state()));
  trigger_consolidation_if_needed(app_, *due_in, "task-s", "full");

  auto failed = wait_event("memory:consolidation-failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (json{{"taskId", "task-s"}, {"error", "Session start was stopped by a project switch"}}));
  // failures() reads the fixture's own repository, the project that was left, and not the one
  // switched to.
  EXPECT_EQ(failures().size(), 1u);
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_TRUE(app_->events_named("quorvel:consolidation-started").empty());
}

TEST_F(ConsolidationSession, ARetryThatFailsAddsARecordAndOneThatStartsDismissesIt) {
  completed_task("task-r");
  ASSERT_TRUE(memory::consolidation::persist_failure(repo(), "task-r", "earlier"));
  const std::string first = failures()[0].id;

  // No free place makes the retry fail; the value is raised again below so that the same record
  // can be retried.
  state().pty_manager.lock()->max_sessions = 0;
  auto again = retry_consolidation_failure(app_, first);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Concurrency limit reached: 0/0 PTY sessions active");
  auto listed = memory::consolidation::get_consolidation_failures(repo());
  // The failed retry marks the old record as retried but leaves it listed, and adds a second
  // record with the new error.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].retried);
  EXPECT_EQ(listed[1].error, again.error());
  EXPECT_NE(listed[1].id, first);
  EXPECT_TRUE(app_->events_named("memory:consolidation-failed").empty()) << "a retry reports to its caller only";

  state().pty_manager.lock()->max_sessions = 50;
  // A record already marked as retried can be tried again by the same id.
  auto started = retry_consolidation_failure(app_, first);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->starts_with("Consolidation started for task-r (session: "));
  listed = memory::consolidation::get_consolidation_failures(repo());
  // What remains is the record added by the failed retry; only the original was dismissed.
  ASSERT_EQ(listed.size(), 1u) << "the retried record leaves the list";
  EXPECT_TRUE(failures()[0].retried && failures()[0].dismissed) << "and stays in the file";

  EXPECT_EQ(retry_consolidation_failure(app_, "01UNKNOWN").error(), "Consolidation failure not found: 01UNKNOWN");
}

TEST_F(ConsolidationSession, ARunByHandTakesTheFirstWaitingTaskOrTheNamedOne) {
  completed_task("task-done", {{"consolidatedAt", "2026-01-03T00:00:00Z"}});
  // A null consolidatedAt marks the task as waiting, while a time marks it as done, so the unnamed
  // run passes over task-done.
  completed_task("task-wait", {{"consolidatedAt", nullptr}});
  auto started = run_consolidation(app_, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->starts_with("Consolidation started for task-wait (session: ")) << *started;

  // Naming a task skips the search for a waiting one, so a task that was already consolidated is
  // accepted.
  auto named = run_consolidation(app_, std::string("task-done"));
  ASSERT_TRUE(named) << named.error();
  EXPECT_TRUE(named->starts_with("Consolidation started for task-done (session: ")) << "consolidated again";

  state().pty_manager.lock()->max_sessions = 0;
  // The same full registry leaves a record when the trigger starts the session, but here the
  // caller gets the error and nothing is written.
  EXPECT_FALSE(run_consolidation(app_, std::string("task-done")));
  EXPECT_TRUE(failures().empty()) << "a failed manual start is only returned";
}

}  // namespace
}  // namespace quorvel::agents::consolidation
