/*
 * Pins down the JSON form of the sync records and the behaviour of the log file that stores them.
 * The first group compares to_json output as exact text, then feeds text through the strict parser
 * into read_outcome to check what is accepted. The second group works on sync-log.json in a
 * temporary folder: append_outcome reads what is there, adds an entry and writes the file again,
 * so its results depend on how read_log treats missing, damaged or overlong logs. Changing a key,
 * its order or the indentation breaks these comparisons.
 */
#include "sync/state.hpp"

#include <gtest/gtest.h>

#include "sync/event_log.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace quorvel::sync::state;
namespace js = quorvel::util::json_strict;

TEST(SyncRecords, FreshSnapshotWritesEveryKeyWithNulls) {
  // Absent values are written as null and not left out, so a reader finds every key from the first
  // snapshot on. The comparison is on text, which makes key order part of the expectation.
  EXPECT_EQ(to_json(SyncStateSnapshot{}).dump(),
            R"({"mode":{"kind":"online"},"commitsAhead":0,"commitsBehind":0,"queuedArtifactCommits":0,)"
            R"("lastSync":null,"lastPush":null,"lastCheckAt":null,"readiness":{"overallOk":false,"checkedAt":"",)"
            R"("gitPresent":{"kind":"skipped","because":"not yet probed"},)"
            R"("remoteConfigured":{"kind":"skipped","because":"not yet probed"},)"
            R"("authAvailable":{"kind":"skipped","because":"not yet probed"},)"
            R"("pushAllowed":{"kind":"skipped","because":"not yet probed"}},"pushOverdueSince":null,)"
            R"("pushNudgeSnoozedUntil":null,"baseBranch":null,"syncing":false,"diverged":false,"saveBlocked":null})");
}

TEST(SyncRecords, TaggedForms) {
  struct Row {
    nlohmann::ordered_json json;
    const char* expected;
  };
  // Unlike the snapshot's nulls, optional parts of a tagged value are left out: the failed check
  // without a detail has no "detail" key, and only the version reason carries "found" and
  // "minimum". An empty string is still a value, so the hook's empty output is written.
  const Row rows[] = {
      {to_json(SyncMode::offline(OfflineReason::UserOverride, 3)),
       R"({"kind":"offline","reason":{"kind":"userOverride"},"queued":3})"},
      {to_json(SyncMode::paused()), R"({"kind":"paused"})"},
      {to_json(CheckResult::fail({ReadinessReason::Kind::AuthMissing, {}, {}}, "fix")),
       R"({"kind":"fail","reason":{"kind":"authMissing"},"remediation":"fix"})"},
      {to_json(CheckResult::fail({ReadinessReason::Kind::PushDenied, {}, {}}, "fix", "line")),
       R"({"kind":"fail","reason":{"kind":"pushDenied"},"remediation":"fix","detail":"line"})"},
      {to_json(CheckResult::fail({ReadinessReason::Kind::GitVersionTooOld, "2.19.1", "2.20.0"}, "up")),
       R"({"kind":"fail","reason":{"kind":"gitVersionTooOld","found":"2.19.1","minimum":"2.20.0"},"remediation":"up"})"},
      {to_json(SyncOutcome::hook_failed("pre-push", "", "T")), R"({"kind":"hookFailed","hook":"pre-push","output":"","at":"T"})"},
      {to_json(SyncOutcome::diverged("main", 1, 2, "T")),
       R"({"kind":"diverged","baseBranch":"main","ahead":1,"behind":2,"at":"T"})"},
      {to_json(SyncOutcome::save_blocked("gpg", "T")), R"({"kind":"saveBlocked","detail":"gpg","at":"T"})"},
      {to_json(SyncOutcome::push_failed("no", "T")), R"({"kind":"pushFailed","reason":"no","at":"T"})"},
      {to_json(SyncOutcome::synced(3, "T")), R"({"kind":"synced","mergedCommits":3,"at":"T"})"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.json.dump(), r.expected);
}

TEST(SyncRecords, EveryOutcomeReadsBackAsWritten) {
  // One outcome of each of the ten kinds. The list is kept by hand, so a new kind is covered only
  // once it is added here.
  const SyncOutcome all[] = {
      SyncOutcome::synced(2, "a"),        SyncOutcome::already_up_to_date("b"), SyncOutcome::conflict("c", "c"),
      SyncOutcome::pushed(4, "d"),        SyncOutcome::push_failed("e", "e"),    SyncOutcome::hook_failed("h", "o", "f"),
      SyncOutcome::committed("m", "g"),   SyncOutcome::save_blocked("s", "h"),   SyncOutcome::soft_failure("x", "i"),
      SyncOutcome::diverged("main", 1, 1, "j")};
  for (const auto& o : all) {
    // read_outcome takes a node of the strict parser and not the JSON type that to_json returns,
    // so the round trip goes through text, as it does in the log file.
    auto node = js::parse(to_json(o).dump());
    ASSERT_TRUE(node) << node.error();
    auto back = read_outcome(*node);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, o) << to_json(o).dump();
  }
}

TEST(SyncRecords, OutcomeReadingRules) {
  struct Row {
    const char* text;
    bool ok;
  };
  // The count limit is exact: 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit
  // field can hold, and must be refused rather than wrap to 0.
  const Row rows[] = {
      {R"({"at":"T","kind":"pushed","pushedCommits":1})", true},                // "kind" anywhere
      {R"({"kind":"pushed","pushedCommits":1,"at":"T","extra":[1]})", true},    // unknown keys ignored
      {R"({"kind":"pushed","pushedCommits":1})", false},                        // no "at"
      {R"({"kind":"Pushed","pushedCommits":1,"at":"T"})", false},               // case matters
      {R"({"kind":"merged","at":"T"})", false},                                 // not one of the ten
      {R"({"kind":"pushed","pushedCommits":-1,"at":"T"})", false},              // counts are unsigned
      {R"({"kind":"pushed","pushedCommits":4294967296,"at":"T"})", false},      // and 32-bit
      {R"({"kind":"pushed","pushedCommits":"1","at":"T"})", false},             // of the right type
      {R"({"kind":"pushed","pushedCommits":1,"at":"T","at":"U"})", false},      // a key given twice
      {R"({"kind":"hookFailed","output":"","at":"T"})", false},                 // a field of the variant missing
      {R"(["pushed"])", false},
  };
  for (const auto& r : rows) {
    auto node = js::parse(r.text);
    // Each text has to parse, even the one with a repeated key and the one that is an array. That
    // way a refusal is known to come from read_outcome and not from the parser.
    ASSERT_TRUE(node) << r.text;
    EXPECT_EQ(read_outcome(*node).has_value(), r.ok) << r.text;
  }
}

TEST(SyncRecords, OnboardingIsCalledForOnlyByAFailedCheck) {
  ReadinessReport pending = ReadinessReport::pending();
  EXPECT_FALSE(pending.calls_for_onboarding());  // skipped checks do not count
  ReadinessReport failed = pending;
  // One failed check is enough, although the other checks are still skipped.
  failed.auth_available = CheckResult::fail({ReadinessReason::Kind::AuthMissing, {}, {}}, "x");
  EXPECT_TRUE(failed.calls_for_onboarding());
}

// ---------------------------------------------------------------------------------------------

namespace el = quorvel::sync::event_log;
using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// Both the message and the time carry the number, so comparing with nth(i) shows which entry sits
// at a position.
SyncOutcome nth(int i) { return SyncOutcome::committed("m" + std::to_string(i), "T" + std::to_string(i)); }

TEST(SyncLog, AppendingToAMissingLogStartsItButNeverMakesAGoneQuorvelFolderAgain) {
  TempDir tmp;
  const auto qdir = tmp.path() / "repo/.quorvel";
  // The project's folder, or its .quorvel/, gone: the outcome is refused and nothing is made.
  EXPECT_FALSE(el::append_outcome(qdir, nth(1)));
  // Checks the parent and not only .quorvel, since creating the path recursively would bring back
  // a project folder that was removed.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "repo"));
  std::filesystem::create_directories(tmp.path() / "repo");
  // Now the project folder exists and only .quorvel is gone; the append must still refuse and
  // leave it gone.
  EXPECT_FALSE(el::append_outcome(qdir, nth(1)));
  EXPECT_FALSE(std::filesystem::exists(qdir));

  std::filesystem::create_directories(qdir);
  ASSERT_TRUE(el::append_outcome(qdir, nth(1)));
  // The exact bytes matter here: two-space indentation, "kind" first, "at" last, and no newline at
  // the end.
  EXPECT_EQ(read_file(qdir / "sync-log.json"),
            "{\n  \"entries\": [\n    {\n      \"kind\": \"committed\",\n      \"message\": \"m1\",\n"
            "      \"at\": \"T1\"\n    }\n  ]\n}");
  EXPECT_EQ(el::read_log(qdir), (std::vector<SyncOutcome>{nth(1)}));
}

TEST(SyncLog, KeepsTheNewestFiftyInOrder) {
  TempDir tmp;
  std::vector<SyncOutcome> fifty;
  for (int i = 1; i <= 50; ++i) fifty.push_back(nth(i));
  // The log starts exactly full. The append makes 51, so the oldest entry, 1, is dropped and 2 to
  // 51 remain in order.
  ASSERT_TRUE(el::write_log(tmp.path(), fifty));
  ASSERT_TRUE(el::append_outcome(tmp.path(), nth(51)));
  auto entries = el::read_log(tmp.path());
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front(), nth(2));
  EXPECT_EQ(entries.back(), nth(51));
}

TEST(SyncLog, DamagedLogsReadEmptyAndTheNextAppendStartsAfresh) {
  // In turn: text that is not JSON, an entry of unknown kind, an entry without its "at", text
  // after a complete document, a document without "entries", and bytes that are not UTF-8. A
  // single unreadable entry is enough to make the whole log read as empty.
  const char* damaged[] = {
      "{not json", R"({"entries":[{"kind":"merged","at":"T"}]})", R"({"entries":[{"kind":"alreadyUpToDate"}]})",
      R"({"entries":[]} x)", R"({"other":1})", "\xff\xfe"};
  for (const char* text : damaged) {
    TempDir tmp;
    write_file(tmp.path() / "sync-log.json", text);
    EXPECT_TRUE(el::read_log(tmp.path()).empty()) << text;
    // Damage must not block later syncs from being recorded, so the append succeeds and the new
    // entry is all the log then holds.
    ASSERT_TRUE(el::append_outcome(tmp.path(), nth(1)));
    EXPECT_EQ(el::read_log(tmp.path()), (std::vector<SyncOutcome>{nth(1)})) << text;
  }
}

TEST(SyncLog, ExtraTopLevelKeysAreReadAndDroppedOnTheNextAppend) {
  TempDir tmp;
  // An unknown key beside "entries" is no damage, so the entry is still read. The append writes
  // the file anew from the outcomes alone, which is why "note" does not survive it.
  write_file(tmp.path() / "sync-log.json", R"({"note":"x","entries":[{"kind":"alreadyUpToDate","at":"T"}]})");
  EXPECT_EQ(el::read_log(tmp.path()).size(), 1u);
  ASSERT_TRUE(el::append_outcome(tmp.path(), nth(2)));
  EXPECT_EQ(read_file(tmp.path() / "sync-log.json").find("note"), std::string::npos);
}

TEST(SyncLog, AFailedRenameLeavesTheLogAndKeepsTheTemporaryFile) {
  TempDir tmp;
  // A non-empty directory where the log should be: the rename cannot replace it.
  write_file(tmp.path() / "sync-log.json/blocker", "x");
  // The log is written to sync-log.json.tmp first and then renamed into place. Only the rename
  // fails here, so the error must name that step.
  auto written = el::write_log(tmp.path(), {nth(1)});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("failed to rename sync-log: ")) << written.error();
  // The temporary file already holds the complete new log and is kept after the failure, so the
  // outcome that could not be put in place is still on disk.
  EXPECT_NE(read_file(tmp.path() / "sync-log.json.tmp").find("\"m1\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "sync-log.json"));
}

}  // namespace
