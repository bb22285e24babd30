/*
 * Drives the tool dispatcher through hand-made routes whose handlers record what they see and can
 * be held in place, so counting, per-task locking, queueing and abandonment are checked at known
 * moments. A call goes in through start(), its handler reports to a global probe, and the outcome
 * comes back as a future. The fixture points that global at its own member and clears it in
 * TearDown, so calls have to be finished by the end of their test. A derived fixture adds a second
 * probe for calls that wait for the page's answer. The table test uses no fixture and compares the
 * real routes with the catalogue.
 */
#include "mcp/tools/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <set>

#include "mcp/catalogue/catalogue.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/task_gate.hpp"
#include "mcp/tools/wait.hpp"
#include "support/fixtures.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/task_lock.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // only a bound on a wait that is expected to end

// What the test handlers saw, and which of them are told to wait until the test lets them go.
struct Probe {
  // Guards the fields below, since handlers run on other threads than the test. Tests read the
  // maps without it only after the handler concerned is known to be held or has answered.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> started;
  // A label has to be put here before its call starts; otherwise the handler may pass its wait
  // before the test looks.
  std::set<std::string> held;
  // Indexing a label that never ran also gives nullopt, so tests that expect no lock check the
  // call's answer first.
  std::map<std::string, std::optional<std::string>> locked_task;
  std::map<std::string, std::uint32_t> count_seen;

  void hold(const std::string& label) {
    std::lock_guard lk(mu);
    held.insert(label);
  }
  void let_go(const std::string& label) {
    std::lock_guard lk(mu);
    held.erase(label);
    cv.notify_all();
  }
  // True means the handler is already running with whatever count and lock the dispatcher gave it,
  // because it records its start before it waits. False means kBound passed without a start.
  bool wait_started(const std::string& label) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, kBound, [&] { return std::count(started.begin(), started.end(), label) > 0; });
  }
  bool has_started(const std::string& label) {
    std::lock_guard lk(mu);
    return std::count(started.begin(), started.end(), label) > 0;
  }
};

// The routes hold plain function pointers, which cannot capture anything, so handlers reach the
// current test's probe through this global.
Probe* g_probe = nullptr;

// Records first and waits afterwards, so a test can inspect a call that is still running. The wait
// releases the mutex, which lets other handlers report meanwhile, and it has no time limit, so
// every hold() needs its let_go().
ToolOutcome probe_handler(ToolCall& call) {
  std::string label = call.args().value("label", "");
  std::unique_lock lk(g_probe->mu);
  g_probe->started.push_back(label);
  g_probe->locked_task[label] = call.locked_task();
  g_probe->count_seen[label] = call.state().state_writes_in_flight->load();
  g_probe->cv.notify_all();
  g_probe->cv.wait(lk, [&] { return !g_probe->held.count(label); });
  return text_content("ok:" + label);
}

ToolOutcome throwing_handler(ToolCall&) { throw std::runtime_error("boom"); }

// These routes are not in the real table; tests pass their addresses straight to dispatch_route.
// Being at namespace scope, they outlive any call that keeps the pointer.
constexpr ToolRoute kLocked{"t_locked", Counted::Yes, TaskLocked::Yes, blocking(&probe_handler)};
constexpr ToolRoute kPlain{"t_plain", Counted::No, TaskLocked::No, blocking(&probe_handler)};
constexpr ToolRoute kThrows{"t_throws", Counted::Yes, TaskLocked::Yes, blocking(&throwing_handler)};

class Dispatcher : public ::testing::Test {
 protected:
  // The tasks the calls name exist: only an existing task's calls take its lock.
  void SetUp() override {
    g_probe = &probe;
    // "42" exists as a task so that the test sending the number 42 differs from a locked call only
    // in the JSON type.
    for (const char* id : {"task-a", "task-b", "42"})
      std::filesystem::create_directories(project.path() / ".quorvel" / "tasks" / id);
    ASSERT_TRUE(app->state().set_repo_path(project.path()));
  }
  void TearDown() override { g_probe = nullptr; }

  // The reply callback shares ownership of the promise, so the promise lives on after this
  // function returns. A promise takes one value: a second reply to the same call would throw
  // std::future_error.
  std::future<ToolOutcome> start(const ToolRoute& route, json args, std::shared_ptr<CallCancel> cancel = nullptr) {
    auto promise = std::make_shared<std::promise<ToolOutcome>>();
    auto future = promise->get_future();
    dispatch_route(&route, app, std::string(route.name), std::move(args), CallOptions{false, std::move(cancel)},
                   [promise](ToolOutcome o) { promise->set_value(std::move(o)); });
    return future;
  }

  // Folds the three possible results into one string, so that a hang shows up as a mismatch with
  // "<no answer>" after ten seconds. get() empties the future, so use this once per call.
  static std::string text_of(std::future<ToolOutcome>& f) {
    if (f.wait_for(kBound) != std::future_status::ready) return "<no answer>";
    auto o = f.get();
    if (!o) return "error: " + o.error();
    return o->at(0).text.value_or("");
  }

  std::uint32_t count() { return app->state().state_writes_in_flight->load(); }
  // The gates identify a task's line by the address of its lock. The pointer stays meaningful
  // after the temporary owner is gone because the state keeps the locks it has made.
  const void* line_of(const std::string& task) { return app->state().task_lock(task).get(); }

  // Members are destroyed in reverse order: the fixture's reference to the app goes first, then
  // the directory, then the probe.
  Probe probe;
  testing::TempDir project;
  std::shared_ptr<platform::shell::headless::HeadlessApp> app = platform::shell::headless::HeadlessApp::create();
};

TEST(Routes, TheTableHoldsTheCatalogueNamesWithTheirCountAndLock) {
  auto all = routes();
  // Adding or removing a tool means changing this number, and a counted tool also has to be
  // entered in expected_counted below.
  ASSERT_EQ(all.size(), 54u);
  std::set<std::string_view> names;
  std::vector<std::string_view> counted;
  for (const auto& r : all) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    // Compares addresses: the lookup has to return the table's own entry, not an equal copy.
    EXPECT_EQ(find_route(r.name), &r);
    if (r.counted == Counted::Yes) counted.push_back(r.name);
    // Every locked tool is counted; counted without the dispatcher's lock are only the approval
    // request (it waits for the builder) and completion (it locks once the agents it stops are done).
    if (r.locked == TaskLocked::Yes) {
      EXPECT_EQ(r.counted, Counted::Yes) << r.name;
    }
    if (r.counted == Counted::Yes && r.locked == TaskLocked::No) {
      EXPECT_TRUE(r.name == "quorvel_request_approval" || r.name == "quorvel_complete_task") << r.name;
    }
  }
  std::set<std::string_view> expected_counted = {
      "quorvel_report_progress", "quorvel_phase_complete", "quorvel_report_test_results",
      "quorvel_submit_manual_tests", "quorvel_request_phase_approval", "quorvel_work_resumed",
      "quorvel_resolve_worktree_drift", "quorvel_sync_worktree", "quorvel_request_approval",
      "quorvel_flag_scope_change", "quorvel_log_decision", "quorvel_request_review", "quorvel_revision_complete",
      "quorvel_merge_conflict_resolved", "quorvel_loop_back_to_implementation", "quorvel_create_task",
      "quorvel_advance_stage", "quorvel_start_stage", "quorvel_approve_section", "quorvel_approve",
      "quorvel_request_changes", "quorvel_update_scope", "quorvel_update_stage_content",
      "quorvel_update_architecture_intel", "quorvel_submit_review", "quorvel_amend_phase_plan",
      "quorvel_set_workflow", "quorvel_link_issue", "quorvel_unlink_issue", "quorvel_add_discussion",
      "quorvel_resolve_discussion", "quorvel_consolidation_complete", "quorvel_complete_task",
      "quorvel_cancel_task", "quorvel_delete_task", "quorvel_update_backlog_item", "quorvel_complete_grooming"};
  EXPECT_EQ(std::set<std::string_view>(counted.begin(), counted.end()), expected_counted);
  // The routed names are the catalogue's, in its order.
  auto catalogue = list_tool_definitions();
  // Asserted rather than expected, because the loop below indexes both lists by the same position.
  ASSERT_EQ(catalogue.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(catalogue[i].name, all[i].name) << i;
}

TEST_F(Dispatcher, NamesOutsideTheTableAndToolsWithoutHandlerAreNotImplemented) {
  // Lookup is exact: another letter case or a trailing space makes a different name.
  for (std::string name : {"QUORVEL_APPROVE", "quorvel_approve ", "", "quorvel_nothing"}) {
    auto out = call_tool_and_wait(app, name, json::object());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Tool not implemented: " + name);
  }
  for (const auto& r : routes()) {
    // Routes with a handler are skipped, as calling them would run the real tool. Those without
    // one have to give the same message as an unknown name.
    if (r.handler.present()) continue;
    auto out = call_tool_and_wait(app, std::string(r.name), json{{"task_id", "task-a"}});
    EXPECT_EQ(out.error(), "Tool not implemented: " + std::string(r.name));
  }
  // A refused call must leave no trace: it neither keeps a share of the count nor stands in the
  // line of the task it named.
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(TaskGates::global().queued(line_of("task-a")), 0u);
}

TEST_F(Dispatcher, CountedCallsRaiseTheInFlightCountForTheirWholeRun) {
  probe.hold("a");
  auto a = start(kLocked, {{"task_id", "task-a"}, {"label", "a"}});
  ASSERT_TRUE(probe.wait_started("a"));
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(probe.locked_task["a"], "task-a");
  // b names the task that a has locked and still finishes, because its route asks for no lock.
  auto b = start(kPlain, {{"task_id", "task-a"}, {"label", "b"}});
  EXPECT_EQ(text_of(b), "ok:b");
  EXPECT_EQ(probe.count_seen["b"], 1u);  // uncounted: only a's share
  EXPECT_EQ(probe.locked_task["b"], std::nullopt);
  probe.let_go("a");
  EXPECT_EQ(text_of(a), "ok:a");
  // Read without waiting after the answer, so the dispatcher has to give back the share before it
  // replies. Replying first would make this check fail now and then.
  EXPECT_EQ(count(), 0u);
}

TEST_F(Dispatcher, CallsOnOneTaskRunOneAtATimeInArrivalOrderWhileOtherTasksOverlap) {
  probe.hold("first");
  auto first = start(kLocked, {{"task_id", "task-a"}, {"label", "first"}});
  ASSERT_TRUE(probe.wait_started("first"));
  const std::vector<std::string> labels = {"q1", "q2", "q3"};
  std::vector<std::future<ToolOutcome>> queued;
  // Arrival order is the order of these start() calls. Each one joins the line before start()
  // returns, which the next check relies on by reading the length at once.
  for (const auto& label : labels) queued.push_back(start(kLocked, {{"task_id", "task-a"}, {"label", label}}));
  // The line includes the call that holds the lock: "first" plus q1, q2 and q3 makes 4.
  EXPECT_EQ(TaskGates::global().queued(line_of("task-a")), 4u);
  EXPECT_EQ(count(), 4u);  // counted while they wait

  // Another task is not held up.
  auto other = start(kLocked, {{"task_id", "task-b"}, {"label", "other"}});
  EXPECT_EQ(text_of(other), "ok:other");
  EXPECT_FALSE(probe.has_started("q1"));

  probe.let_go("first");
  EXPECT_EQ(text_of(first), "ok:first");
  for (std::size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(text_of(queued[i]), "ok:" + labels[i]);
  std::vector<std::string> order;
  // "other" ran while the line was held, so the raw record is first, other, q1, q2, q3; it is
  // dropped to leave task-a's own order.
  for (const auto& s : probe.started)
    if (s != "other") order.push_back(s);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "q1", "q2", "q3"}));
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(TaskGates::global().queued(line_of("task-a")), 0u);
}

TEST_F(Dispatcher, ATaskIdThatIsNotTextTakesNoLock) {
  probe.hold("holder");
  auto holder = start(kLocked, {{"task_id", "42"}, {"label", "holder"}});
  ASSERT_TRUE(probe.wait_started("holder"));
  // If the number were turned into text, this call would queue behind the holder and text_of would
  // give "<no answer>".
  auto numeric = start(kLocked, {{"task_id", 42}, {"label", "numeric"}});
  EXPECT_EQ(text_of(numeric), "ok:numeric");
  EXPECT_EQ(probe.locked_task["numeric"], std::nullopt);
  probe.let_go("holder");
  EXPECT_EQ(text_of(holder), "ok:holder");
}

// An agent may send any text as "task_id". Only an existing task is locked: the table keeps
// every lock it made, and the project a lock file for each, so locking whatever a call names
// would let an agent's calls fill memory (an id a request body long) and the disk.
TEST_F(Dispatcher, ATaskIdNamingNoTaskTakesNoLock) {
  // The second id has 1,048,576 characters, far more than common file systems accept as a name, so
  // even a lookup that fails with an error has to count as no task and let the call run.
  for (const std::string& id : {std::string("no-such-task"), std::string(1 << 20, 'a'), std::string("../task-a")}) {
    auto call = start(kLocked, {{"task_id", id}, {"label", "missing"}});
    EXPECT_EQ(text_of(call), "ok:missing");
    // The label is reused, so each pass overwrites the entry of the one before. The id is cut to
    // 20 characters to keep a failure message readable.
    EXPECT_FALSE(probe.locked_task["missing"].has_value()) << id.substr(0, 20);
  }
  EXPECT_FALSE(std::filesystem::exists(state::task_lock_file(project.path() / ".quorvel", "no-such-task")));

  // The counterpart: the same route does take the lock once the id names a task that exists.
  auto existing = start(kLocked, {{"task_id", "task-a"}, {"label", "existing"}});
  EXPECT_EQ(text_of(existing), "ok:existing");
  EXPECT_EQ(probe.locked_task["existing"], std::optional<std::string>("task-a"));
}

TEST_F(Dispatcher, AnAbandonedWaiterLeavesTheLineAndGivesBackItsCount) {
  probe.hold("holder");
  auto holder = start(kLocked, {{"task_id", "task-a"}, {"label", "holder"}});
  ASSERT_TRUE(probe.wait_started("holder"));
  auto cancel = std::make_shared<CallCancel>();
  auto waiter = start(kLocked, {{"task_id", "task-a"}, {"label", "waiter"}}, cancel);
  // Holder and waiter each have a share, though only the holder runs.
  EXPECT_EQ(count(), 2u);
  // The holder is still held here, so the waiter's answer can only come from the cancellation and
  // not from the lock coming free.
  cancel->cancel();
  EXPECT_EQ(text_of(waiter), "error: Tool call abandoned: its session closed");
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(TaskGates::global().queued(line_of("task-a")), 1u);
  probe.let_go("holder");
  EXPECT_EQ(text_of(holder), "ok:holder");
  EXPECT_FALSE(probe.has_started("waiter"));
  EXPECT_EQ(TaskGates::global().queued(line_of("task-a")), 0u);
  // A call already abandoned never runs.
  auto late = start(kLocked, {{"task_id", "task-a"}, {"label", "late"}}, cancel);
  EXPECT_EQ(text_of(late), "error: Tool call abandoned: its session closed");
  EXPECT_EQ(count(), 0u);
}

TEST_F(Dispatcher, AHandlerThatThrowsGivesBackTheLockAndTheCount) {
  auto thrown = start(kThrows, {{"task_id", "task-a"}});
  EXPECT_EQ(text_of(thrown), "error: Background task panicked: boom");
  EXPECT_EQ(count(), 0u);
  // Shows the lock is free again: had the throw left it taken, this call would never start.
  auto next = start(kLocked, {{"task_id", "task-a"}, {"label", "next"}});
  EXPECT_EQ(text_of(next), "ok:next");
}

TEST_F(Dispatcher, AToolCallWaitsForThePageHoldingTheTaskLock) {
  // The page's command holds the task; the tool call starts once it lets go.
  auto lock = app->state().task_lock("task-a");
  // Takes the mutex directly and not through the gates, so the call below is first in its line and
  // still has to wait for the lock itself.
  std::unique_lock page(*lock);
  auto call = start(kLocked, {{"task_id", "task-a"}, {"label", "after-page"}});
  // A slow machine cannot make this check fail, since a late call also counts as a timeout; only a
  // call that ignored the lock answers here.
  EXPECT_EQ(call.wait_for(50ms), std::future_status::timeout);
  page.unlock();
  EXPECT_EQ(text_of(call), "ok:after-page");
}

// --- Waiting for the builder ---------------------------------------------------------------

struct WaitProbe {
  std::mutex mu;
  std::vector<std::string> ends;
  std::uint32_t count_while_waiting = 99;
};
WaitProbe* g_wait = nullptr;

// Replies exactly once on each path: the two early returns send an error, and otherwise the reply
// is handed to await_reply. The slot is registered before the page is asked, so that a quick
// answer finds something to resolve.
void approval_like(ToolCall& call, ToolReply reply) {
  auto id = str_arg(call.args(), "request_id");
  if (!id) return reply(std::unexpected(id.error()));
  auto limit = opt_int_arg(call.args(), "limit_ms");
  auto slot = call.state().register_approval(std::string(*id));
  if (!slot) return reply(std::unexpected(slot.error()));
  emit_to_frontend(call.app(), "mcp:approval-request", {{"requestId", *id}});
  await_reply<state::ApprovalResponse>(
      call, std::move(*slot),
      limit ? std::optional<std::chrono::milliseconds>(*limit) : std::nullopt,
      [app = call.app(), id = std::string(*id)](std::expected<state::ApprovalResponse, WaitEnd> answer) -> ToolOutcome {
        std::lock_guard lk(g_wait->mu);
        g_wait->count_while_waiting = app->state().state_writes_in_flight->load();
        if (answer) {
          g_wait->ends.push_back("answer");
          return text_content(answer->approved ? "Approved" : "Denied");
        }
        // After a time-out or a closed session the slot would otherwise stay registered and accept
        // a late answer. When the channel was closed the slot is already gone, so cancelling an
        // unknown id has to be harmless.
        app->state().cancel_approval(id);
        g_wait->ends.push_back(answer.error() == WaitEnd::Closed     ? "closed"
                               : answer.error() == WaitEnd::TimedOut ? "timed out"
                                                                     : "session closed");
        // The three failed ends give the same error text; tests tell them apart through `ends`.
        return std::unexpected(std::string("ended"));
      },
      std::move(reply));
}

constexpr ToolRoute kApproval{"t_approval", Counted::Yes, TaskLocked::No, waiting(&approval_like)};

class WaitingTools : public Dispatcher {
 protected:
  void SetUp() override {
    Dispatcher::SetUp();
    g_wait = &wait;
  }
  void TearDown() override {
    g_wait = nullptr;
    Dispatcher::TearDown();
  }
  // Runs the main thread's work until the page has been asked about `request_id`.
  bool page_asked(const std::string& request_id) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      app->run_pending();
      for (const auto& e : app->events_named("mcp:approval-request"))
        if (e["requestId"] == request_id) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  WaitProbe wait;
};

TEST_F(WaitingTools, AnAnsweredRequestEndsWithTheAnswerAndWaitsWithoutTheCount) {
  auto call = start(kApproval, {{"request_id", "r1"}});
  // The page is asked from the main thread; by then the slot exists.
  ASSERT_TRUE(page_asked("r1"));
  // A waiting call holds no write share: it gives its share back as its wait begins, which can
  // come just after the page was asked.
  EXPECT_TRUE(quorvel::testing::eventually([&] { return count() == 0u; }));
  ASSERT_TRUE(app->state().resolve_approval("r1", {true, std::nullopt}));
  EXPECT_EQ(text_of(call), "Approved");
  EXPECT_EQ(wait.ends, (std::vector<std::string>{"answer"}));
}

TEST_F(WaitingTools, AWaitEndsOnTimeOutOnAClosedChannelAndWhenTheSessionCloses) {
  // Nobody runs the main thread's work during this wait, so the time-out has to end the call
  // without it.
  auto timed = start(kApproval, {{"request_id", "r-time"}, {"limit_ms", 5}});
  EXPECT_EQ(text_of(timed), "error: ended");
  // The slot is cancelled before the reply is sent, so once the answer is in, this refusal is
  // certain.
  EXPECT_EQ(app->state().resolve_approval("r-time", {true, std::nullopt}).error(),
            "No pending approval for request_id: r-time");

  auto cancel = std::make_shared<CallCancel>();
  auto abandoned = start(kApproval, {{"request_id", "r-gone"}}, cancel);
  ASSERT_TRUE(page_asked("r-gone"));
  // The page may have been asked just before the wait begins, so a cancel that comes first has to
  // end the call in the same way.
  cancel->cancel();
  EXPECT_EQ(text_of(abandoned), "error: ended");
  EXPECT_EQ(app->state().resolve_approval("r-gone", {true, std::nullopt}).error(),
            "No pending approval for request_id: r-gone");

  // A slot taken away by someone else closes the waiter's channel.
  auto closed = start(kApproval, {{"request_id", "r-closed"}});
  ASSERT_TRUE(page_asked("r-closed"));
  app->state().cancel_approval("r-closed");
  EXPECT_EQ(text_of(closed), "error: ended");
  std::lock_guard lk(wait.mu);
  // Three calls and one end of each kind: no wait ended twice or was reported under another name.
  EXPECT_EQ(std::count(wait.ends.begin(), wait.ends.end(), "closed"), 1);
  EXPECT_EQ(std::count(wait.ends.begin(), wait.ends.end(), "session closed"), 1);
  EXPECT_EQ(std::count(wait.ends.begin(), wait.ends.end(), "timed out"), 1);
  EXPECT_EQ(count(), 0u);
}

// The handler replies before it registers a slot or begins a wait, so the share of the count has
// to come back on this path as well.
TEST_F(WaitingTools, AWaitingToolThatAnswersAtOnceNeedsNoWait) {
  auto call = start(kApproval, json::object());
  EXPECT_EQ(text_of(call), "error: Missing required argument: request_id");
  EXPECT_EQ(count(), 0u);
}

}  // namespace
}  // namespace quorvel::mcp::tools
