/*
 * Calls the grooming queue directly, with a fake host in place of the application. Enqueuing an id
 * runs the pump, which takes a slot, marks the item running on disk, commits and asks the host for
 * a groomer. The tests play the groomer's end themselves: they remove its session and call
 * monitor_groomer, which records the outcome, frees the slot and pumps again. Item state lives in
 * files of a temporary project, while the waiting ids and the running count live in the host's
 * guarded queue, and the checks compare the two. The last tests cover the stored records and the
 * launch settings.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "backlog/capture.hpp"
#include "backlog/groomer_launch.hpp"
#include "backlog/grooming_queue.hpp"
#include "backlog/item_fixture.hpp"
#include "backlog/grooming_records.hpp"
#include "backlog/store.hpp"
#include "support/fixtures.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The application as the pump sees it: groomers "start" at once and are watched by the test.
class FakeHost : public GroomingHost {
 public:
  explicit FakeHost(fs::path folder) : folder_(std::move(folder)) {}

  platform::Guarded<GroomingQueue>& queue() override { return queue_; }
  Result<fs::path> backlog_folder() override {
    if (no_project) return fail("No repository path set. Open a repository first.");
    return folder_;
  }
  void commit(const std::string& message) override { commits.push_back(message); }
  void changed() override { ++changes; }
  // Notes the attempt before it can fail, so refused starts show up in `started` too. The status
  // is taken at this moment, which proves the item was marked running before its groomer began.
  // Session names follow the number of attempts: the first is "session-1".
  Result<std::string> start_groomer(const BacklogItem& item) override {
    started.push_back(item.id);
    started_status.push_back(item.grooming_status);
    if (start_error) return fail(*start_error);
    std::string session = "session-" + std::to_string(started.size());
    std::lock_guard lock(mutex_);
    present_.insert(session);
    return session;
  }
  // Starts no monitor. The test calls monitor_groomer itself, so a groomer's end is handled at a
  // known point.
  void watch(const std::string& session_id, const std::string& item_id, const fs::path& folder) override {
    watched.push_back({session_id, item_id});
    EXPECT_EQ(folder, folder_);
  }
  bool session_present(const std::string& session_id) override {
    std::lock_guard lock(mutex_);
    return present_.contains(session_id);
  }
  MonitorTiming monitor_timing() override { return {std::chrono::milliseconds(1), max_lookups}; }

  // Tells nobody about the end; a monitor finds out at its next session_present lookup.
  void end_session(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    present_.erase(session_id);
  }
  struct Snapshot {
    std::deque<std::string> queue;
    std::uint32_t running = 0;
  };
  // Copies both values under one lock so that they belong together, and frees the lock on return,
  // before the next call that needs the queue.
  Snapshot snapshot() {
    auto q = queue_.lock();
    return {q->queue, q->running};
  }

  bool no_project = false;
  std::optional<std::string> start_error;
  // Limits how often a monitor looks before it gives up; with the 1 ms interval, 1800 lookups take
  // about two seconds.
  std::uint32_t max_lookups = 1800;
  std::vector<std::string> commits;
  int changes = 0;
  std::vector<std::string> started;
  std::vector<std::string> started_status;
  std::vector<std::pair<std::string, std::string>> watched;

 private:
  fs::path folder_;
  platform::Guarded<GroomingQueue> queue_;
  // Guards present_ alone; the recording vectors above are not covered by it.
  std::mutex mutex_;
  std::set<std::string> present_;
};

// A set-up project: its `.quorvel/` is there (the backlog never makes it).
class Grooming : public ::testing::Test {
 protected:
  Grooming() { fs::create_directories(tmp_.path() / ".quorvel"); }
  fs::path folder() const { return tmp_.path() / ".quorvel" / "backlog"; }
  std::string capture(const std::string& text) { return capture_item_in_dir(folder(), text).value().id; }
  BacklogItem item(const std::string& id) { return read_item_in_dir(folder(), id).value(); }

  testing::TempDir tmp_;
  // Has to stay below tmp_: members are built in the order of declaration, and this one reads
  // tmp_'s path.
  FakeHost host_{tmp_.path() / ".quorvel" / "backlog"};
};

TEST_F(Grooming, AtMostThreeRunAndEachEndStartsTheNext) {
  std::vector<std::string> ids;
  for (const char* text : {"one", "two", "three", "four", "five"}) {
    ids.push_back(capture(text));
    enqueue_grooming_for_item(host_, ids.back());
  }
  EXPECT_EQ(host_.started, (std::vector<std::string>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(host_.started_status, (std::vector<std::string>(3, "running")));
  // Three slots are taken at once by the first three ids, so the other two wait in the order they
  // came.
  EXPECT_EQ(host_.snapshot().queue, (std::deque<std::string>{ids[3], ids[4]}));
  EXPECT_EQ(host_.snapshot().running, 3u);
  EXPECT_EQ(item(ids[0]).events.at(0).type, "grooming_started");
  // One commit per started item; those still waiting have not been touched on disk.
  EXPECT_EQ(host_.commits, (std::vector<std::string>{"update " + ids[0], "update " + ids[1], "update " + ids[2]}));

  // The first groomer completes through the tool and exits: its item stays completed.
  ASSERT_TRUE(complete_grooming_in_dir(folder(), ids[0], "Tidied"));
  // The session must be gone before the monitor is called, or the call would keep polling on this
  // very thread until its lookups ran out.
  host_.end_session("session-1");
  monitor_groomer(host_, "session-1", ids[0], folder());
  EXPECT_EQ(item(ids[0]).grooming_status, "completed");
  // The freed slot goes straight to the next waiting id, so the count falls to two and is back at
  // three.
  EXPECT_EQ(host_.started.size(), 4u);
  EXPECT_EQ(host_.started.back(), ids[3]);

  // The second exits without completing: failed, and the last queued item starts.
  host_.end_session("session-2");
  monitor_groomer(host_, "session-2", ids[1], folder());
  const BacklogItem failed = item(ids[1]);
  EXPECT_EQ(failed.grooming_status, "failed");
  EXPECT_EQ(failed.grooming_error, std::optional<std::string>("Grooming agent exited without completing."));
  EXPECT_EQ(failed.events.back().type, "grooming_failed");
  EXPECT_EQ(host_.started.back(), ids[4]);
  EXPECT_TRUE(host_.snapshot().queue.empty());
  EXPECT_EQ(host_.snapshot().running, 3u);
}

TEST_F(Grooming, AnIdIsQueuedOnceAndThePumpStillRuns) {
  const std::string a = capture("a");
  {
    // Fills every slot so that enqueuing can't start anything. The block ends before the calls
    // below, which take the same lock.
    auto q = host_.queue().lock();
    q->running = kMaxGroomers;
  }
  enqueue_grooming_for_item(host_, a);
  enqueue_grooming_for_item(host_, a);
  EXPECT_EQ(host_.snapshot().queue.size(), 1u);
  {
    auto q = host_.queue().lock();
    // Frees one of the three slots without pumping, so the id is still waiting.
    q->running = 2;
  }
  // The id is already queued and isn't added again, yet the call still pumps, which starts it
  // once.
  enqueue_grooming_for_item(host_, a);
  EXPECT_EQ(host_.started, std::vector<std::string>{a});
}

TEST_F(Grooming, AGroomerThatCannotStartPutsTheItemBackAtTheHead) {
  const std::string a = capture("a");
  const std::string b = capture("b");
  // The error is the host's, not the item's, so the item has to keep its place and be tried again.
  host_.start_error = "All agent slots busy (5/5). Capture saved; grooming queued.";
  ::testing::internal::CaptureStderr();
  enqueue_grooming_for_item(host_, a);
  enqueue_grooming_for_item(host_, b);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[backlog groomer] spawn failed for " + a +
                     ": All agent slots busy (5/5). Capture saved; grooming queued.\n"),
            std::string::npos)
      << err;
  // The first call tries a and puts it back; the second adds b, tries a again and stops at that
  // failure. So a has two start events and b none, and a is still ahead of b.
  EXPECT_EQ(host_.snapshot().queue, (std::deque<std::string>{a, b}));
  // The slot taken for each failed attempt must be given back, or three failures would block the
  // queue for good.
  EXPECT_EQ(host_.snapshot().running, 0u);
  const BacklogItem reverted = item(a);
  EXPECT_EQ(reverted.grooming_status, "pending");
  EXPECT_EQ(reverted.events.size(), 2u);  // each start attempt left its event
  EXPECT_EQ(item(b).grooming_status, "pending");
  EXPECT_TRUE(item(b).events.empty());
  // Marked running, then back to pending: two commits for each attempt.
  EXPECT_EQ(host_.commits, (std::vector<std::string>(4, "update " + a)));
}

// An item deleted while it waited must not block the ids behind it.
TEST_F(Grooming, AnItemGoneFromDiskIsDroppedFromTheQueue) {
  const std::string gone = capture("gone");
  const std::string broken = capture("broken");
  const std::string next = capture("next");
  {
    auto q = host_.queue().lock();
    // With all slots taken the three ids stay queued, which gives the test time to damage two of
    // them.
    q->running = kMaxGroomers;
  }
  for (const std::string& id : {gone, broken, next}) enqueue_grooming_for_item(host_, id);
  fs::remove(folder() / (gone + ".md"));
  write_file(folder() / (broken + ".md"), "not an item");
  ::testing::internal::CaptureStderr();
  // Frees one slot, going from three to two. The pump drops the missing and the unreadable item,
  // then starts the third, which brings the count back to three.
  release_grooming_slot_and_pump(host_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[backlog groomer] could not mark " + gone + " running: Failed to read backlog item " + gone),
            std::string::npos)
      << err;
  EXPECT_EQ(host_.started, std::vector<std::string>{next});
  EXPECT_TRUE(host_.snapshot().queue.empty());
  EXPECT_EQ(host_.snapshot().running, kMaxGroomers);
}

TEST_F(Grooming, NoProjectLeavesTheIdAtTheHead) {
  const std::string a = capture("a");
  host_.no_project = true;
  ::testing::internal::CaptureStderr();
  enqueue_grooming_for_item(host_, a);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[backlog groomer] resolve_dir failed: No repository path set. Open a repository first.\n");
  // An unknown folder says nothing about the item, so the id is kept for a later pump, unlike an
  // item that can't be read.
  EXPECT_EQ(host_.snapshot().queue, std::deque<std::string>{a});
  EXPECT_EQ(host_.snapshot().running, 0u);
}

TEST_F(Grooming, PoisonedQueueLockQueuesNothing) {
  host_.queue().poison();
  ::testing::internal::CaptureStderr();
  enqueue_grooming_for_item(host_, capture("a"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[backlog groomer] grooming_queue lock poisoned: poisoned lock: another task failed inside\n");
  // With the lock unusable the call reports the trouble and returns, without starting a groomer
  // outside the queue's count.
  EXPECT_TRUE(host_.started.empty());
}

TEST_F(Grooming, AMonitorGivesUpOnASessionThatNeverEnds) {
  const std::string a = capture("a");
  // Three lookups one millisecond apart; the "3s" in the message comes from the number of lookups,
  // not from the time spent here.
  host_.max_lookups = 3;
  enqueue_grooming_for_item(host_, a);
  ::testing::internal::CaptureStderr();
  monitor_groomer(host_, "session-1", a, folder());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[backlog groomer monitor] session session-1 for " + a + " still active after 3s \xE2\x80\x94 giving up monitor\n");
  // The session may still be alive, so its slot stays taken and the item stays running; freeing it
  // could let a fourth groomer start.
  EXPECT_EQ(host_.snapshot().running, 1u);
  EXPECT_EQ(item(a).grooming_status, "running");
}

TEST_F(Grooming, ResumeQueuesPendingUnpromotedItemsNewestFirst) {
  auto write = [&](const std::string& id, const std::string& created, const std::string& status, bool promoted) {
    testing::write_item(folder(), id, created, status, promoted);
  };
  write("bli-old-1", "2026-01-01T00:00:00Z", "pending", false);
  write("bli-new-2", "2026-03-01T00:00:00Z", "pending", false);
  write("bli-promoted-3", "2026-02-01T00:00:00Z", "pending", true);
  write("bli-running-4", "2026-02-02T00:00:00Z", "running", false);
  write("bli-done-5", "2026-02-03T00:00:00Z", "completed", false);
  {
    auto q = host_.queue().lock();
    // Leftovers of another project: an id with no file here and a full count. Resuming has to
    // replace both, or nothing could start.
    q->queue = {"bli-stale-9"};
    q->running = 3;
  }
  resume_pending_grooming(host_);
  // Sorted by creation time, March before January, although the files were written the other way
  // round. Promoted, running and completed items are left out.
  EXPECT_EQ(host_.started, (std::vector<std::string>{"bli-new-2", "bli-old-1"}));
  EXPECT_EQ(host_.snapshot().running, 2u);
  EXPECT_TRUE(host_.snapshot().queue.empty());
}

// A collaborator's item whose id (and file name) holds terminal escapes: the line naming it must
// not retitle, clear or otherwise drive the terminal the program was started from.
TEST_F(Grooming, AnIdWithEscapesIsShownNotActedOnInTheLog) {
  const std::string id = "bli-\x1b]0;owned\x07\x1b[2J-1";
  testing::write_item(folder(), id, "2026-01-01T00:00:00Z", "pending", false);
  ::testing::internal::CaptureStderr();
  resume_pending_grooming(host_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[backlog groomer] could not mark bli-?]0;owned??[2J-1 running: Invalid backlog item ID: "
                     "bli-?]0;owned??[2J-1\n"),
            std::string::npos)
      << err;
  // Searches the whole captured text, so a raw byte in any other line would be caught as well.
  EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << err;
  EXPECT_TRUE(host_.started.empty());
}

// A program killed while its groomer ran leaves the item "running" and nothing that ends it. The
// next open grooms it again; a "running" item whose groomer may still be at work elsewhere (another
// window's, a collaborator's, or a later run than the lost one) is left as it is.
TEST_F(Grooming, AnOpenGroomsAgainWhatAKilledProgramLeftRunning) {
  const std::string lost = capture("lost to a kill");
  const std::string other_window = capture("groomed in another window");
  const std::string rerun = capture("lost, then groomed again by a collaborator");
  const std::string collaborators = "bli-collaborator-9";
  // Written straight to disk as running, so no groomer of this machine ever claimed it.
  testing::write_item(folder(), collaborators, "2026-01-01T00:00:00Z", "running");

  // Held by pointer so that it can be destroyed halfway through the test while the other hosts
  // live on.
  auto killed = std::make_unique<FakeHost>(folder());
  enqueue_grooming_for_item(*killed, lost);
  enqueue_grooming_for_item(*killed, rerun);
  // Lives until the end of the test, so its claim on the other window's item is still held when
  // host_ resumes.
  FakeHost alive(folder());
  enqueue_grooming_for_item(alive, other_window);
  killed.reset();  // what a kill leaves: no monitor recorded an end, no claim is held any longer
  BacklogItem regroomed = item(rerun);
  // Adds a start event later than the one the killed run wrote. The last start is then no longer
  // the lost one, so the item must be left alone.
  append_event(regroomed, GroomingEvent{"grooming_started", "2030-01-01T00:00:00Z", std::nullopt, std::nullopt});
  write_file(folder() / (rerun + ".md"), serialize_item(regroomed).value());
  // All four carry the same status, so what follows can't be decided by status alone.
  for (const std::string& id : {lost, other_window, rerun, collaborators}) ASSERT_EQ(item(id).grooming_status, "running");

  resume_pending_grooming(host_);
  EXPECT_EQ(host_.started, std::vector<std::string>{lost});
  EXPECT_EQ(host_.started_status, std::vector<std::string>{"running"});
  EXPECT_EQ(host_.commits, (std::vector<std::string>{"update " + lost, "update " + lost}));
  for (const std::string& id : {other_window, rerun, collaborators}) EXPECT_EQ(item(id).grooming_status, "running") << id;

  // Its groomer's end is recorded as usual, and the run leaves no claim behind.
  host_.end_session("session-1");
  monitor_groomer(host_, "session-1", lost, folder());
  EXPECT_EQ(item(lost).grooming_status, "failed");
  // The claim is a lock file named after the item; had it stayed behind, it could be taken for
  // another lost run.
  EXPECT_FALSE(fs::exists(tmp_.path() / ".quorvel" / ".locks" / ("groom-" + lost + ".lock")));

  // A second open finds nothing more of its own to take up.
  FakeHost again(folder());
  // The lost item has ended as failed and the other three are not this program's to take, so a
  // second open starts nothing.
  resume_pending_grooming(again);
  EXPECT_TRUE(again.started.empty());
}

TEST_F(Grooming, RecordsOfAGroomingsEnd) {
  const std::string a = capture("a");
  BacklogItem ten = item(a);
  // Ten start events, stamped from second 00 to second 09, fill the history before the next one is
  // added.
  for (int i = 0; i < 10; ++i) append_event(ten, {"grooming_started", "2026-01-01T00:00:0" + std::to_string(i) + "Z", {}, {}});
  write_file(folder() / (a + ".md"), serialize_item(ten).value());

  auto done = complete_grooming_in_dir(folder(), a, "");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->events.size(), 10u);
  // The history holds at most ten events: the completion is the eleventh, so the one at second 00
  // drops out and second 01 leads.
  EXPECT_EQ(done->events.front().timestamp, "2026-01-01T00:00:01Z");
  // An empty summary is stored as an empty text, not as a missing one.
  EXPECT_EQ(done->events.back().summary, std::optional<std::string>(""));
  EXPECT_EQ(done->groomed_at, std::optional<std::string>(done->events.back().timestamp));

  auto failed = mark_grooming_failed_in_dir(folder(), a, "boom");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->grooming_status, "failed");
  // A later failure keeps the time of the last successful grooming.
  EXPECT_EQ(failed->groomed_at, done->groomed_at);
  EXPECT_EQ(failed->events.back().error, std::optional<std::string>("boom"));

  auto reset = mark_grooming_pending_in_dir(folder(), a, PendingReason::Regroom);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->grooming_status, "pending");
  EXPECT_FALSE(reset->grooming_error);
  // Going back to pending for a regroom clears the error but adds no event of its own.
  EXPECT_EQ(reset->events, failed->events);
  EXPECT_EQ(complete_grooming_in_dir(folder(), "bli-gone-99", "x").error(),
            "Failed to read backlog item bli-gone-99: No such file or directory (os error 2)");
}

TEST_F(Grooming, FirstMessageAndLaunch) {
  BacklogItem item;
  item.id = "bli-fix-login-1";
  item.raw_text = "Login breaks";
  const std::string tail =
      "Follow the instructions in your system prompt: discover existing taxonomy via quorvel_list_backlog_candidates, "
      "then call quorvel_update_backlog_item once with the cleaned fields, then quorvel_complete_grooming once. Do "
      "not call any other tools.";
  EXPECT_EQ(groomer_first_message(item, ""),
            "Groom backlog item `bli-fix-login-1`.\n\nRaw paste from the builder (verbatim):\n---\nLogin breaks\n---\n\n" +
                tail);

  const fs::path facts = tmp_.path() / ".quorvel" / "memory" / "project-facts.md";
  EXPECT_EQ(project_facts_section(tmp_.path()), "");
  // A file of nothing but white space counts as having no facts, so not even the heading is
  // produced.
  write_file(facts, " \n\t\n");
  EXPECT_EQ(project_facts_section(tmp_.path()), "");
  const std::string head = "## Project facts\n\nUse this to pick a `module` that matches the codebase:\n\n";
  // With its two newlines the file has 6002 characters, yet nothing is cut: the limit of 6000
  // applies after trimming.
  write_file(facts, "\n" + std::string(6000, 'f') + "\n");
  EXPECT_EQ(project_facts_section(tmp_.path()), head + std::string(6000, 'f') + "\n\n");
  // One character over the limit: the text is cut to 6000 and the note about the full file is
  // added.
  write_file(facts, std::string(6001, 'f'));
  EXPECT_EQ(project_facts_section(tmp_.path()),
            head + std::string(6000, 'f') +
                "\n\n... (truncated, see .quorvel/memory/project-facts.md for full content)\n\n");

  GroomerLaunchInput input{tmp_.path(), item, "---\nname: backlog-groomer\n---\nGroom.", std::nullopt, std::nullopt,
                           std::string("high")};
  const state::StageLaunch launch = groomer_launch(input);
  EXPECT_EQ(launch.cwd, tmp_.path().string());
  EXPECT_EQ(launch.task_id, "backlog-groomer-bli-fix-login-1");
  EXPECT_EQ(launch.stage, "backlog-groomer");
  EXPECT_EQ(launch.permission_mode, "bypassPermissions");
  EXPECT_EQ(launch.max_turns, 12u);
  EXPECT_EQ(launch.print, state::PrintMode::Print);
  EXPECT_EQ(launch.max_retries, 0u);
  // The options left empty in the input and a front matter with nothing but a name leave the model
  // to the default; the effort comes from the input.
  EXPECT_EQ(launch.model, std::optional<std::string>("sonnet"));
  EXPECT_EQ(launch.effort, std::optional<std::string>("high"));
  EXPECT_EQ(launch.dynamic_sections, state::DynamicSections::Exclude);
  EXPECT_EQ(launch.max_duration_secs, kGroomerTimeLimitSecs);
  EXPECT_EQ(launch.disallowed_tools,
            (std::vector<std::string>{"Bash", "Edit", "MultiEdit", "Write", "NotebookEdit", "WebFetch", "WebSearch", "Task"}));
  // The facts file written above is still there, so its section must show up in the prompt.
  EXPECT_NE(launch.prompt.find("## Project facts"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::backlog
