// The page's backlog commands as the page calls them, with the fake agent CLI as groomer: what
// each writes, commits and announces, and the errors it answers.

#include <gtest/gtest.h>

#include "agents/session_fixture.hpp"
#include "backlog/backlog_service.hpp"
#include "backlog/store.hpp"
#include "config/agent_prompts.hpp"
#include "state/mcp_server_handle.hpp"
#include "support/recording_orchestrator.hpp"
#include "tasks/task_file.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every test here runs with short grooming timings, a held agent CLI and a recording orchestrator
// in the state. A groomer therefore stays running until finish_groomers, and commit requests can
// be read back as messages instead of from git.
class BacklogCommands : public testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The setter hands back the timing it replaces. It is kept because the setting lives outside
    // the fixture's app and would otherwise carry over into later tests.
    previous_timing = backlog::set_grooming_timing({std::chrono::milliseconds(10), {std::chrono::milliseconds(10), 1800}});
    fake.hold();  // groomers keep running until the test lets them go
    auto recorder = std::make_unique<testing::RecordingOrchestrator>();
    // The raw pointer is taken before the move below gives ownership to the state. It stays valid
    // only while the state keeps this orchestrator.
    sync_ = recorder.get();
    *state().sync_orchestrator.lock() = std::move(recorder);
  }

  // Groomers are ended before the base fixture takes down what they work on. The timing goes back
  // last, so groomers that end here still run with the short one.
  void TearDown() override {
    finish_groomers();
    SessionFixture::TearDown();
    backlog::set_grooming_timing(previous_timing);
  }

  fs::path backlog() const { return quorvel() / "backlog"; }
  // Messages come in the order the requests were recorded, so front and back are the first and the
  // latest. A commit made by a groomer's start is in the list too.
  std::vector<std::string> commits() {
    std::vector<std::string> out;
    for (const auto& r : sync_->requests()) out.push_back(r.message);
    return out;
  }
  // Counts from the start of the test, so a test that looks at one call notes the number before it
  // and compares afterwards.
  std::size_t changes() { return app_->events_named("quorvel:backlog-changed").size(); }
  // Reads the file itself and not a command's answer, so it shows what was really saved. value()
  // throws when the item cannot be read, which fails the test.
  backlog::BacklogItem item(const std::string& id) { return backlog::read_item_in_dir(backlog(), id).value(); }
  // EXPECT is used because ASSERT needs a function that returns void. After a failure the caller
  // goes on with an empty id.
  std::string create(const std::string& text) {
    auto made = call("create_backlog_item", {{"rawText", text}});
    EXPECT_TRUE(made) << made.error();
    return made ? (*made)["id"].get<std::string>() : "";
  }
  // Lets running groomers end and waits until every monitor has recorded the end.
  void finish_groomers() {
    // Release comes first, since a held agent would never leave the registry. An empty registry is
    // not enough by itself, so the queue's running count is awaited as well. A failed ASSERT
    // leaves this helper only, not the test that called it.
    fake.release();
    ASSERT_TRUE(wait_registry_empty());
    ASSERT_TRUE(testing::eventually([&] { return state().grooming_queue.lock()->running == 0; }));
  }

  // Borrowed: the state owns the orchestrator.
  testing::RecordingOrchestrator* sync_ = nullptr;
  backlog::GroomingTiming previous_timing;
};

TEST_F(BacklogCommands, WithoutAProjectEveryCommandSaysSo) {
  ASSERT_TRUE(state().clear_repo_path());
  // A complete body with no items, so that it passes decoding and the closed project is the only
  // thing left to complain about.
  const json proposal = {{"requestId", "r"}, {"provenance", {{"agent", "a"}, {"originDescriptor", "o"}}}, {"items", json::array()}};
  const std::pair<const char*, json> calls[] = {
      {"create_backlog_item", {{"rawText", "idea"}}}, {"list_backlog_items", json::object()},
      {"read_backlog_item", {{"itemId", "bli-a-1"}}}, {"update_backlog_item", {{"itemId", "bli-a-1"}}},
      {"delete_backlog_item", {{"itemId", "bli-a-1"}}}, {"regroom_backlog_item", {{"itemId", "bli-a-1"}}},
      {"promote_backlog_item", {{"itemId", "bli-a-1"}}}, {"mcp_respond_proposal", proposal}};
  for (const auto& [name, body] : calls)
    EXPECT_EQ(call(name, body).error(), "No repository path set. Open a repository first.") << name;
}

TEST_F(BacklogCommands, CaptureWritesCommitsAnnouncesAndStartsAGroomer) {
  // Two blank lines, then an indented line. The raw text loses the blank lines but keeps the two
  // spaces on either side of the first line. The title is that line trimmed, and the id is made
  // from its first three words and a number.
  auto made = call("create_backlog_item", {{"rawText", "\n\n  Fix login button on mobile  \nIt breaks."}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["id"], "bli-fix-login-button-1");
  EXPECT_EQ((*made)["title"], "Fix login button on mobile");
  EXPECT_EQ((*made)["rawText"], "  Fix login button on mobile  \nIt breaks.");
  EXPECT_EQ((*made)["groomingStatus"], "running") << "read back after its groomer started";
  // One capture gives two commits: the new item, then the same item marked as running. Each has
  // its own announcement with a null payload, hence the two nulls below.
  EXPECT_EQ(commits(), (std::vector<std::string>{"create bli-fix-login-button-1", "update bli-fix-login-button-1"}));
  EXPECT_EQ(sync_->requests()[0].paths, std::vector<std::string>{".quorvel/backlog"});
  EXPECT_EQ(sync_->requests()[0].scope.kind, sync::orchestrator::ArtifactScope::Kind::Backlog);
  EXPECT_EQ(app_->events_named("quorvel:backlog-changed"), (std::vector<json>{nullptr, nullptr}));

  // Text of white space alone is refused before anything is saved: the list still has one item and
  // the commit count is still two.
  EXPECT_EQ(call("create_backlog_item", {{"rawText", " \t\n "}}).error(), "Cannot create a backlog item from empty text");
  EXPECT_EQ(call("list_backlog_items", json::object())->size(), 1u);
  EXPECT_EQ(commits().size(), 2u);
}

TEST_F(BacklogCommands, TheGroomerRunsHeadlessWithTheBacklogToolsOnly) {
  // The token is 64 equal letters, so a plain substring search further down can tell whether it
  // reached any argument.
  ASSERT_TRUE(state().set_mcp_handle(state::McpServerHandle(std::string(64, 'a'), 4321, nullptr)));
  testing::write_file(quorvel() / "memory" / "project-facts.md", "# Facts\n\nC++ and React.\n");
  const std::string id = create("Fix login");
  auto seen = runs(1);
  ASSERT_EQ(seen.size(), 1u);
  const auto& argv = seen[0].argv;
  // Stops the test on a shorter command line, as the checks below index up to argv[16].
  ASSERT_EQ(argv.size(), 17u);
  const std::string first_message = argv[1];
  EXPECT_EQ(argv[0], "-p");
  EXPECT_TRUE(first_message.starts_with("Groom backlog item `" + id + "`.\n\nRaw paste from the builder (verbatim):\n---\nFix login\n---\n\n## Project facts\n\n"))
      << first_message;
  // The range is half open and covers argv[2] to argv[13], twelve entries ending with the
  // --mcp-config flag. Its value, argv[14], is not compared; only the token search below looks at
  // it.
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 2, argv.begin() + 14),
            (std::vector<std::string>{"--append-system-prompt", std::string(*config::get_embedded_agent_prompt("backlog-groomer")),
                                      "--permission-mode", "bypassPermissions", "--max-turns", "12",
                                      "--exclude-dynamic-system-prompt-sections", "--model", "sonnet", "--effort",
                                      "medium", "--mcp-config"}));
  EXPECT_EQ(argv[15], "--disallowedTools");
  EXPECT_EQ(argv[16], "Bash,Edit,MultiEdit,Write,NotebookEdit,WebFetch,WebSearch,Task");
  for (const auto& a : argv) EXPECT_EQ(a.find(std::string(64, 'a')), std::string::npos) << "the token stays off the command line";
  // Both sides are resolved first, so a temporary directory reached through a symbolic link still
  // compares equal.
  EXPECT_EQ(fs::canonical(seen[0].cwd), fs::canonical(repo()));
  EXPECT_EQ(seen[0].env_value("CLAUDE_CODE_DISABLE_WORKFLOWS"), "1");
  auto listed = call("list_pty_sessions", json::object());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["stage"], "backlog-groomer");
  // A groomer has no task of its own, so its session carries an id made from the stage name and
  // the item id.
  EXPECT_EQ((*listed)[0]["taskId"], "backlog-groomer-" + id);

  // It exits without completing: the item is failed and its slot is free again.
  finish_groomers();
  const backlog::BacklogItem after = item(id);
  EXPECT_EQ(after.grooming_status, "failed");
  EXPECT_EQ(after.grooming_error, std::optional<std::string>("Grooming agent exited without completing."));
}

TEST_F(BacklogCommands, ThreeGroomersAtOnceTheRestWait) {
  std::vector<std::string> ids;
  for (const char* text : {"one", "two", "three", "four", "five"}) ids.push_back(create(text));
  EXPECT_EQ(runs(3).size(), 3u);
  // The first three items took the slots, so the fourth and fifth wait in the order they were
  // created. They keep the status pending until a slot is free.
  EXPECT_EQ(state().grooming_queue.lock()->queue, (std::deque<std::string>{ids[3], ids[4]}));
  EXPECT_EQ(item(ids[4]).grooming_status, "pending");
  // Each groomer that ends makes room for a waiting one, so this single call sees the queue
  // through: three runs plus two more give the five expected below.
  finish_groomers();
  EXPECT_EQ(fake.runs().size(), 5u);
  for (const std::string& id : ids) EXPECT_EQ(item(id).grooming_status, "failed") << id;
}

TEST_F(BacklogCommands, AtTheSessionLimitTheItemWaitsPending) {
  testing::write_file(quorvel() / "config.yaml",
                      "quorvel:\n  version: '1.0'\n  theme: system\n  concurrency:\n    max_processes: 1\n");
  // This session uses up the limit of one process, so the groomer cannot start even though no
  // other groomer is running.
  start(launch_for("task-x", "scope"));
  const std::string id = create("idea");
  const backlog::BacklogItem waiting = item(id);
  EXPECT_EQ(waiting.grooming_status, "pending");
  EXPECT_EQ(waiting.events.size(), 1u) << "the start attempt stays in its history";
  EXPECT_EQ(state().grooming_queue.lock()->queue, std::deque<std::string>{id});
  // The first update belongs to the start attempt, the second to the return to pending. The
  // attempt is therefore committed although no groomer ran.
  EXPECT_EQ(commits(), (std::vector<std::string>{"create " + id, "update " + id, "update " + id}));
}

TEST_F(BacklogCommands, UpdateSetsWhatIsGivenAndNothingElse) {
  const std::string id = create("idea");
  // One call with several kinds of input. The size is trimmed and lowercased, so " M " becomes
  // "m". An empty epic is stored as empty, while a null module leaves no key. In dependsOn, "
  // bli-x-9 " is trimmed and accepted although no such item exists, and the item's own id is
  // dropped.
  auto updated = call("update_backlog_item", {{"itemId", id}, {"size", " M "}, {"epic", ""}, {"module", nullptr},
                                              {"itemType", "bug"}, {"labels", {"a", "b"}}, {"dependsOn", {" bli-x-9 ", id}}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)["size"], "m");
  EXPECT_EQ((*updated)["epic"], "");
  EXPECT_FALSE(updated->contains("module"));
  EXPECT_EQ((*updated)["type"], "bug");
  EXPECT_EQ((*updated)["dependsOn"], json::array({"bli-x-9"}));
  EXPECT_EQ(commits().back(), "update " + id);

  // Null clears what may be cleared; a field left out stays.
  updated = call("update_backlog_item", {{"itemId", id}, {"epic", nullptr}, {"size", nullptr}, {"duplicateOf", nullptr}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_FALSE(updated->contains("epic"));
  EXPECT_FALSE(updated->contains("size"));
  EXPECT_EQ((*updated)["type"], "bug");
  EXPECT_EQ(call("update_backlog_item", {{"itemId", id}, {"epic", 3}}).error(),
            "invalid args `epic` for command `update_backlog_item`: invalid type: integer `3`, expected a string");

  // Taken before the run of refused updates and compared after it: none of them may change the
  // file or announce anything, even though some name a real item.
  const std::string before = testing::read_file(backlog() / (id + ".md"));
  const std::size_t events = changes();
  EXPECT_EQ(call("update_backlog_item", {{"itemId", id}, {"rawText", "   "}}).error(), "Raw text cannot be empty");
  EXPECT_EQ(call("update_backlog_item", {{"itemId", id}, {"size", "medium"}}).error(),
            "Invalid backlog item size `medium`. Must be one of: xs, s, m, l, xl");
  // An empty size is an error, unlike an empty epic. Clearing the size takes a null.
  EXPECT_EQ(call("update_backlog_item", {{"itemId", id}, {"size", ""}}).error(),
            "Invalid backlog item size ``. Must be one of: xs, s, m, l, xl");
  // Ids are not lowercased the way sizes are, so capitals make this one invalid.
  EXPECT_EQ(call("update_backlog_item", {{"itemId", id}, {"dependsOn", {"BLI-X-1"}}}).error(),
            "Invalid backlog item ID: BLI-X-1");
  // Refused for its shape alone. The next id is well formed, so it gets as far as the file system
  // and returns that error instead.
  EXPECT_EQ(call("update_backlog_item", {{"itemId", "bli-12"}}).error(), "Invalid backlog item ID: bli-12");
  EXPECT_EQ(call("update_backlog_item", {{"itemId", "bli-gone-7"}}).error(),
            "Failed to read backlog item bli-gone-7: No such file or directory (os error 2)");
  EXPECT_EQ(testing::read_file(backlog() / (id + ".md")), before);
  EXPECT_EQ(changes(), events);

  // Only the id: the file is written again, committed and announced.
  ASSERT_TRUE(call("update_backlog_item", {{"itemId", id}}));
  EXPECT_EQ(changes(), events + 1);
}

TEST_F(BacklogCommands, ReadListAndDelete) {
  EXPECT_EQ(*call("list_backlog_items", json::object()), json::array());
  const std::string id = create("idea");
  // This file has an item's name but not its content, and the next has frontmatter marks but not
  // an item's name. Neither may appear in the list or make it fail. Reading the broken one by id
  // does report what is wrong with it.
  testing::write_file(backlog() / "bli-broken-9.md", "not an item");
  testing::write_file(backlog() / "notes.md", "---\n---\n");
  auto listed = call("list_backlog_items", json::object());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], id);
  EXPECT_EQ((*call("read_backlog_item", {{"itemId", id}}))["title"], "idea");
  EXPECT_EQ(call("read_backlog_item", {{"itemId", ""}}).error(), "Backlog item ID must not be empty");
  EXPECT_EQ(call("read_backlog_item", {{"itemId", "bli-broken-9"}}).error(), "Missing frontmatter open delimiter");

  const std::size_t events = changes();
  EXPECT_TRUE(call("delete_backlog_item", {{"itemId", id}})->is_null());
  EXPECT_EQ(commits().back(), "delete " + id);
  EXPECT_EQ(changes(), events + 1);
  // The second delete fails on the absent file and announces nothing, so the event count stays at
  // one more than before.
  EXPECT_EQ(call("delete_backlog_item", {{"itemId", id}}).error(),
            "Failed to delete backlog item " + id + ": No such file or directory (os error 2)");
  EXPECT_EQ(commits().back(), "delete " + id);
  EXPECT_EQ(changes(), events + 1);
}

TEST_F(BacklogCommands, RegroomResetsAFailedItemAndStartsAgain) {
  const std::string id = create("idea");
  // The held groomer has to end first, as that is what turns the item to failed and frees its
  // slot.
  finish_groomers();
  ASSERT_EQ(item(id).grooming_status, "failed");
  // Held again before the regroom, so that the new groomer is still running when the answer is
  // read.
  fake.hold();
  const std::size_t commits_before = commits().size();
  auto again = call("regroom_backlog_item", {{"itemId", id}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["groomingStatus"], "running");
  EXPECT_FALSE(again->contains("groomingError"));
  EXPECT_EQ((*again)["events"].size(), 3u);  // started, failed, started
  // Only the groomer's start is committed; the reset itself is not.
  EXPECT_EQ(commits().size(), commits_before + 1);
  EXPECT_EQ(call("regroom_backlog_item", {{"itemId", "bli-gone-3"}}).error(),
            "Failed to read backlog item bli-gone-3: No such file or directory (os error 2)");
}

TEST_F(BacklogCommands, PromotionMakesATaskThatPointsBack) {
  // The Windows line ending is part of the case: the title must stop before it, and the quoted
  // paste in task.md must have plain line breaks.
  const std::string id = create("Fix login\r\nOn mobile");
  ASSERT_TRUE(call("update_backlog_item", {{"itemId", id}, {"epic", "Auth"}, {"labels", {"ui", "mobile"}}}));
  auto task = call("promote_backlog_item", {{"itemId", id}});
  ASSERT_TRUE(task) << task.error();
  const std::string task_id = (*task)["id"];
  EXPECT_EQ((*task)["title"], "Fix login");
  const std::string task_md = testing::read_file(tasks() / task_id / "task.md");
  auto parsed = tasks::parse_task_file(task_md);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->frontmatter.quorvel.source, std::optional<std::string>("backlog"));
  EXPECT_EQ(parsed->frontmatter.quorvel.source_id, std::optional<std::string>(id));
  EXPECT_EQ(parsed->frontmatter.quorvel.priority, std::optional<std::string>("normal"));
  // The details list names only the fields that were set, here epic and labels; there is no line
  // for the unset size or module. The paste follows with "> " before each of its lines.
  EXPECT_NE(task_md.find("Promoted from backlog item `" + id + "`.\n\n- Epic: Auth\n- Labels: ui, mobile\n\n"
                         "Original paste from the builder:\n\n> Fix login\n> On mobile\n"),
            std::string::npos)
      << task_md;
  EXPECT_EQ(item(id).promoted_task_id, std::optional<std::string>(task_id));
  // The item's commit comes before the task's, and each has its own message. The last two requests
  // are looked at because capture, grooming and the update above made earlier ones.
  const auto requests = sync_->requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].message, "promote " + id + " -> " + task_id);
  EXPECT_EQ(requests.back().message, "create " + task_id + " from backlog");
  EXPECT_EQ(requests.back().paths, std::vector<std::string>{".quorvel/tasks/" + task_id});

  EXPECT_EQ(call("promote_backlog_item", {{"itemId", id}}).error(), "Backlog item already promoted to task " + task_id);
  // Counts directories on disk, so a task left behind by the refused second promotion would show
  // even if no answer mentioned it.
  std::size_t task_dirs = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tasks())) ++task_dirs;
  EXPECT_EQ(task_dirs, 1u);
}

// Stopped after the task was made but before the item recorded it: promoting again finishes the
// same task instead of making a second one.
TEST_F(BacklogCommands, PromotionInterruptedBeforeTheItemRecordedItFinishesTheSameTask) {
  const std::string id = create("idea");
  // The item as it was before promotion, without a promoted task id. Writing it back later undoes
  // the item's side and leaves the task's directory in place.
  const std::string before = testing::read_file(backlog() / (id + ".md"));
  auto first = call("promote_backlog_item", {{"itemId", id}});
  ASSERT_TRUE(first);
  testing::write_file(backlog() / (id + ".md"), before);  // as if the item was never written
  auto again = call("promote_backlog_item", {{"itemId", id}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["id"], (*first)["id"]);
  EXPECT_EQ(item(id).promoted_task_id, std::optional<std::string>((*first)["id"].get<std::string>()));
}

// Stopped while the task was being made, after its task.md and before its state.json: promoting
// again finishes that task, which is then listed, instead of pointing the item at a task that
// never shows and can no longer be promoted.
TEST_F(BacklogCommands, PromotionInterruptedBeforeTheTaskHadItsStateFinishesTheTask) {
  const std::string id = create("idea");
  const std::string before = testing::read_file(backlog() / (id + ".md"));
  auto first = call("promote_backlog_item", {{"itemId", id}});
  ASSERT_TRUE(first);
  const std::string task_id = (*first)["id"];
  testing::write_file(backlog() / (id + ".md"), before);
  // With the item's file put back and state.json gone, only the task.md half of the promotion
  // remains.
  fs::remove(tasks() / task_id / "state.json");

  auto again = call("promote_backlog_item", {{"itemId", id}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["id"], task_id);
  // Stage and status come from the state made anew, which has a new task's starting values.
  EXPECT_EQ((*again)["stage"], "scope");
  EXPECT_EQ((*again)["status"], "active");
  EXPECT_EQ(item(id).promoted_task_id, std::optional<std::string>(task_id));
  // Matching ids would not prove the task usable, so the list is asked too: it must show this
  // task, and just the one.
  auto listed = call("list_tasks", json::object());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], task_id);
}

class ProposalAnswers : public BacklogCommands {
 protected:
  // Wraps the items in a complete request. The request id must equal the one given to
  // register_proposal for the waiting agent to be found, and the provenance ends up in the raw
  // text of kept items.
  json body(json items, const std::string& request = "p-1") {
    return json{{"requestId", request},
                {"provenance", {{"agent", "architect"}, {"originDescriptor", "task t-1"}}},
                {"items", std::move(items)}};
  }
};

TEST_F(ProposalAnswers, KeptItemsBecomeGroomedItemsAndTheAgentHearsWhich) {
  // Registered before the page answers, because the answer reaches the agent by request id.
  auto waiting = state().register_proposal("p-1");
  auto answer = call("mcp_respond_proposal",
                     body(json::array({json{{"keep", true}, {"title", "Add retries"}, {"key", "a"}, {"reason", "flaky"}},
                                       json{{"keep", false}},
                                       json{{"keep", true}, {"title", "Retry metrics"}, {"dependsOn", {"a", "zz"}}}})));
  ASSERT_TRUE(answer) << answer.error();
  // Three items were sent but the answer holds the two kept ones, so index 1 here is the third
  // item sent.
  ASSERT_EQ(answer->size(), 2u);
  const std::string a = (*answer)[0]["id"];
  const std::string b = (*answer)[1]["id"];
  EXPECT_EQ(a, "bli-add-retries-1");
  EXPECT_EQ((*answer)[0]["rawText"], "Captured by architect during task t-1: flaky");
  // "a" is the key the first item was sent with, and it is replaced by the id that item received.
  // "zz" matches no key in the proposal and is dropped.
  EXPECT_EQ((*answer)[1]["dependsOn"], json::array({a}));
  auto got = waiting->wait_for(std::chrono::seconds(1));
  ASSERT_TRUE(got);
  // Unlike the command's answer, the outcomes have one entry per proposed item in the order sent,
  // with no id for the dismissed one.
  EXPECT_EQ(got->outcomes, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                               {"created", a}, {"dismissed", std::nullopt}, {"created", b}}));
  // Both items share one commit. Later entries may come from their groomers, so only the first is
  // checked.
  EXPECT_EQ(commits().front(), "create 2 proposed item(s)");
  EXPECT_EQ(runs(2).size(), 2u) << "each kept item is groomed";

  // Sent again (the page retried), nothing is written twice; the agent is no longer waiting.
  ::testing::internal::CaptureStderr();
  auto again = call("mcp_respond_proposal",
                    body(json::array({json{{"keep", true}, {"title", "Add retries"}, {"key", "a"}, {"reason", "flaky"}},
                                      json{{"keep", false}},
                                      json{{"keep", true}, {"title", "Retry metrics"}, {"dependsOn", {"a", "zz"}}}})));
  // The first answer used up the pending entry. Failing to find it is logged but does not fail the
  // command, so a page that retries still gets its items.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[backlog proposal] could not resolve p-1: No pending proposal for request_id: p-1\n");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0]["id"], a);
  EXPECT_EQ((*again)[1]["id"], b);
  EXPECT_EQ(call("list_backlog_items", json::object())->size(), 2u);
}

TEST_F(ProposalAnswers, AllDismissedCompletesTheProposalAndWritesNothing) {
  auto waiting = state().register_proposal("p-1");
  // The title of the second item has the wrong type. The refusal comes before the proposal is
  // completed, which is why the corrected answer below can still reach the agent.
  auto answer = call("mcp_respond_proposal", body(json::array({json{{"keep", false}}, json{{"keep", false}, {"title", 3}}})));
  ASSERT_FALSE(answer) << "a dismissed item is still decoded";
  EXPECT_EQ(answer.error(),
            "invalid args `items` for command `mcp_respond_proposal`: invalid type: integer `3`, expected a string");

  answer = call("mcp_respond_proposal", body(json::array({json{{"keep", false}}, json{{"keep", false}, {"title", nullptr}}})));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::array());
  auto got = waiting->wait_for(std::chrono::seconds(1));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->outcomes, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                               {"dismissed", std::nullopt}, {"dismissed", std::nullopt}}));
  // Not even the directory is made when nothing is kept.
  EXPECT_FALSE(fs::exists(backlog()));
  EXPECT_TRUE(commits().empty());
  EXPECT_EQ(changes(), 0u);
}

TEST_F(ProposalAnswers, ABadAnswerWritesNothingAndLeavesTheAgentWaiting) {
  auto waiting = state().register_proposal("p-1");
  // The first item is valid and the second is not. Nothing may be written for either, so the whole
  // answer has to be checked before the first write.
  EXPECT_EQ(call("mcp_respond_proposal",
                 body(json::array({json{{"keep", true}, {"title", "Fine"}}, json{{"keep", true}, {"title", "Big"}, {"size", "huge"}}})))
                .error(),
            "Invalid backlog item size `huge`. Must be one of: xs, s, m, l, xl");
  EXPECT_EQ(call("mcp_respond_proposal", body(json::array({json{{"keep", true}, {"title", "  "}}}))).error(),
            "Backlog item title cannot be empty");
  EXPECT_FALSE(fs::exists(backlog()));
  // TimedOut means the proposal is still open and a corrected answer could complete it. The
  // commands have already returned, so a short wait is enough.
  EXPECT_EQ(waiting->wait_for(std::chrono::milliseconds(10)).error(), platform::RecvError::TimedOut);
}

TEST_F(ProposalAnswers, DecodingFailures) {
  // No proposal is registered in this test, since decoding fails before one would be looked up.
  // The error names the top-level argument and the missing field, but not which item lacks it.
  EXPECT_EQ(call("mcp_respond_proposal", body(json::array({json::object()}))).error(),
            "invalid args `items` for command `mcp_respond_proposal`: missing field `keep`");
  // The empty item list leaves the provenance as the only possible cause of the error.
  json no_origin = body(json::array());
  no_origin["provenance"].erase("originDescriptor");
  EXPECT_EQ(call("mcp_respond_proposal", no_origin).error(),
            "invalid args `provenance` for command `mcp_respond_proposal`: missing field `originDescriptor`");
  EXPECT_EQ(call("mcp_respond_proposal", body(json::array({json{{"keep", false}, {"labels", "x"}}}))).error(),
            "invalid args `items` for command `mcp_respond_proposal`: invalid type: string \"x\", expected a sequence");
}

}  // namespace
}  // namespace quorvel::commands
