// The page's memory commands as the page calls them: argument decoding, the open project, the
// store lock, the events, and what each answers.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "memory/consolidation.hpp"
#include "memory/external_edit.hpp"
#include "memory/meta.hpp"
#include "memory/store.hpp"
#include "memory/usage.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Seeds entries straight through the store and exercises the commands against the same project.
// Seeding this way sends no change event, so the events a test counts come from its own commands.
class MemoryCommands : public quorvel::testing::ProjectFixture {
 protected:
  // Change events are posted to the main thread and hold the app until they run.
  void TearDown() override { app_->run_pending(); }
  // Stores an entry through the store, as an agent would; its id.
  std::string remember(const std::string& category, const std::string& summary, float importance = 0.6f) {
    // The content is derived from the summary, so "Tabs" is stored with "Tabs in detail"; the edit
    // test relies on that wording.
    auto done = memory::store::insert({}, repo(), category, importance, summary, summary + " in detail", "task-x");
    EXPECT_TRUE(done) << done.error();
    return done ? done->entry.id : std::string();
  }
  // Archived entries are included, which lets a test inspect an entry after it was archived or
  // superseded.
  std::vector<memory::store::MemoryEntry> entries() { return *memory::store::read_all_raw(repo()); }
  // "memory:entries-changed" payloads delivered so far (posted ones run first).
  std::vector<json> changes() {
    app_->run_pending();
    return app_->events_named("memory:entries-changed");
  }
  std::string error_of(const char* name, json body) {
    // An unexpected success fails here with the answer printed, and the empty string returned then
    // also fails the caller's comparison.
    auto answer = call(name, std::move(body));
    EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }
};

TEST_F(MemoryCommands, ListingLeavesArchivedEntriesOutUnlessAskedFor) {
  const std::string kept = remember("decision", "Kept");
  const std::string gone = remember("decision", "Gone");
  ASSERT_TRUE(call("archive_memory_entry", {{"id", gone}}));
  // An absent, null or false flag lists one entry; true lists both. Both entries are decisions, so
  // the file and label checks on the first row hold in either order.
  const std::vector<std::pair<json, std::size_t>> cases = {
      {json::object(), 1}, {{{"includeArchived", nullptr}}, 1}, {{{"includeArchived", false}}, 1},
      {{{"includeArchived", true}}, 2}};
  for (const auto& [body, count] : cases) {
    auto listed = call("list_memory_entries", body);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), count) << body.dump();
    EXPECT_EQ((*listed)[0]["file"], "decisions.md");
    EXPECT_EQ((*listed)[0]["categoryLabel"], "Decisions");
  }
  // A count of one would also fit the wrong entry, so the id confirms that the archived one was
  // left out.
  EXPECT_EQ((*call("list_memory_entries", json::object()))[0]["id"], kept);
  EXPECT_EQ(error_of("list_memory_entries", {{"includeArchived", "yes"}}),
            "invalid args `includeArchived` for command `list_memory_entries`: invalid type: string \"yes\", expected a "
            "boolean");
}

TEST_F(MemoryCommands, EditsChangeOnlyWhatWasGivenAndAnnounceThemselves) {
  const std::string id = remember("convention", "Tabs");
  // The whole number 2 is accepted for a fractional field and brought down to the upper bound,
  // 1.0. Summary and content are not in the body and must survive.
  auto updated = call("update_memory_entry", {{"id", id}, {"importance", 2}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)["importance"], 1.0);
  EXPECT_EQ((*updated)["summary"], "Tabs");
  EXPECT_EQ((*updated)["content"], "Tabs in detail");
  EXPECT_FALSE(updated->contains("file")) << "the entry alone is answered";

  // This time importance is left out. It has to remain at 1.0 from the previous edit, not return
  // to the 0.6 it was created with.
  ASSERT_TRUE(call("update_memory_entry", {{"id", id}, {"summary", "Spaces"}}));
  EXPECT_EQ(entries()[0].summary, "Spaces");
  EXPECT_EQ(entries()[0].importance, 1.0f) << "an absent importance stays as it was";

  auto sent = changes();
  // Two successful edits give two events; creating the entry added none.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["id"], id);
  EXPECT_EQ(sent[0]["file"], "project-facts.md");

  EXPECT_EQ(error_of("update_memory_entry", {{"id", "01NOPE"}}), "Memory entry not found: 01NOPE");
  EXPECT_EQ(changes().size(), 2u) << "a failed edit announces nothing";
}

TEST_F(MemoryCommands, SupersedingAnswersTheNewEntryLinkedToTheOld) {
  const std::string old_id = remember("pattern", "Old way");
  // Importance is required here, though an update may omit it. The refusal comes from decoding, so
  // the old entry is still live for the next call.
  EXPECT_EQ(error_of("supersede_memory_entry", {{"oldId", old_id}, {"summary", "s"}, {"content", "c"}}),
            "invalid args `importance` for command `supersede_memory_entry`: command supersede_memory_entry missing "
            "required key importance");
  auto made = call("supersede_memory_entry", {{"oldId", old_id}, {"summary", "New way"}, {"content", "Better"}, {"importance", 1}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["supersedes"], old_id);
  EXPECT_EQ((*made)["sourceTaskId"], "ui-supersede");
  EXPECT_EQ((*made)["importance"], 1.0);
  auto all = entries();
  // Just the old and the new entry: the refused call stored nothing. The link runs both ways,
  // `supersedes` on the new one and `superseded_by` on the old.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].archived);
  EXPECT_EQ(all[0].superseded_by, (*made)["id"].get<std::string>());

  // The replacement can itself be replaced. A given source task is kept, where the earlier call
  // without one fell back to "ui-supersede".
  auto sourced = call("supersede_memory_entry", {{"oldId", (*made)["id"]}, {"summary", "Newest"}, {"content", "c"},
                                                 {"importance", 0.25}, {"sourceTaskId", "task-9"}});
  ASSERT_TRUE(sourced);
  EXPECT_EQ((*sourced)["sourceTaskId"], "task-9");
}

TEST_F(MemoryCommands, ArchivingTwiceSucceedsAndRefreshesTheEntry) {
  const std::string id = remember("mistake", "Forgot");
  auto first = call("archive_memory_entry", {{"id", id}});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["archived"], true);
  // Archiving an entry that is already archived is a success, not an error.
  ASSERT_TRUE(call("archive_memory_entry", {{"id", id}}));
  EXPECT_TRUE(entries()[0].archived);
}

TEST_F(MemoryCommands, APoisonedStoreLockRefusesEveryEditBeforeAnythingIsRead) {
  const std::string id = remember("decision", "Locked");
  // The entry is made before the lock is poisoned, so the commands below get a real id and valid
  // arguments, leaving the lock as the reason for refusal.
  state().memory_store_mutex.poison();
  const std::string poisoned = "memory_store_mutex poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(error_of("update_memory_entry", {{"id", id}, {"summary", "x"}}), poisoned);
  EXPECT_EQ(error_of("archive_memory_entry", {{"id", id}}), poisoned);
  EXPECT_EQ(error_of("supersede_memory_entry", {{"oldId", id}, {"summary", "s"}, {"content", "c"}, {"importance", 0.5}}),
            poisoned);
  EXPECT_EQ(error_of("resolve_external_edit", {{"file", "decisions.md"}, {"action", "reload"}}), poisoned);
  // Reading the store directly still works with the mutex poisoned, which makes it possible to
  // show that no edit got through.
  EXPECT_FALSE(entries()[0].archived);
  EXPECT_TRUE(changes().empty());
}

TEST_F(MemoryCommands, WithoutAProjectEveryCommandSaysSo) {
  ASSERT_TRUE(state().clear_repo_path());
  // The bodies carry the required arguments, so decoding passes. Ids such as "x" match nothing, so
  // the project check has to come before the lookup or a not-found error would appear instead.
  const std::vector<std::pair<const char*, json>> calls = {
      {"list_memory_entries", json::object()},
      {"get_recent_memory_reads", json::object()},
      {"detect_external_edits", json::object()},
      {"get_memory_health", json::object()},
      {"get_consolidation_failures", json::object()},
      {"dismiss_consolidation_failure", {{"id", "x"}}},
      {"retry_consolidation_failure", {{"id", "x"}}},
      {"run_consolidation", json::object()},
      {"update_memory_entry", {{"id", "x"}}},
      {"resolve_external_edit", {{"file", "decisions.md"}, {"action", "overwrite"}}},
  };
  for (const auto& [name, body] : calls) EXPECT_EQ(error_of(name, body), state::kNoRepoPath) << name;
}

TEST_F(MemoryCommands, RecentReadsAreCappedAndTheLimitIsAWholeNumber) {
  std::vector<memory::usage::UsageRecord> records;
  // 130 records exceed the cap of 100, with timestamps one second apart. The last, i = 129, gets
  // 129 / 60 = 2 minutes and 129 % 60 = 9 seconds, giving 00:02:09.
  for (int i = 0; i < 130; ++i)
    records.push_back({"E" + std::to_string(i), "task-1", "scope", fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 60, i % 60)});
  ASSERT_TRUE(memory::usage::record_reads(repo(), records));
  // An absent or null limit means 20, and 500 is cut to 100. Zero is a real limit that returns
  // nothing, not a request for the default.
  const std::vector<std::pair<json, std::size_t>> counts = {
      {json::object(), 20}, {{{"limit", nullptr}}, 20}, {{{"limit", 500}}, 100}, {{{"limit", 0}}, 0}, {{{"limit", 7}}, 7}};
  for (const auto& [body, count] : counts) {
    auto reads = call("get_recent_memory_reads", body);
    ASSERT_TRUE(reads) << reads.error();
    EXPECT_EQ(reads->size(), count) << body.dump();
  }
  // A limit of 1 returns the latest record, so reads come newest first. Comparing the dumped text
  // fixes the key order too.
  auto newest = call("get_recent_memory_reads", {{"limit", 1}});
  EXPECT_EQ((*newest)[0].dump(), R"({"entryId":"E129","taskId":"task-1","stage":"scope","timestamp":"2026-01-01T00:02:09Z"})");
  // A negative number, a fraction and a numeric string are refused, not rounded or converted.
  for (const json& bad : {json(-1), json(2.5), json("3")})
    EXPECT_TRUE(error_of("get_recent_memory_reads", {{"limit", bad}}).starts_with("invalid args `limit`")) << bad;
}

TEST_F(MemoryCommands, OutsideEditsAreFoundAndSettledEitherWay) {
  remember("decision", "Rendered");
  // A file the store rendered itself does not count as an outside edit.
  EXPECT_EQ(call("detect_external_edits", json::object())->size(), 0u);
  quorvel::testing::write_file(quorvel() / "memory" / "decisions.md",
                               "# Decisions\n\n- **Typed by hand** -- In an editor.\n");
  auto found = call("detect_external_edits", json::object());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["file"], "decisions.md");

  // The event list is cumulative, so later checks compare against this count.
  const std::size_t before = changes().size();
  // The action is matched by exact case, and the error repeats the word as it was sent.
  for (const char* bad : {"Reload", "OVERWRITE", "discard"})
    EXPECT_EQ(error_of("resolve_external_edit", {{"file", "decisions.md"}, {"action", bad}}),
              "invalid args `action` for command `resolve_external_edit`: unknown variant `" + std::string(bad) +
                  "`, expected `reload` or `overwrite`");
  EXPECT_EQ(error_of("resolve_external_edit", {{"file", "notes.md"}, {"action", "reload"}}),
            "Unknown memory filename: notes.md");
  EXPECT_EQ(changes().size(), before) << "refusals announce nothing";

  ASSERT_TRUE(call("resolve_external_edit", {{"file", "decisions.md"}, {"action", "reload"}}));
  auto sent = app_->events_named("memory:entries-changed");  // sent at once, not posted
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back(), (json{{"action", "external-edit-resolved"}, {"file", "decisions.md"}}));
  std::vector<std::string> summaries;
  // Reload makes the file win: the hand-typed entry is active and "Rendered" no longer is.
  for (const auto& e : entries())
    if (!e.archived) summaries.push_back(e.summary);
  EXPECT_EQ(summaries, std::vector<std::string>{"Typed by hand"});

  // Overwrite works the other way round: the store wins, the file is written again from its
  // entries, and nothing is left to detect.
  quorvel::testing::write_file(quorvel() / "memory" / "decisions.md", "# scribbled over\n");
  ASSERT_TRUE(call("resolve_external_edit", {{"file", "decisions.md"}, {"action", "overwrite"}}));
  EXPECT_NE(quorvel::testing::read_file(quorvel() / "memory" / "decisions.md").find("**Typed by hand**"),
            std::string::npos);
  EXPECT_EQ(call("detect_external_edits", json::object())->size(), 0u);
}

TEST_F(MemoryCommands, HealthOfAnEmptyProjectListsTheNineCategories) {
  ASSERT_TRUE(memory::meta::update_project_json(repo(), [](memory::meta::ProjectMemoryMeta& m) {
    m.tasks_since_consolidation = 2;
    return true;
  }));
  auto health = call("get_memory_health", json::object());
  ASSERT_TRUE(health) << health.error();
  // Categories are listed even when they hold no entries.
  ASSERT_EQ((*health)["categories"].size(), 9u);
  EXPECT_EQ((*health)["categories"][5].dump(),
            R"({"category":"workflow","categoryLabel":"Workflows","file":"workflows.md","countActive":0,"countArchived":0,"softTarget":20})");
  EXPECT_EQ((*health)["tasksSinceConsolidation"], 2);
  EXPECT_EQ((*health)["totalActive"], 0);
  // With no consolidation so far the key is left out, not sent as null.
  EXPECT_FALSE(health->contains("lastConsolidation"));
}

TEST_F(MemoryCommands, FailuresAreListedDismissedAndRefusedByExactId) {
  ASSERT_TRUE(memory::consolidation::persist_failure(repo(), "task-1", "boom"));
  auto listed = call("get_consolidation_failures", json::object());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const std::string id = (*listed)[0]["id"];
  EXPECT_EQ((*listed)[0]["error"], "boom");

  // The id must contain capitals for this to prove anything; a lower-cased copy is then a
  // different id and is refused.
  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(error_of("dismiss_consolidation_failure", {{"id", lower}}), "Consolidation failure not found: " + lower);
  auto dismissed = call("dismiss_consolidation_failure", {{"id", id}});
  ASSERT_TRUE(dismissed);
  EXPECT_TRUE(dismissed->is_null());
  EXPECT_EQ(call("get_consolidation_failures", json::object())->size(), 0u);
  // An unknown id was refused above, yet this one succeeds after leaving the list, so a dismissed
  // failure must still be recognised by its id.
  EXPECT_TRUE(call("dismiss_consolidation_failure", {{"id", id}})) << "a second dismissal succeeds";
}

TEST_F(MemoryCommands, RunningConsolidationByHandChecksTheTask) {
  quorvel::testing::write_fixture_task(tasks(), {.id = "task-open", .status = "active"});
  // Three separate refusals: a task that exists but is still active, a well-formed id with no
  // directory, and an id whose form is invalid.
  EXPECT_EQ(error_of("run_consolidation", {{"taskId", "task-open"}}), "Task task-open is not completed (status: active)");
  EXPECT_EQ(error_of("run_consolidation", {{"taskId", "task-none"}}), "Task directory not found: task-none");
  EXPECT_EQ(error_of("run_consolidation", {{"taskId", "Bad Id"}}), "Invalid task ID: Bad Id");
  // Without a task id, or with null, the command looks for candidates itself. The active task does
  // not qualify, and finding none is a success with a message.
  for (const json& body : {json::object(), json{{"taskId", nullptr}}}) {
    auto answer = call("run_consolidation", body);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "No tasks to consolidate");
  }
  // Being completed is not enough: `consolidatedAt` takes the task out of the candidates.
  quorvel::testing::write_fixture_task(
      tasks(), {.id = "task-done", .status = "completed", .state_extra = {{"consolidatedAt", "2026-01-01T00:00:00Z"}}});
  EXPECT_EQ(*call("run_consolidation", json::object()), "No tasks to consolidate") << "already consolidated";
}

}  // namespace
}  // namespace quorvel::commands
