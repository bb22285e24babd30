// The groomer's three tools through the dispatcher: what each writes, its replies and refusals.

#include <gtest/gtest.h>

#include "backlog/store.hpp"
#include "mcp/tools/content/content_fixture.hpp"
#include "state/app_state.hpp"
#include "support/recording_orchestrator.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Replaces the app's sync orchestrator with a recorder, so tests can count the commits a tool asks
// for without a real sync taking place.
class BacklogTools : public quorvel::testing::ContentToolsFixture {
 protected:
  void SetUp() override {
    ContentToolsFixture::SetUp();
    auto recorder = std::make_unique<quorvel::testing::RecordingOrchestrator>();
    // The pointer has to be taken before the move below, after which `recorder` is empty.
    sync_ = recorder.get();
    *state().sync_orchestrator.lock() = std::move(recorder);
  }
  fs::path backlog() const { return quorvel() / "backlog"; }
  // Writes the item file directly, bypassing the tools, so set-up adds neither a sync request nor
  // a change event. The item is returned so that a test can alter it and write it again under the
  // same id.
  backlog::BacklogItem write_item(const std::string& id, const std::string& title = "Fix login",
                                  const std::string& created_at = "2026-03-01T00:00:00Z") {
    backlog::BacklogItem item;
    item.id = id;
    item.title = title;
    item.type = "task";
    item.grooming_status = "running";
    item.created_at = created_at;
    item.raw_text = "paste";
    quorvel::testing::write_file(backlog() / (id + ".md"), backlog::serialize_item(item).value());
    return item;
  }
  // Reads the item back from disk, so assertions see what was saved and not what a reply claims.
  backlog::BacklogItem item(const std::string& id) { return backlog::read_item_in_dir(backlog(), id).value(); }
  json tool_json(const std::string& name, const json& args) { return json::parse(reply(name, args)); }
  // Pending work runs first, because a posted event is counted only once it has been delivered.
  // The count covers the whole test and is not reset between calls.
  std::size_t changes() {
    app_->run_pending();
    return app_->events_named("quorvel:backlog-changed").size();
  }

  // Not owned: the recorder belongs to the app state, so this pointer is valid only while that
  // orchestrator stays in place.
  quorvel::testing::RecordingOrchestrator* sync_ = nullptr;
};

TEST_F(BacklogTools, UpdateWritesTheGroomedFields) {
  backlog::BacklogItem before = write_item("bli-fix-login-1");
  // Old values are needed here so that the update can show the difference between clearing a field
  // (epic) and leaving it alone (size).
  before.epic = "Old";
  before.size = "l";
  quorvel::testing::write_file(backlog() / "bli-fix-login-1.md", backlog::serialize_item(before).value());
  // One call covers the lenient rules. In `depends_on`, " bli-a-1 " is trimmed, the blank is
  // dropped, the second "bli-a-1" is a duplicate and the item's own id is removed, which leaves
  // "bli-a-1" and "bli-b-2".
  const json args = {{"item_id", "bli-fix-login-1"},
                     {"title", "Fix the login button"},
                     {"type", "feature"},
                     {"epic", nullptr},
                     {"module", "web"},
                     {"size", 3},
                     {"labels", {"ui", "", 7}},
                     {"duplicate_of", "task-x-1"},
                     {"depends_on", {" bli-a-1 ", "", "bli-a-1", "bli-fix-login-1", "bli-b-2"}}};
  EXPECT_EQ(reply("quorvel_update_backlog_item", args), "Updated backlog item bli-fix-login-1 (status: running)");
  const backlog::BacklogItem after = item("bli-fix-login-1");
  EXPECT_EQ(after.title, "Fix the login button");
  EXPECT_EQ(after.type, "feature");
  // An explicit null clears the epic. The title behaves differently: further down, a null there
  // changes nothing.
  EXPECT_FALSE(after.epic);
  EXPECT_EQ(after.module, std::optional<std::string>("web"));
  EXPECT_EQ(after.size, std::optional<std::string>("l")) << "a size of another type is left alone";
  // The number 7 is dropped, but the empty string stays: labels are filtered by type and not for
  // blanks, unlike `depends_on`.
  EXPECT_EQ(after.labels, (std::vector<std::string>{"ui", ""}));
  EXPECT_EQ(after.duplicate_of, std::optional<std::string>("task-x-1"));
  EXPECT_EQ(after.depends_on, (std::vector<std::string>{"bli-a-1", "bli-b-2"}));
  EXPECT_EQ(after.raw_text, "paste");
  EXPECT_EQ(after.grooming_status, "running");
  ASSERT_EQ(sync_->requests().size(), 1u);
  EXPECT_EQ(sync_->requests()[0].message, "update bli-fix-login-1");
  app_->run_pending();
  EXPECT_EQ(app_->events_named("quorvel:backlog-changed"), std::vector<json>{json::object()});

  // Only the id: rewritten, committed and announced all the same; null title leaves it.
  EXPECT_EQ(reply("quorvel_update_backlog_item", {{"item_id", "bli-fix-login-1"}, {"title", nullptr}, {"size", " M "}}),
            "Updated backlog item bli-fix-login-1 (status: running)");
  EXPECT_EQ(item("bli-fix-login-1").title, "Fix the login button");
  // " M " is trimmed and lowercased before it is checked against the allowed sizes.
  EXPECT_EQ(item("bli-fix-login-1").size, std::optional<std::string>("m"));
  EXPECT_EQ(reply("quorvel_update_backlog_item", {{"item_id", "bli-fix-login-1"}, {"size", nullptr}, {"labels", json::array()}}),
            "Updated backlog item bli-fix-login-1 (status: running)");
  // For size, null clears the value, whereas the number 3 in the first call was ignored.
  EXPECT_FALSE(item("bli-fix-login-1").size);
  EXPECT_TRUE(item("bli-fix-login-1").labels.empty());
  EXPECT_EQ(sync_->requests().size(), 3u);
}

TEST_F(BacklogTools, RefusalsLeaveTheItemAsItWas) {
  write_item("bli-fix-login-1");
  const std::string before = quorvel::testing::read_file(backlog() / "bli-fix-login-1.md");
  // Each id fails for its own reason: absent or null, empty, malformed, or well formed but without
  // a file. The last row pairs a valid title with a bad dependency, so the comparison further down
  // also proves that a refused call does not save its valid half.
  const std::pair<json, std::string> cases[] = {
      {json::object(), "Missing required argument: item_id"},
      {{{"item_id", nullptr}}, "Missing required argument: item_id"},
      {{{"item_id", ""}}, "Backlog item ID must not be empty"},
      {{{"item_id", "../../etc/passwd"}}, "Invalid backlog item ID: ../../etc/passwd"},
      {{{"item_id", "bli-gone-2"}}, "Failed to read backlog item bli-gone-2: No such file or directory (os error 2)"},
      {{{"item_id", "bli-fix-login-1"}, {"size", "XXL"}}, "Invalid backlog item size `XXL`. Must be one of: xs, s, m, l, xl"},
      {{{"item_id", "bli-fix-login-1"}, {"title", "x"}, {"depends_on", {"BLI-A-1"}}}, "Invalid backlog item ID: BLI-A-1"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(reply("quorvel_update_backlog_item", args), "error: " + error) << args;
  EXPECT_EQ(reply("quorvel_complete_grooming", {{"item_id", "bli-fix-login-1"}}), "error: Missing required argument: summary");
  EXPECT_EQ(reply("quorvel_complete_grooming", {{"summary", "x"}}), "error: Missing required argument: item_id");
  EXPECT_EQ(quorvel::testing::read_file(backlog() / "bli-fix-login-1.md"), before);
  EXPECT_TRUE(sync_->requests().empty());
  EXPECT_EQ(changes(), 0u);
  // Done last, because without a repository path the tools can no longer reach the backlog that
  // the checks above rely on.
  ASSERT_TRUE(state().clear_repo_path());
  EXPECT_EQ(reply("quorvel_list_backlog_candidates", json::object()),
            "error: No repository path set. Open a repository first.");
}

TEST_F(BacklogTools, CompleteGroomingWhateverTheStatus) {
  backlog::BacklogItem ten = write_item("bli-fix-login-1");
  // Ten entries fill the log, stamped from 00:00:00Z to 00:00:09Z, so that completing the item
  // would make eleven.
  for (int i = 0; i < 10; ++i) ten.events.push_back({"grooming_started", "2026-01-01T00:00:0" + std::to_string(i) + "Z", {}, {}});
  ten.grooming_error = "earlier";
  quorvel::testing::write_file(backlog() / "bli-fix-login-1.md", backlog::serialize_item(ten).value());
  // An empty summary is accepted and stored, while a missing one is refused; the reply then simply
  // ends after the dash and space.
  EXPECT_EQ(reply("quorvel_complete_grooming", {{"item_id", "bli-fix-login-1"}, {"summary", ""}}),
            "Grooming completed for bli-fix-login-1 \xE2\x80\x94 ");
  const backlog::BacklogItem done = item("bli-fix-login-1");
  EXPECT_EQ(done.grooming_status, "completed");
  EXPECT_FALSE(done.grooming_error);
  // Still ten with the completion at the back, so one earlier entry had to make room for it.
  ASSERT_EQ(done.events.size(), 10u);
  EXPECT_EQ(done.events.back().type, "grooming_completed");
  EXPECT_EQ(done.events.back().summary, std::optional<std::string>(""));
  // Both fields must carry the same timestamp; two separate clock readings could differ.
  EXPECT_EQ(done.groomed_at, std::optional<std::string>(done.events.back().timestamp));
  // The item is already completed by now, and completing it again is neither refused nor skipped:
  // it is committed and announced a second time.
  EXPECT_EQ(reply("quorvel_complete_grooming", {{"item_id", "bli-fix-login-1"}, {"summary", "Again"}}),
            "Grooming completed for bli-fix-login-1 \xE2\x80\x94 Again");
  EXPECT_EQ(sync_->requests().size(), 2u);
  EXPECT_EQ(changes(), 2u);
}

TEST_F(BacklogTools, CandidatesListItemsAndTasks) {
  EXPECT_EQ(reply("quorvel_list_backlog_candidates", json::object()),
            "{\n  \"backlogItems\": [],\n  \"recentTasks\": []\n}");
  backlog::BacklogItem a = write_item("bli-fix-login-1", "Fix login", "2026-03-01T00:00:00Z");
  a.epic = "Auth";
  a.labels = {"ui"};
  quorvel::testing::write_file(backlog() / "bli-fix-login-1.md", backlog::serialize_item(a).value());
  write_item("bli-dark-mode-2", "Dark mode", "2026-03-02T00:00:00Z");
  make_task("task-login-page-1", "# Login page\n\nBody.\n");
  // A task may share its id with a backlog item; with no exclusion both are listed, each in its
  // own array.
  make_task("bli-fix-login-1", "# Same id as the item\n");

  // A query that is not a string counts as no query, so nothing is filtered out.
  const json all = tool_json("quorvel_list_backlog_candidates", {{"query", 5}});
  // Whole objects are compared, so the dark mode item must omit epic and labels rather than show
  // them as null. The item created later is expected first.
  EXPECT_EQ(all["backlogItems"],
            json::parse(R"([{"id":"bli-dark-mode-2","title":"Dark mode","source":"backlog","itemType":"task"},
                            {"id":"bli-fix-login-1","title":"Fix login","source":"backlog","itemType":"task","epic":"Auth","labels":["ui"]}])"));
  EXPECT_EQ(all["recentTasks"].size(), 2u);

  // The query is trimmed and matched without regard to case. The exclusion removes the one backlog
  // item that would match, and "Dark mode" does not match at all.
  const json login = tool_json("quorvel_list_backlog_candidates", {{"query", " LOGIN "}, {"exclude_item_id", "bli-fix-login-1"}});
  EXPECT_EQ(login["backlogItems"], json::array());
  // The task with the excluded id is absent as well, even though that id contains "login".
  ASSERT_EQ(login["recentTasks"].size(), 1u);
  EXPECT_EQ(login["recentTasks"][0], (json{{"id", "task-login-page-1"}, {"title", "Login page"}, {"source", "task"}}));
  // Listing only reads, so it must neither request a commit nor announce a change.
  EXPECT_TRUE(sync_->requests().empty());
  EXPECT_EQ(changes(), 0u);
}

}  // namespace
}  // namespace quorvel::mcp::tools
