// Consolidation without a session registry: the trigger's tiers, the kick-off prompt, tasks that
// wait, failed starts with their retries and dismissals, and the two threads' bodies.

#include <gtest/gtest.h>

#include <atomic>

#include "memory/consolidation.hpp"
#include "memory/meta.hpp"
#include "memory_fixture.hpp"
#include "util/utf8.hpp"

namespace quorvel::memory {
namespace {

using testing::MemoryTest;
using testing::RecordedEvents;

TEST(MemoryConsolidation, TriggerTiersAndCounter) {
  struct Step {
    std::optional<std::string_view> tier;
    bool start;
    std::uint32_t counter;
  };
  // From 0: standard tasks start every third completion; trivial ones count but never start; a
  // full one always starts; an unclassified task counts like a standard one.
  const std::vector<Step> steps = {{"standard", false, 1}, {std::nullopt, false, 2}, {"standard", true, 0},
                                   {"trivial", false, 1},  {"trivial", false, 2},   {"trivial", false, 3},
                                   {"weird", true, 0},     {"full", true, 0},       {"standard", false, 1}};
  // Each step starts from the counter the one before it left. The three trivial steps bring it to
  // 3 without a start, then "weird" starts from there. The trigger thus has to be "three or more";
  // a test for exactly three would miss it once trivial tasks had carried the counter past the
  // mark.
  std::uint32_t counter = 0;
  for (const Step& s : steps) {
    auto d = consolidation::decide(s.tier, counter);
    EXPECT_EQ(d.start, s.start) << s.tier.value_or("none") << " from " << counter;
    EXPECT_EQ(d.counter, s.counter) << s.tier.value_or("none") << " from " << counter;
    counter = d.counter;
  }
}

// The same rule as above, but with the counter read from and written back to project.json on each
// call, so the count lasts between completions. The call that starts a consolidation also stores
// the reset to 0.
TEST_F(MemoryTest, CountingCompletionsKeepsTheCounterInTheMetadata) {
  EXPECT_FALSE(consolidation::count_completion(repo(), "task-a", "standard"));
  EXPECT_FALSE(consolidation::count_completion(repo(), "task-b", std::nullopt));
  EXPECT_EQ(meta::read_project_json(repo()).tasks_since_consolidation, 2u);
  EXPECT_TRUE(consolidation::count_completion(repo(), "task-c", "standard"));
  EXPECT_EQ(meta::read_project_json(repo()).tasks_since_consolidation, 0u);
}

TEST_F(MemoryTest, KickoffPromptSections) {
  const std::string task = "task-tide-01234567abcd";
  // Without any file: the target, empty memory blocks and the instruction.
  const std::string files =
      "## Current Memory Files (rendered .md \xE2\x80\x94 reference only)\n### Project Facts\n\n\n"
      "### Builder Preferences\n\n\n### Decisions\n\n\n### Workflows\n\n\n### Mistakes\n";
  const std::string instruction =
      "Extract reusable knowledge from this completed task. Use quorvel_remember to write each memory entry. "
      "When done, call quorvel_consolidation_complete with the task id and the numbers of memories created, "
      "updated and archived, then present a consolidation report.";
  // Sections whose file is missing are left out altogether, heading included. The five memory
  // files are the exception: their headings stay with nothing beneath them.
  EXPECT_EQ(consolidation::kickoff_prompt(repo(), task),
            "## Consolidation Target: " + task + "\n\n" + files + "\n\n" + instruction);

  quorvel::testing::write_file(repo() / ".quorvel/project.md", "# Tides\n");
  quorvel::testing::write_file(repo() / ".quorvel/tasks" / task / "task.md", "---\ntitle: T\n---\n");
  quorvel::testing::write_file(repo() / ".quorvel/tasks" / task / "state.json", "{\"status\":\"completed\"}");
  // The second line feed is there to be trimmed: entries.jsonl loses its trailing blank lines
  // before it goes into the fenced block. The Markdown files are inserted as they are, so "#
  // Tides" is followed by its own line feed plus the two that separate sections.
  write("entries.jsonl", "{\"id\":\"A\"}\n\n");
  write("decisions.md", "# Past Decisions\n");
  write("project.json", "{}");
  const std::string prompt = consolidation::kickoff_prompt(repo(), task);
  // Compared as one whole text, so the order of the sections and the blank lines between them are
  // fixed as well. A change to any heading or separator in the prompt has to be made here too.
  EXPECT_EQ(prompt, "## Project Profile\n# Tides\n\n\n## Consolidation Target: " + task +
                        "\n\n## Task Body\n---\ntitle: T\n---\n\n\n## Task State (state.json)\n```json\n{\"status\":\"completed\"}\n```"
                        "\n\n## Memory Entries (entries.jsonl \xE2\x80\x94 authoritative)\n```jsonl\n{\"id\":\"A\"}\n```\n\n"
                        "## Current Memory Files (rendered .md \xE2\x80\x94 reference only)\n### Project Facts\n\n\n"
                        "### Builder Preferences\n\n\n### Decisions\n# Past Decisions\n\n\n### Workflows\n\n\n### Mistakes\n"
                        "\n\n## Memory Metadata (project.json)\n```json\n{}\n```\n\n" + instruction);
  EXPECT_EQ(prompt.find("quorvel_request_review"), std::string::npos);
  EXPECT_EQ(consolidation::system_prompt("body"), "## Agent Instructions\nbody");
}

TEST_F(MemoryTest, TasksAwaitingConsolidation) {
  // Takes the state as raw text so that a case can also store something that is not valid JSON.
  auto task = [&](const std::string& id, const std::string& state) {
    quorvel::testing::write_file(repo() / ".quorvel/tasks" / id / "state.json", state);
  };
  // A repository without a tasks folder gives an empty list, not an error.
  EXPECT_TRUE(consolidation::tasks_awaiting_consolidation(repo())->empty());
  task("task-done", R"({"status":"completed"})");
  task("task-null", R"({"status":"completed","consolidatedAt":null})");
  task("task-stamped", R"({"status":"completed","consolidatedAt":"2026-01-01T00:00:00Z"})");
  task("task-open", R"({"status":"in_progress"})");
  // A state file that does not parse, like the folder without one below, is passed over; it must
  // not keep the other tasks from being found.
  task("task-broken", "{");
  std::filesystem::create_directories(repo() / ".quorvel/tasks/task-empty");
  auto found = consolidation::tasks_awaiting_consolidation(repo());
  ASSERT_TRUE(found);
  // Sorted first, so the check does not depend on the order in which the tasks are found.
  std::sort(found->begin(), found->end());
  // Completed and not yet stamped is what counts. A consolidatedAt of null is the same as none at
  // all.
  EXPECT_EQ(*found, (std::vector<std::string>{"task-done", "task-null"}));
}

TEST_F(MemoryTest, FailuresAreRecordedRetriedAndDismissed) {
  EXPECT_TRUE(consolidation::get_consolidation_failures(repo()).empty());
  ASSERT_TRUE(consolidation::persist_failure(repo(), "task-a", "Concurrency limit reached: 1/1 PTY sessions active"));
  ASSERT_TRUE(consolidation::persist_failure(repo(), "task-b", "boom"));
  auto listed = consolidation::get_consolidation_failures(repo());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id.size(), 26u);
  EXPECT_FALSE(listed[0].retried || listed[0].dismissed);
  const std::string first = listed[0].id;

  // Marking a failure as retried hands back its task id, which is what the caller needs to start
  // that task's consolidation again.
  auto task = consolidation::mark_retried(repo(), first);
  ASSERT_TRUE(task);
  EXPECT_EQ(*task, "task-a");
  // A retried failure stays in the list; it leaves only when it is dismissed.
  EXPECT_TRUE(consolidation::get_consolidation_failures(repo())[0].retried);
  // Hides the failure from the list by setting its dismissed flag. The record itself is kept, as
  // the next checks show.
  consolidation::dismiss_after_retry(repo(), first);
  ASSERT_EQ(consolidation::get_consolidation_failures(repo()).size(), 1u);
  // Still in the file, and still retriable by its id.
  auto all = *meta::read_project_json(repo()).consolidation_failures;
  EXPECT_TRUE(all[0].retried && all[0].dismissed);
  EXPECT_TRUE(consolidation::mark_retried(repo(), first));

  // The id comes from the list read at the start. It is still good because failures are addressed
  // by id, not by their place in the list, which has since become shorter.
  ASSERT_TRUE(consolidation::dismiss_consolidation_failure(repo(), listed[1].id));
  ASSERT_TRUE(consolidation::dismiss_consolidation_failure(repo(), listed[1].id));  // again: fine
  EXPECT_TRUE(consolidation::get_consolidation_failures(repo()).empty());

  // The lower-cased copy of a real id must be unknown too: ids are compared exactly, and both
  // operations give the same error.
  for (const std::string& unknown : {std::string("nope"), util::lower_ascii(first)}) {
    auto retried = consolidation::mark_retried(repo(), unknown);
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.error(), "Consolidation failure not found: " + unknown);
    auto dismissed = consolidation::dismiss_consolidation_failure(repo(), unknown);
    ASSERT_FALSE(dismissed);
    EXPECT_EQ(dismissed.error(), "Consolidation failure not found: " + unknown);
  }
}

TEST_F(MemoryTest, TheRunnerRecordsAndAnnouncesAFailedStart) {
  RecordedEvents events;
  // The start is passed in as a function, so no real session is needed. When it succeeds, the
  // runner neither records nor announces anything.
  consolidation::consolidation_runner([] { return Result<std::string>("Consolidation started for t (session: s)"); },
                                      repo(), "task-a", events.sink());
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(consolidation::get_consolidation_failures(repo()).empty());

  consolidation::consolidation_runner([] { return Result<std::string>(fail("No embedded agent prompt for 'memory-consolidator'")); },
                                      repo(), "task-a", events.sink());
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, "memory:consolidation-failed");
  auto failures = consolidation::get_consolidation_failures(repo());
  ASSERT_EQ(failures.size(), 1u);
  // The event is compared with the recorded failure, not with a literal, so that both places are
  // sure to show the same error text.
  EXPECT_EQ(events.events[0].second,
            (nlohmann::json{{"taskId", "task-a"}, {"error", failures[0].error}}));

  // Recording fails (the memory folder is a file): the event still goes out.
  quorvel::testing::TempDir broken;
  // A plain file where the folder belongs makes the recording fail.
  quorvel::testing::write_file(broken.path() / ".quorvel" / "memory", "a file");
  consolidation::consolidation_runner([] { return Result<std::string>(fail("boom")); }, broken.path(), "task-b", events.sink());
  // Announcing must not depend on recording: the event still carries the error of the start
  // itself, not that of the failed write.
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[1].second["error"], "boom");
}

TEST(MemoryConsolidation, TheMonitorReportsTheEndOnceTheSessionHasLeft) {
  RecordedEvents events;
  // Counts the calls of the check, which answers true while the session is still registered. With
  // ++polls < 4 the calls give true, true, true, false, so the monitor has to stop at exactly the
  // fourth.
  std::atomic<int> polls = 0;
  // Still registered for three polls (one of them unanswerable), then gone.
  consolidation::consolidation_completion_monitor([&] { return ++polls < 4; }, std::chrono::milliseconds(1),
                                                  events.sink(), "sess-1", "task-a");
  EXPECT_EQ(polls.load(), 4);
  // The monitor runs on the test's own thread and returns after announcing, so the event can be
  // checked at once. Polls that find the session still there send nothing.
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, "quorvel:consolidation-finished");
  EXPECT_EQ(events.events[0].second, (nlohmann::json{{"sessionId", "sess-1"}, {"taskId", "task-a"}}));

  polls = 0;
  consolidation::consolidation_completion_monitor([&] { return ++polls < 1; }, std::chrono::milliseconds(1), events.sink(),
                                                  "sess-2", "task-a");  // already gone at the first check
  // A session that has already left is noticed at the first check and still reported, so a very
  // short run does not lose its event.
  EXPECT_EQ(polls.load(), 1);
  // The recorder keeps the first run's event, which puts this one at index 1.
  EXPECT_EQ(events.events[1].second["sessionId"], "sess-2");
}

TEST_F(MemoryTest, HistoryRowsAreAppendedWithSortedKeys) {
  ASSERT_TRUE(consolidation::append_history(repo(), {"task-a", "2026-01-01T00:00:00.5+00:00", 2, 1, 1}));
  // A run that changed nothing still gets its row, and a second row for the same task is added
  // next to the first, not merged into it.
  ASSERT_TRUE(consolidation::append_history(repo(), {"task-a", "2026-01-02T00:00:00+00:00", 0, 0, 0}));
  auto m = meta::read_project_json(repo());
  ASSERT_EQ(m.consolidation_history.size(), 2u);
  // The arguments are given as created 2, updated 1, archived 1, while the stored keys are in
  // alphabetical order. The time is kept as passed, with its fraction and offset.
  EXPECT_EQ(m.consolidation_history[0].dump(),
            R"({"entriesArchived":1,"entriesCreated":2,"entriesUpdated":1,"taskId":"task-a","timestamp":"2026-01-01T00:00:00.5+00:00"})");
}

}  // namespace
}  // namespace quorvel::memory
