// The entry store: reading rules, the four changes, listing, and what a write never loses.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "memory/health.hpp"
#include "memory/meta.hpp"
#include "memory/entry_scan.hpp"
#include "memory/store.hpp"
#include "memory_fixture.hpp"

namespace quorvel::memory {
namespace {

using testing::entry;
using testing::MemoryTest;

// A complete entry line with the eight required keys and none of the optional ones. Several tests
// edit it as text, so its layout matters: they cut off the final brace, look for the first "0.7"
// or the first "S" in quotes, or overwrite characters 8 and 9, which lie inside the id.
const std::string kLine =
    R"({"id":"01AAAAAAAAAAAAAAAAAAAAAAAA","category":"decision","summary":"S","content":"C.","importance":0.7,)"
    R"("sourceTaskId":"t","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"})";

TEST_F(MemoryTest, MissingFileIsAnEmptyStoreAndTheFirstInsertCreatesEverything) {
  // Reading comes before any write here, so a missing entries file has to count as zero entries
  // and not as an error.
  EXPECT_TRUE(entries().empty());
  auto made = store::insert(recorded_.sink(), repo(), "decision", 0.7f, "  Use flock  ", " Because.\n", "task-a");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->file, "decisions.md");
  EXPECT_EQ(made->entry.summary, "Use flock");
  EXPECT_EQ(made->entry.content, "Because.");
  // The id is made by the store, so only its length can be checked; later tests take the id from
  // the returned entry.
  EXPECT_EQ(made->entry.id.size(), 26u);
  // A new entry takes one timestamp for both fields. Two separate clock reads could differ across
  // a second boundary.
  EXPECT_EQ(made->entry.created_at, made->entry.updated_at);
  // One insert into "decision" also creates the files of the categories that have no entries yet.
  for (const char* f : {"entries.jsonl", "project-facts.md", "builder-preferences.md", "decisions.md", "workflows.md",
                        "mistakes.md"})
    EXPECT_TRUE(std::filesystem::exists(mem(f))) << f;
  // The returned entry must be exactly what reached the disk, as one line ending in a newline.
  EXPECT_EQ(read("entries.jsonl"), store::serialize_entry(made->entry) + "\n");
  ASSERT_EQ(recorded_.events.size(), 1u);
  EXPECT_EQ(recorded_.events[0].first, "memory:entries-changed");
  // The whole object is compared, so an extra or missing key in the event fails as well as a wrong
  // value.
  EXPECT_EQ(recorded_.events[0].second,
            (nlohmann::json{{"action", "insert"}, {"id", made->entry.id}, {"file", "decisions.md"}}));
  // The hashes of what was written are recorded, so no outside edit is seen.
  auto hashes = meta::read_project_json(repo()).last_emit_hashes;
  ASSERT_TRUE(hashes);
  // Five hashes against six files: the number matches the Markdown files, without entries.jsonl.
  EXPECT_EQ(hashes->size(), 5u);
}

TEST_F(MemoryTest, WritesKeysInOrderAndImportanceAsItsShortestDecimal) {
  // 0.7 has no exact float form. Widened to double, 0.7f prints as 0.699999988079071, so the
  // writer has to choose the shortest decimal that reads back as the same float.
  auto e = entry("01X", "decision", "S", "C", 0.7f);
  // None of the optional links or the last use is set, so their keys are left out and not written
  // as null, while zero counters and a false archived flag are still written.
  EXPECT_EQ(store::serialize_entry(e),
            R"({"id":"01X","category":"decision","summary":"S","content":"C","importance":0.7,"sourceTaskId":"task-fixture-01",)"
            R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z","useCount":0,"archived":false,)"
            R"("helpfulCount":0,"noiseCount":0,"misleadingCount":0})");
  // A whole number keeps its decimal point: 1.0 is written, not 1.
  e.importance = 1.0f;
  e.last_used_at = "2026-02-02T00:00:00Z";
  e.supersedes = "01W";
  e.superseded_by = "01Y";
  const std::string line = store::serialize_entry(e);
  EXPECT_NE(line.find(R"("importance":1.0,)"), std::string::npos) << line;
  // The optional keys have fixed places once they are set: the last use between updatedAt and
  // useCount, the two links between archived and helpfulCount.
  EXPECT_NE(line.find(R"("updatedAt":"2026-01-01T00:00:00Z","lastUsedAt":"2026-02-02T00:00:00Z","useCount":0,)"
                      R"("archived":false,"supersedes":"01W","supersededBy":"01Y","helpfulCount")"),
            std::string::npos)
      << line;
  // Reading the line back must give an equal entry, optional fields included, so the writer loses
  // nothing.
  EXPECT_EQ(store::parse_entry(line), e);
}

// The store's own line writer is the quick path; the page's JSON comes from the entry's table.
TEST_F(MemoryTest, TheLineAndThePagesJsonHoldTheSameKeysInTheSameOrder) {
  auto e = entry("01X", "decision", "S", "C", 0.7f);
  // ordered_json keeps its keys as a sequence, so this comparison fails on a different order too;
  // plain json sorts its keys and would hide that. Importance is compared as a double, so both
  // sides must hold 0.7 and not the widened float.
  EXPECT_EQ(nlohmann::ordered_json::parse(store::serialize_entry(e)), store::entry_to_json(e));
  // The second round sets the optional fields, because a key left out on both sides in the first
  // round could still be misplaced by one of them.
  e.importance = 0.1f;
  e.last_used_at = "2026-02-02T00:00:00Z";
  e.supersedes = "01W";
  e.superseded_by = "01Y";
  e.archived = true;
  e.use_count = 3;
  // The largest 32-bit unsigned value shows up a writer that goes through a signed or narrower
  // type.
  e.misleading_count = 4294967295u;
  EXPECT_EQ(nlohmann::ordered_json::parse(store::serialize_entry(e)), store::entry_to_json(e));
}

TEST(MemoryEntryReading, RulesForKeysTypesAndValues) {
  struct Case {
    std::string name;
    std::string line;
    bool reads;
  };
  // Swaps the closing brace for a comma, the extra text and a new brace. Because this works on
  // text, it can repeat a key, which building the line from a JSON object could not do.
  auto with = [](const std::string& extra) { return kLine.substr(0, kLine.size() - 1) + "," + extra + "}"; };
  // Goes through a parsed object, since cutting a key out of the text would also mean repairing
  // the commas around it.
  auto without = [](const std::string& key) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(kLine);
    j.erase(key);
    return j.dump();
  };
  // Each case changes one thing about a line that reads. Unknown keys and null optionals are
  // tolerated, and a whole number will do for importance. A missing required key, a wrong type, a
  // negative or fractional counter, a repeated key or text after the object refuses the whole
  // line.
  const std::vector<Case> cases = {
      {"all required keys", kLine, true},
      {"unknown key", with(R"("colour":"blue")"), true},
      {"null optional", with(R"("lastUsedAt":null,"supersedes":null)"), true},
      {"integer importance", R"({"id":"a","category":"x","summary":"s","content":"c","importance":1,"sourceTaskId":"t",)"
                             R"("createdAt":"c","updatedAt":"u"})",
       true},
      {"no updatedAt", without("updatedAt"), false},
      {"no importance", without("importance"), false},
      {"useCount -1", with(R"("useCount":-1)"), false},
      {"useCount 1.5", with(R"("useCount":1.5)"), false},
      {"archived as text", with(R"("archived":"yes")"), false},
      {"key twice", with(R"("id":"again")"), false},
      {"not an object", "[1,2]", false},
      {"two objects", kLine + kLine, false},
  };
  for (const Case& c : cases) EXPECT_EQ(store::parse_entry(c.line).has_value(), c.reads) << c.name;

  auto defaults = store::parse_entry(kLine);
  ASSERT_TRUE(defaults);
  // Lines without the optional keys still read, and what is missing becomes false or zero.
  EXPECT_FALSE(defaults->archived);
  // The counters are unsigned and cannot cancel each other out, so one sum of zero covers all
  // four.
  EXPECT_EQ(defaults->use_count + defaults->helpful_count + defaults->noise_count + defaults->misleading_count, 0u);
}

TEST(MemoryEntryReading, ImportanceBeyondAFloatIsClampedSoItCanBeWrittenBack) {
  // The largest float is about 3.4e38, so 1e39 fits a double but not a float. Narrowed before
  // clamping it could become infinity, which JSON cannot write as a number. Clamped, 1e39 gives 1
  // and -1e39 gives 0.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, float>>{{"1e39", 1.0f}, {"-1e39", 0.0f}}) {
    std::string line = kLine;
    // Replaces the three characters of "0.7", which occur first as the importance value.
    line.replace(line.find("0.7"), 3, text);
    auto e = store::parse_entry(line);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->importance, expected) << text;
    // The clamped entry must survive a write and a read unchanged, otherwise the next change to
    // the store would turn it into an unreadable line.
    EXPECT_EQ(store::parse_entry(store::serialize_entry(*e)), e);
  }
}

TEST_F(MemoryTest, UnreadableLinesAreWarnedAboutAndKeptVerbatimByEveryWrite) {
  // Four kinds of line: a blank one, a merge marker with a Windows line end, a good entry, and
  // valid JSON that lacks the required keys.
  write("entries.jsonl", "\n<<<<<<< HEAD\r\n" + kLine + "\n{\"id\":\"broken\"}\n");
  auto contents = store::read_store(repo());
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->entries.size(), 1u);
  // The marker and the broken object are reported; the blank line is not counted as unreadable.
  ASSERT_EQ(contents->unreadable.size(), 2u);
  // The carriage return belongs to the line end, so it is not part of the kept text.
  EXPECT_EQ(contents->unreadable[0].text, "<<<<<<< HEAD");

  // The empty sink receives no events. A nullopt field is left as it is, so only importance and
  // the update time change here.
  auto changed = store::update({}, repo(), "01AAAAAAAAAAAAAAAAAAAAAAAA", 0.9f, std::nullopt, std::nullopt);
  ASSERT_TRUE(changed) << changed.error();
  auto inserted = store::insert({}, repo(), "pattern", 0.5f, "S", "C", "t");
  ASSERT_TRUE(inserted);
  const std::string text = read("entries.jsonl");
  // The unreadable lines keep their places around the updated entry, and the new entry goes last.
  // The blank line and the carriage return are gone, so verbatim applies to a line's text and not
  // to its end.
  EXPECT_EQ(text, "<<<<<<< HEAD\n" + store::serialize_entry(changed->entry) + "\n{\"id\":\"broken\"}\n" +
                      store::serialize_entry(inserted->entry) + "\n");
}

// The file travels through git: one byte that is not UTF-8, from anyone, must not stop memory.
TEST_F(MemoryTest, ALineThatIsNotUtf8IsSetAsideLikeAnyUnreadableLine) {
  std::string latin1 = kLine;
  // In UTF-8 the byte E9 opens a three-byte sequence, and the quote after it cannot continue one,
  // so the line is invalid although its JSON structure is sound.
  latin1.replace(latin1.find("\"S\""), 3, "\"caf\xE9\"");  // a Latin-1 byte inside an otherwise good entry
  const std::string stray = "\xFF\xFE" "garbage";
  // Overwriting two characters of the id gives the good line an id of its own: 01AAA... becomes
  // 0BBAAA...
  write("entries.jsonl", latin1 + "\n" + stray + "\n" + std::string(kLine).replace(8, 2, "BB") + "\n");

  auto contents = store::read_store(repo());
  ASSERT_TRUE(contents) << contents.error();
  ASSERT_EQ(contents->entries.size(), 1u);
  ASSERT_EQ(contents->unreadable.size(), 2u);
  // The reported text is compared as raw bytes: no replacement character may stand in for the bad
  // one.
  EXPECT_EQ(contents->unreadable[0].text, latin1);
  EXPECT_EQ(contents->unreadable[1].text, stray);
  auto listed = store::list_all(repo(), true);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
  // The health report reads the same store, so it too has to carry on, counting the two lines
  // instead of failing.
  auto health = health::get_memory_health(repo());
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->total_active, 1u);
  EXPECT_EQ(health::to_json(*health)["unreadableLines"], 2);

  // A change keeps both lines byte for byte, at their places.
  auto inserted = store::insert(recorded_.sink(), repo(), "pattern", 0.5f, "S", "C", "t");
  ASSERT_TRUE(inserted) << inserted.error();
  // The good line was seeded without counters and comes back in the writer's full form, which is
  // why it is compared with the serialized entry and not with the seeded text.
  EXPECT_EQ(read("entries.jsonl"), latin1 + "\n" + stray + "\n" + store::serialize_entry(contents->entries[0]) + "\n" +
                                       store::serialize_entry(inserted->entry) + "\n");
}

TEST_F(MemoryTest, ImportanceIsClampedAndTextTrimmedWhereverTheStoreSetsIt) {
  // NaN needs a rule of its own: it compares false with both limits, so an ordinary clamp would
  // let it through. It is stored as the middle value, 0.5.
  const std::vector<std::pair<float, float>> cases = {
      {1.7f, 1.0f}, {-0.2f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.5f}, {0.3f, 0.3f}};
  for (const auto& [given, stored] : cases) {
    auto made = store::insert({}, repo(), "pattern", given, "s", "c", "t");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->entry.importance, stored) << given;
    // The same value goes through update as well, since insert and update each take importance
    // from the caller.
    auto updated = store::update({}, repo(), made->entry.id, given, std::nullopt, std::nullopt);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->entry.importance, stored) << given;
  }
}

TEST_F(MemoryTest, UpdateArchiveAndSupersede) {
  // Two entries share the id OLD on purpose, to show which one a change by id reaches.
  seed({entry("OLD", "decision", "Old", "Was.", 0.4f), entry("OLD", "decision", "Twin", "Same id", 0.4f),
        entry("FACT", "pattern", "P", "Q", 0.5f)});
  auto updated = store::update(recorded_.sink(), repo(), "OLD", std::nullopt, "  New  ", std::nullopt);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->entry.summary, "New");
  EXPECT_EQ(updated->entry.content, "Was.");
  // The seeded entries carry this fixed date, so any other value proves that the update set the
  // time.
  EXPECT_NE(updated->entry.updated_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(entries()[1].summary, "Twin");  // only the first of two with one id

  auto superseded = store::supersede(recorded_.sink(), repo(), "OLD", 0.8f, "Newer", "Is.", "ui-supersede");
  ASSERT_TRUE(superseded);
  // supersede is given no category; the new entry takes it from the one it replaces.
  EXPECT_EQ(superseded->entry.category, "decision");
  EXPECT_EQ(superseded->entry.supersedes, "OLD");
  auto after = entries();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_TRUE(after[0].archived);
  // The link runs both ways: the new entry names the old one, and the archived one names its
  // successor. Both changes come from the single call.
  EXPECT_EQ(after[0].superseded_by, superseded->entry.id);
  EXPECT_EQ(after[3].id, superseded->entry.id);  // appended

  // An archived entry can be superseded again; the newest link wins.
  auto again = store::supersede({}, repo(), "OLD", 0.8f, "Newest", "Now.", "t");
  ASSERT_TRUE(again);
  // Index 0 is still the first OLD, so the repeated supersede reached the same entry and replaced
  // its link.
  EXPECT_EQ(entries()[0].superseded_by, again->entry.id);

  auto archived = store::archive(recorded_.sink(), repo(), "FACT");
  ASSERT_TRUE(archived);
  EXPECT_TRUE(archived->entry.archived);
  // Update, supersede and archive each sent one event. The second supersede was given an empty
  // sink and adds none.
  ASSERT_EQ(recorded_.events.size(), 3u);
  EXPECT_EQ(recorded_.events[1].second["action"], "supersede");
  EXPECT_EQ(recorded_.events[1].second["id"], superseded->entry.id);
  EXPECT_EQ(recorded_.events[2].second["action"], "archive");
}

TEST_F(MemoryTest, ErrorsChangeNothingAndSendNothing) {
  // The capital letter makes this category unknown. The line still reads, so the entry can be
  // found by id and yet cannot be changed.
  seed({entry("ODD", "Decision", "Hand edited", "c", 0.5f)});
  // Taken after seeding and before the calls below, so the comparison at the end covers all five
  // of them.
  const std::string before = read("entries.jsonl");
  struct Case {
    std::string name;
    Result<store::MutationOutcome> got;
    std::string error;
  };
  // The calls run while this table is being built; the loop further down only looks at their
  // results.
  const std::vector<Case> cases = {
      {"insert capitalised", store::insert(recorded_.sink(), repo(), "Decision", 0.5f, "s", "c", "t"),
       "Unknown memory category: Decision"},
      {"insert plural", store::insert(recorded_.sink(), repo(), "decisions", 0.5f, "s", "c", "t"),
       "Unknown memory category: decisions"},
      {"update unknown id", store::update(recorded_.sink(), repo(), "NOPE", 0.5f, std::nullopt, std::nullopt),
       "Memory entry not found: NOPE"},
      {"archive odd category", store::archive(recorded_.sink(), repo(), "ODD"), "Unknown memory category: Decision"},
      {"supersede unknown", store::supersede(recorded_.sink(), repo(), "nope", 0.5f, "s", "c", "t"),
       "Memory entry not found: nope"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error(), c.error) << c.name;
  }
  // Comparing the raw text also catches a rewrite that changes no entry but alters the formatting.
  EXPECT_EQ(read("entries.jsonl"), before);
  EXPECT_TRUE(recorded_.events.empty());
}

TEST_F(MemoryTest, ListHidesArchivedAndUnknownAndSortsByImportanceThenNewest) {
  auto archived = entry("ARCH", "decision", "A", "a", 0.9f);
  archived.archived = true;
  // ODD has the highest importance of all, so it would head both lists if its unknown category did
  // not hide it.
  seed({entry("LOW", "decision", "L", "l", 0.2f), entry("OLD", "pattern", "O", "o", 0.6f, "2025-01-01T00:00:00Z"),
        entry("NEW", "mistake", "N", "n", 0.6f, "2026-03-01T00:00:00Z"), archived, entry("ODD", "Decision", "X", "x", 1.0f)});
  auto ids = [](const std::vector<store::MemoryEntryView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.entry.id);
    return out;
  };
  auto active = store::list_all(repo(), false);
  ASSERT_TRUE(active);
  // NEW and OLD tie at 0.6 and the later date goes first; LOW follows with 0.2.
  EXPECT_EQ(ids(*active), (std::vector<std::string>{"NEW", "OLD", "LOW"}));
  auto all = store::list_all(repo(), true);
  ASSERT_TRUE(all);
  // Asking for archived entries brings back ARCH, sorted by its 0.9 like any other, but not ODD.
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"ARCH", "NEW", "OLD", "LOW"}));
  const auto j = store::view_to_json((*active)[0]);
  EXPECT_EQ(j["file"], "mistakes.md");
  EXPECT_EQ(j["categoryLabel"], "Mistakes");
  // Equal offsets mean that the first importance key is followed by exactly 0.6. A widened float
  // would print as 0.6000000238418579 and the first search would miss it.
  EXPECT_EQ(j.dump().find("\"importance\":0.6,"), j.dump().find("\"importance\"")) << j.dump();
}

// A writer killed at any point leaves the old file or the new one, each whole.
TEST_F(MemoryTest, KillDuringWritesLeavesAStoreThatReadsBackWhole) {
  seed({entry("SEED", "decision", "Seed", "s", 0.5f)});
  // The store is not reset between rounds, so each new writer starts from what the killed one left
  // behind.
  for (int round = 0; round < 8; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child never leaves this loop, so it cannot return into the test runner; only the kill
      // ends it.
      for (int i = 0;; ++i) (void)store::insert({}, repo(), "pattern", 0.5f, "entry " + std::to_string(i), "c", "t");
    }
    ASSERT_GT(child, 0);
    // Let it get well into a run of writes, at a point the test does not choose.
    ASSERT_TRUE(quorvel::testing::eventually([&] { return entries().size() > static_cast<std::size_t>(3 + round); }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Read through read_store and not the fixture's helper, because the unreadable lines are
    // needed: a half-written entry would show up there.
    auto contents = store::read_store(repo());
    ASSERT_TRUE(contents) << contents.error();
    // The message indexes the first unreadable line, but it is evaluated only when the expectation
    // fails, and then there is at least one.
    EXPECT_TRUE(contents->unreadable.empty()) << contents->unreadable[0].text;
    // Inserts append, so the seeded entry must still come first; a file that had been started
    // afresh would have lost it.
    EXPECT_EQ(contents->entries.front().id, "SEED");
  }
}

// Two processes changing one store at once: every change survives.
TEST_F(MemoryTest, TwoProcessesEditingOneStoreLoseNothing) {
  seed({});
  constexpr int kEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips the runner's own cleanup and exit handlers in
    // the copied process. Status 1 reports a failed insert to the parent.
    if (child == 0) {
      for (int i = 0; i < kEach; ++i)
        if (!store::insert({}, repo(), "pattern", 0.5f, "p" + std::to_string(p) + "-" + std::to_string(i), "c", "t"))
          ::_exit(1);
      ::_exit(0);
    }
    // Both children are started before either is waited for, so that their inserts can overlap.
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 2 times 15 makes 30. If one process wrote back a copy read before the other's insert, that
  // insert would vanish and the count would fall short.
  EXPECT_EQ(entries().size(), 2u * kEach);
}

TEST_F(MemoryTest, CountersFoldInOnlyForKnownIdsAndSaturate) {
  auto full = entry("FULL", "decision", "F", "f", 0.5f);
  // One below the maximum, so that adding 5 passes the end. Wrapping round would give 3; the
  // counter has to stop at the maximum.
  full.use_count = std::numeric_limits<std::uint32_t>::max() - 1;
  // Later than the use reported below, to show that an older report does not replace a newer time.
  full.last_used_at = "2026-05-02T00:00:00Z";
  seed({full, entry("B", "decision", "B", "b", 0.5f)});
  ASSERT_TRUE(store::apply_usage_updates(repo(), {{"FULL", {5, "2026-05-01T00:00:00Z"}}, {"B", {2, "2026-05-01T00:00:00Z"}}}));
  // GONE matches no entry. It is passed over, and the call still succeeds and applies the ratings
  // for B.
  ASSERT_TRUE(store::apply_feedback_updates(repo(), {{"B", {1, 2, 3}}, {"GONE", {1, 0, 0}}}));
  auto after = entries();
  EXPECT_EQ(after[0].use_count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(after[0].last_used_at, "2026-05-02T00:00:00Z");  // never moves back
  EXPECT_EQ(after[1].use_count, 2u);
  EXPECT_EQ(after[1].last_used_at, "2026-05-01T00:00:00Z");
  // Each counter gets its own decimal digit: 1 + 10 * 2 + 100 * 3 = 321, so two swapped counters
  // would change the sum.
  EXPECT_EQ(after[1].helpful_count + 10 * after[1].noise_count + 100 * after[1].misleading_count, 321u);
  // Counting is not editing: the update time stays as seeded.
  EXPECT_EQ(after[0].updated_at, "2026-01-01T00:00:00Z");

  const std::string before = read("entries.jsonl");
  // When no id matches, the file's contents stay the same.
  ASSERT_TRUE(store::apply_usage_updates(repo(), {{"NOBODY", {1, "x"}}}));
  EXPECT_EQ(read("entries.jsonl"), before);
}

}  // namespace
}  // namespace quorvel::memory

namespace quorvel::memory {
namespace {

// The quick scan of entry lines gives exactly what the general reader gives, or leaves the line
// to it.
TEST(MemoryEntryReading, QuickScanAgreesWithTheGeneralReader) {
  // head stops just before the summary's value and tail leaves the object open, so each case
  // supplies its own summary, may add keys, and closes the brace itself.
  const std::string head = R"({"id":"A","category":"decision","summary":)";
  const std::string tail = R"(,"content":"c","importance":0.7,"sourceTaskId":"t","createdAt":"c","updatedAt":"u")";
  // Many cases sit on a boundary: 4294967295 is the last value that fits 32 bits and 4294967296
  // the first that does not, 1e400 is beyond a double, and 01 is not a JSON number. Others cover
  // escapes, a lone surrogate, repeated keys, spacing, and stray text at the end.
  const std::vector<std::string> lines = {
      kLine,
      head + R"("esc \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \ud83d\ude00")" + tail + "}",
      head + R"("raw é ☕ 😀")" + tail + "}",
      head + R"("lone \ud83d")" + tail + "}",
      head + R"("bad \x")" + tail + "}",
      head + "\"tab\tinside\"" + tail + "}",
      head + R"("s")" + tail + R"(,"useCount":4294967295,"helpfulCount":0,"noiseCount":12,"misleadingCount":3})",
      head + R"("s")" + tail + R"(,"useCount":4294967296})",
      head + R"("s")" + tail + R"(,"useCount":1e2})",
      head + R"("s")" + tail + R"(,"useCount":-0})",
      head + R"("s")" + tail + R"(,"archived":true,"lastUsedAt":"x","supersedes":null,"supersededBy":"y"})",
      head + R"("s")" + tail + R"(,"archived":null})",
      head + R"("s")" + tail + R"(,"extra":{"a":[1,2]},"more":[],"n":-1.5e3,"b":false,"z":null,"w":"x"})",
      head + R"("s")" + tail + R"(,"extra":1,"extra":2})",
      head + R"("s")" + tail + R"(,"id":"B"})",
      R"({"id":"A","category":"decision","summary":"s","content":"c","importance":-0.0,"sourceTaskId":"t","createdAt":"c","updatedAt":"u"})",
      R"({"id":"A","category":"decision","summary":"s","content":"c","importance":1E-3,"sourceTaskId":"t","createdAt":"c","updatedAt":"u"})",
      R"({"id":"A","category":"decision","summary":"s","content":"c","importance":01,"sourceTaskId":"t","createdAt":"c","updatedAt":"u"})",
      R"({"id":"A","category":"decision","summary":"s","content":"c","importance":"0.5","sourceTaskId":"t","createdAt":"c","updatedAt":"u"})",
      R"({"id":"A","category":"decision","summary":"s","content":"c","importance":1e400,"sourceTaskId":"t","createdAt":"c","updatedAt":"u"})",
      R"( { "id" : "A" , "category":"x","summary":"s","content":"c","importance":1,"sourceTaskId":"t","createdAt":"c","updatedAt":"u" } )",
      R"({"id":"A","category":"x","summary":"s","content":"c","importance":1,"sourceTaskId":"t","createdAt":"c"})",
      R"({"id":"A","category":"x","summary":"s","content":"c","importance":1,"sourceTaskId":"t","createdAt":"c","updatedAt":"u",})",
      R"({"id":"A","category":"x","summary":"s","content":"c","importance":1,"sourceTaskId":"t","createdAt":"c","updatedAt":"u"}x)",
      "{}",
  };
  for (const std::string& line : lines) {
    auto quick = store::scan_entry(line);
    auto strict = store::parse_entry_strict(line);
    // The scan may decline any line, and that is no failure. What it does accept, the strict
    // reader must accept too, with an equal entry.
    if (quick) {
      ASSERT_TRUE(strict) << line << ": " << strict.error();
      EXPECT_EQ(*quick, *strict) << line;
    }
    // Whichever way parse_entry goes, it accepts a line exactly when the strict reader does.
    EXPECT_EQ(store::parse_entry(line).has_value(), strict.has_value()) << line;
  }
  // The lines the store writes take the quick way.
  auto e = entry("01X", "decision", "quote \" back \\ tab \t nul \x01 é", "c", 0.7f);
  e.last_used_at = "t";
  // The loop above would pass even if the scan declined everything. This line demands that it
  // accept the store's own output, with escaped characters and an optional key in it.
  ASSERT_TRUE(store::scan_entry(store::serialize_entry(e)));
  EXPECT_EQ(*store::scan_entry(store::serialize_entry(e)), e);
}

}  // namespace
}  // namespace quorvel::memory
