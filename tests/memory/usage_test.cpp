// The usage and feedback logs: appending, rotation, the sweeps that fold them into the entries'
// counters, and the cursor that counts each record once.

#include <gtest/gtest.h>

#include <functional>

#include "memory/activity_log.hpp"
#include "memory/feedback.hpp"
#include "memory/meta.hpp"
#include "memory/usage.hpp"
#include "memory_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/killed_at_flush.hpp"

namespace quorvel::memory {
namespace {

using testing::entry;
using testing::MemoryTest;

// The default time is fixed, so records made without one all fall in the same second, the case the
// cursor has to handle by counting.
usage::UsageRecord read_of(std::string id, std::string at = "2026-05-01T10:00:00Z") {
  return {std::move(id), "task-a", "implementation", std::move(at)};
}

// Gives n identical records. Nothing tells them apart, so a sweep can only count them, not drop
// repeats.
std::vector<usage::UsageRecord> reads(std::size_t n, const std::string& id, const std::string& at = "2026-05-01T10:00:00Z") {
  return std::vector<usage::UsageRecord>(n, read_of(id, at));
}

// Starts each test with two entries whose counters are zero: E1 at index 0 and E2 at index 1, the
// positions the tests use when they index entries().
class UsageLog : public MemoryTest {
 protected:
  void SetUp() override { seed({entry("E1", "decision", "One", "o", 0.5f), entry("E2", "pattern", "Two", "t", 0.5f)}); }
  std::uint32_t uses(const std::string& id) {
    for (const auto& e : entries())
      if (e.id == id) return e.use_count;
    // An id that is not in the store gives 0, the same as an entry with no counted reads.
    return 0;
  }
};

TEST(MemoryUsage, AnEmptyListCreatesAndCountsNothing) {
  quorvel::testing::TempDir dir;
  ASSERT_TRUE(usage::record_reads(dir.path(), {}));
  // Not even a log file or a folder may appear for an empty list.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(UsageLog, SweepsWhenTheProcessCountReachesAMultipleOf25) {
  // counts per call -> whether E1's counter was folded after it
  const std::vector<std::pair<std::size_t, std::uint32_t>> steps = {{24, 0}, {1, 25}, {4, 25}, {20, 25}, {1, 50}};
  int second = 0;
  for (const auto& [n, folded] : steps) {
    // Each call's records are one second later than the last call's, so here no new record shares
    // a second with the cursor.
    ASSERT_TRUE(usage::record_reads(repo(), reads(n, "E1", "2026-05-01T10:00:0" + std::to_string(second++) + "Z")));
    EXPECT_EQ(uses("E1"), folded) << "after " << n;
  }
  // Finding the text at position 0 means the log begins with it, which also fixes the order of the
  // keys.
  EXPECT_EQ(read("usage.log.jsonl").find(R"({"entryId":"E1","taskId":"task-a","stage":"implementation","timestamp":)"), 0u);
}

TEST_F(UsageLog, ACallCrossingAMultipleSweepsOnceAndCountsEachRecordOnce) {
  ASSERT_TRUE(usage::record_reads(repo(), reads(10, "E1")));
  ASSERT_TRUE(usage::record_reads(repo(), reads(10, "E1")));
  EXPECT_EQ(uses("E1"), 0u);
  // The later record comes first on purpose: the last use and the cursor must follow the latest
  // time, not the last line.
  ASSERT_TRUE(usage::record_reads(repo(), {read_of("E2", "2026-05-01T11:00:00Z"), read_of("E2", "2026-05-01T09:00:00Z")}));
  ASSERT_TRUE(usage::record_reads(repo(), reads(8, "E1")));  // 30: sweeps
  // 10 + 10 + 8 = 28. The total went from 22 to 30, past 25 without landing on it, and the sweep
  // took all 30 records, not just the first 25.
  EXPECT_EQ(uses("E1"), 28u);
  EXPECT_EQ(uses("E2"), 2u);
  EXPECT_EQ(entries()[1].last_used_at, "2026-05-01T11:00:00Z");
  // The eight E1 records were appended last but are an hour older, so the cursor holds the largest
  // timestamp in the log.
  EXPECT_EQ(meta::read_project_json(repo()).usage_sweep_cursor, "2026-05-01T11:00:00Z");
}

// A record logged in the cursor's own second after a sweep is counted by the next one, once.
TEST_F(UsageLog, RecordsInTheCursorsSecondAreCountedOnce) {
  ASSERT_TRUE(usage::record_reads(repo(), reads(25, "E1")));
  EXPECT_EQ(uses("E1"), 25u);
  // The cursor is a time plus the number of records already counted at that time. The time alone
  // could not tell the next records in that second from the old ones.
  EXPECT_EQ(meta::read_project_json(repo()).usage_sweep_cursor_count, 25u);
  ASSERT_TRUE(usage::record_reads(repo(), reads(2, "E2")));       // same second as the cursor
  // 27 + 23 = 50 starts the second sweep. It skips 25 records at the cursor's second and counts
  // the two E2 reads after them, then the 23 new ones: 25 + 23 = 48 for E1.
  ASSERT_TRUE(usage::record_reads(repo(), reads(23, "E1", "2026-05-01T10:00:01Z")));
  EXPECT_EQ(uses("E1"), 48u);
  EXPECT_EQ(uses("E2"), 2u);
  // The cursor now stands at 10:00:01 with 23 seen, so of the 48 records in that second only the
  // 25 new ones count: 2 + 25 = 27 for E2.
  ASSERT_TRUE(usage::record_reads(repo(), reads(25, "E2", "2026-05-01T10:00:01Z")));
  EXPECT_EQ(uses("E1"), 48u);
  EXPECT_EQ(uses("E2"), 27u);
}

TEST(MemoryActivityLog, SelectionOfUncountedRecords) {
  struct Case {
    std::string name;
    std::vector<std::string_view> timestamps;
    activity_log::Cursor cursor;
    std::vector<std::size_t> counted;
    activity_log::Cursor next;
  };
  // In the third case the cursor has seen one record at b. Index 0 lies before it and index 1 is
  // the one already seen, so 2 and 3 are counted, and the next cursor has seen 3, every record at
  // b and not just the new ones.
  const std::vector<Case> cases = {
      {"no cursor counts all", {"b", "a", "b"}, {}, {0, 1, 2}, {"b", 2}},
      {"before and at cursor skipped", {"a", "b", "c"}, {"b", 1}, {2}, {"c", 1}},
      {"more at the cursor than seen", {"a", "b", "b", "b"}, {"b", 1}, {2, 3}, {"b", 3}},
      {"nothing new", {"a", "b"}, {"b", 1}, {}, {"b", 1}},
  };
  for (const Case& c : cases) {
    auto s = activity_log::select_uncounted(c.timestamps, c.cursor);
    EXPECT_EQ(s.counted, c.counted) << c.name;
    EXPECT_EQ(s.next.timestamp, c.next.timestamp) << c.name;
    EXPECT_EQ(s.next.seen, c.next.seen) << c.name;
  }
}

TEST_F(UsageLog, RotationAboveTenMebibytesFoldsFirstAndLosesNoLine) {
  // A record in the older generation that no sweep has counted yet.
  const std::string older = usage::serialize_record(read_of("E2", "2026-04-01T00:00:00Z")) + "\n";
  const std::string line = usage::serialize_record(read_of("E1")) + "\n";
  write("usage.log.jsonl.1", older);
  // Spaces and a newline bring the log to exactly the limit without adding a record that a sweep
  // could count.
  write("usage.log.jsonl", std::string(activity_log::kRotateAbove - 1, ' ') + "\n");
  // Rotation needs a size above the limit, so this record still goes into the full log and pushes
  // it over by one line.
  ASSERT_TRUE(usage::record_reads(repo(), {read_of("E1")}));  // exactly at the limit: appended to
  EXPECT_EQ(read("usage.log.jsonl.1"), older);
  EXPECT_EQ(std::filesystem::file_size(mem("usage.log.jsonl")), activity_log::kRotateAbove + line.size());
  // The steps have to run in this order: fold both generations into the counters, move the current
  // log over the older one, then append to a new log. Moving first would drop the older E2 read
  // uncounted.
  ASSERT_TRUE(usage::record_reads(repo(), {read_of("E1")}));  // now over it: rotated
  EXPECT_EQ(uses("E2"), 1u);  // counted before its generation was dropped
  // Only the first E1 read was in the log when the fold ran; the second was appended to the new
  // log afterwards.
  EXPECT_EQ(uses("E1"), 1u);
  EXPECT_EQ(std::filesystem::file_size(mem("usage.log.jsonl.1")), activity_log::kRotateAbove + line.size());
  EXPECT_EQ(read("usage.log.jsonl"), line);
  // The record appended after the fold, in the cursor's own second, is counted later, once.
  ASSERT_TRUE(usage::record_reads(repo(), reads(23, "E2", "2026-05-01T10:00:01Z")));
  EXPECT_EQ(uses("E1"), 2u);
  EXPECT_EQ(uses("E2"), 24u);
}

TEST_F(UsageLog, ALinkedLogIsNotFollowedOutOfTheProject) {
  quorvel::testing::TempDir outside;
  quorvel::testing::write_file(outside.path() / "profile", "keep\n");
  // The log's name leads to a file outside the project; following it would append records there.
  std::filesystem::create_symlink(outside.path() / "profile", mem("usage.log.jsonl"));
  auto r = usage::record_reads(repo(), {read_of("E1")});
  ASSERT_FALSE(r);
  // Only the start of the message is fixed; the system's own reason comes after it.
  EXPECT_TRUE(r.error().starts_with("Failed to open usage.log.jsonl: ")) << r.error();
  EXPECT_EQ(quorvel::testing::read_file(outside.path() / "profile"), "keep\n");
}

TEST_F(UsageLog, RecentReadsNewestFirstWithCorruptLinesSkipped) {
  write("usage.log.jsonl.1", usage::serialize_record(read_of("A", "2026-01-01T00:00:01Z")) + "\n");
  // The current log holds a blank line, text that is not JSON, two good records, and a record
  // without a timestamp. Only the two good ones may be returned.
  write("usage.log.jsonl", "\nnot json\n" + usage::serialize_record(read_of("B", "2026-01-01T00:00:02Z")) + "\n" +
                               usage::serialize_record(read_of("C", "2026-01-01T00:00:01Z")) + "\n" +
                               R"({"entryId":"D","taskId":"t","stage":"s"})" + "\n");
  auto all = usage::recent_reads(repo(), 100);
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& r : *all) ids.push_back(r.entry_id);
  // B is newest. A and C have the same time and keep their log order, with the older generation
  // first.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(usage::recent_reads(repo(), 1)->size(), 1u);
  EXPECT_TRUE(usage::recent_reads(repo(), 0)->empty());
}

TEST_F(UsageLog, AnAppendAFullDiskCutShortLosesNoOtherRecord) {
  ASSERT_TRUE(usage::record_reads(repo(), {read_of("A", "2026-01-01T00:00:01Z")}));
  const std::string whole = read("usage.log.jsonl");
  // Room for a few bytes of the next record's line, not for all of it.
  auto error = quorvel::testing::error_with_file_size_limit(whole.size() + 10, [&] {
    return usage::record_reads(repo(), {read_of("B", "2026-01-01T00:00:02Z")});
  });
  ASSERT_TRUE(error) << "the append succeeded";
  EXPECT_EQ(*error, "Failed to write usage.log.jsonl: File too large (os error 27)");
  // The bytes that did get in are taken out again. Left there, they would run into the next record
  // and make both unreadable.
  EXPECT_EQ(read("usage.log.jsonl"), whole) << "the cut line stays in the log";

  // A log a kill or a copy left without its last line's end: the next record is still a line of its own.
  write("usage.log.jsonl", whole + R"({"entryId":"B","ta)");
  ASSERT_TRUE(usage::record_reads(repo(), {read_of("C", "2026-01-01T00:00:03Z")}));
  // The newline in front of the record shows that the broken line was closed first, so only the
  // fragment is lost.
  EXPECT_TRUE(read("usage.log.jsonl").ends_with("\n" + usage::serialize_record(read_of("C", "2026-01-01T00:00:03Z")) + "\n"));
  auto all = usage::read_all_records(repo());
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> ids;
  for (const auto& r : *all) ids.push_back(r.entry_id);
  // B's fragment is skipped like any corrupt line, and the records on both sides of it survive.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "C"}));
}

// Takes over the two seeded entries and adds a helper for ratings, whose outcome decides which of
// three counters goes up.
class FeedbackLog : public UsageLog {
 protected:
  static feedback::FeedbackRecord rating(std::string id, std::string outcome, std::string at) {
    return {std::move(id), "task-a", "review", std::move(outcome), std::move(at)};
  }
};

TEST_F(FeedbackLog, RatingsFoldEvery25AndTheCursorCountsEachOnce) {
  std::vector<feedback::FeedbackRecord> batch;
  for (int i = 0; i < 24; ++i) batch.push_back(rating("E1", "helpful", "2026-05-01T10:00:00.000Z"));
  ASSERT_TRUE(feedback::record_feedback(repo(), batch));
  EXPECT_EQ(entries()[0].helpful_count, 0u);
  // The 25th record starts the sweep even though its outcome is none of the known ones; it adds to
  // no counter.
  ASSERT_TRUE(feedback::record_feedback(repo(), {rating("E2", "bogus", "2026-05-01T10:00:00.000Z")}));
  EXPECT_EQ(entries()[0].helpful_count, 24u);
  EXPECT_EQ(meta::read_project_json(repo()).feedback_sweep_cursor, "2026-05-01T10:00:00.000Z");

  // One millisecond later counts; a sweep after a restart counts nothing twice.
  ASSERT_TRUE(feedback::record_feedback(repo(), {rating("E2", "noise", "2026-05-01T10:00:00.001Z"),
                                                 rating("E2", "misleading", "2026-05-01T10:00:00.001Z"),
                                                 rating("GONE", "helpful", "2026-05-01T10:00:00.002Z")}));
  // 28 records are short of the next multiple of 25, so the sweep is called directly. The second
  // call finds nothing past the cursor and must leave the counters alone.
  ASSERT_TRUE(feedback::sweep_into_store(repo()));
  ASSERT_TRUE(feedback::sweep_into_store(repo()));
  auto after = entries();
  EXPECT_EQ(after[0].helpful_count, 24u);
  EXPECT_EQ(after[1].noise_count, 1u);
  EXPECT_EQ(after[1].misleading_count, 1u);
  EXPECT_EQ(after[1].helpful_count, 0u);
  // The last rating is for an id no entry has, and the cursor still moves past it; otherwise each
  // sweep would come back to it.
  EXPECT_EQ(meta::read_project_json(repo()).feedback_sweep_cursor, "2026-05-01T10:00:00.002Z");
  EXPECT_EQ(feedback::serialize_record(rating("E1", "noise", "t")),
            R"({"entryId":"E1","taskId":"task-a","stage":"review","outcome":"noise","timestamp":"t"})");
}

TEST_F(FeedbackLog, AFailedSweepStillSucceedsAndKeepsTheRatingsForLater) {
  std::filesystem::create_directories(mem("entries.jsonl.blocker"));
  // entries.jsonl replaced by a folder: the store cannot be read, so the sweep fails.
  std::filesystem::rename(mem("entries.jsonl"), mem("saved.jsonl"));
  std::filesystem::rename(mem("entries.jsonl.blocker"), mem("entries.jsonl"));
  std::vector<feedback::FeedbackRecord> batch(25, rating("E1", "helpful", "2026-05-01T10:00:00.000Z"));
  // The ratings are already in the log when the sweep fails, so the call reports success: a failed
  // fold only delays the counting.
  ASSERT_TRUE(feedback::record_feedback(repo(), batch));
  // The cursor must stay unset, because moving it without the counts would lose these 25 ratings.
  EXPECT_FALSE(meta::read_project_json(repo()).feedback_sweep_cursor);
  std::filesystem::remove(mem("entries.jsonl"));
  std::filesystem::rename(mem("saved.jsonl"), mem("entries.jsonl"));
  ASSERT_TRUE(feedback::sweep_into_store(repo()));
  EXPECT_EQ(entries()[0].helpful_count, 25u);
}

// A sweep writes the entries' counts, then the cursor in project.json. Killed anywhere, the
// next run leaves every rating counted once: none twice (the counts written, the cursor not),
// none lost. Whether the counts went in is read from entries.jsonl, so the project's open settles
// it before another change to the entries can come first.
TEST_F(FeedbackLog, ASweepKilledAnywhereCountsEachRatingOnce) {
  struct NextRun {
    const char* name;
    // What the next run does between the kill and its first sweep.
    std::function<void()> before_sweep;
  };
  const std::vector<NextRun> runs = {
      {"the next sweep", [] {}},
      {"the next open, then a new entry",
       [&] {
         // Both logs' interrupted sweeps are settled before the insert. The insert rewrites
         // entries.jsonl, the file that shows whether the counts went in, so settling afterwards
         // would come too late.
         ASSERT_TRUE(feedback::finish_interrupted_sweep(repo()));
         ASSERT_TRUE(usage::finish_interrupted_sweep(repo()));
         ASSERT_TRUE(store::insert({}, repo(), "decision", 0.5f, "Three", "t", "task-b"));
       }},
  };
  const std::string seeded = read("entries.jsonl");
  std::string log;
  for (int i = 0; i < 3; ++i) log += feedback::serialize_record(rating("E1", "helpful", "2026-05-01T10:00:00.000Z")) + "\n";
  log += feedback::serialize_record(rating("E2", "noise", "2026-05-01T10:00:00.001Z")) + "\n";
  for (const NextRun& run : runs) {
    bool finished_whole = false;
    // Kills the sweep at its first flush, then its second, and so on, until a run ends without
    // being killed. This covers each flush without fixing their number here.
    for (int at = 1; !finished_whole; ++at) {
      SCOPED_TRACE(std::string(run.name) + ", killed at flush " + std::to_string(at));
      // Each attempt starts over with the seeded entries, no stored cursor and the same log, so
      // counts from the last attempt cannot pass for this one's.
      write("entries.jsonl", seeded);
      std::filesystem::remove(meta::project_json_path(repo()));
      write("feedback.log.jsonl", log);
      finished_whole = !quorvel::testing::killed_at_flush(at, [&] { return feedback::sweep_into_store(repo()); });

      run.before_sweep();
      // The attempt that ran to its end gets this sweep too, and there it must add nothing.
      ASSERT_TRUE(feedback::sweep_into_store(repo()));
      const auto after = entries();
      // At least two, because the run that inserts an entry leaves three.
      ASSERT_GE(after.size(), 2u);
      EXPECT_EQ(after[0].helpful_count, 3u);
      EXPECT_EQ(after[1].noise_count, 1u);
      EXPECT_EQ(meta::read_project_json(repo()).feedback_sweep_cursor, "2026-05-01T10:00:00.001Z");
      // The pending file that the interrupted sweep may leave behind must be gone once the next
      // sweep has settled it.
      EXPECT_FALSE(std::filesystem::exists(mem(".feedback-sweep.pending.tmp")));
    }
  }
}

}  // namespace
}  // namespace quorvel::memory
