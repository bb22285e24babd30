// Parsing memory files of the older bullet layout and of the rendered layout, and the one-time
// migration with its backup.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include "memory/emitter.hpp"
#include "memory/meta.hpp"
#include "memory/migrator.hpp"
#include "memory_fixture.hpp"
#include "support/cpu_time.hpp"
#include "support/killed_at_flush.hpp"

namespace quorvel::memory {
namespace {

using testing::entry;
using testing::MemoryTest;

// These tests feed memory text to migrator::parse_file directly, or write it into a temporary
// project and call store::initialize_if_needed on it. The parse tests reduce the resulting entries
// to Parsed, which leaves out the id, and compare them field by field through expect_parsed. The
// migration tests look at what is on disk afterwards: entries.jsonl, project.json, the rewritten
// files and the backup folder. Their order matters: legacy files go in first, then the store is
// opened, and several tests open it again to see whether a second call retries or keeps away.
struct Parsed {
  std::string category, summary, content, source;
  float importance;
};

// Copies the compared fields of each entry into strings of its own, so the result does not depend
// on the list that parse_file returned. The id is left out because parse_file makes a new one,
// which no expected table could name.
std::vector<Parsed> parse(std::string_view file, std::string_view text) {
  std::vector<Parsed> out;
  for (const auto& e : migrator::parse_file(file, text))
    out.push_back({e.category, e.summary, e.content, e.source_task_id, e.importance});
  return out;
}

void expect_parsed(const std::vector<Parsed>& got, const std::vector<Parsed>& want, const std::string& name) {
  // The assertion leaves this helper when the counts differ, so the loop cannot index past the end
  // of want. It does not end the calling test, which goes on to its next case.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].category, want[i].category) << name << " #" << i;
    EXPECT_EQ(got[i].summary, want[i].summary) << name << " #" << i;
    EXPECT_EQ(got[i].content, want[i].content) << name << " #" << i;
    EXPECT_EQ(got[i].source, want[i].source) << name << " #" << i;
    EXPECT_FLOAT_EQ(got[i].importance, want[i].importance) << name << " #" << i;
  }
}

TEST(MemoryParse, LegacyAndRenderedLayouts) {
  struct Case {
    std::string name, file, text;
    std::vector<Parsed> want;
  };
  // The three UTF-8 bytes of the em dash, which the parser must accept as separator just as it
  // does two hyphens.
  const std::string em = "\xE2\x80\x94";
  // The expected values show what the parser normalizes. Closing periods go, so "text..." gives
  // "text". A bullet without a readable tag gets the source "migrated" and importance 0.5.
  // Importance is held to the range 0 to 1, so 7 becomes 1.0 and -2 becomes 0.0. With two tags on
  // a line both are cut from the content and the second one's source and importance count. A
  // bullet whose bold never closes yields no entry.
  const std::vector<Case> cases = {
      {"rendered line and legacy bullet with continuation", "decisions.md",
       "# Past Decisions\n\n## Decisions\n\n- [01ABC] **Use flock** -- Locks survive crashes. [source: task-a, importance: 0.8]\n"
       "- **Atomic writes** " + em + " Never in place.\n  Even for logs.\n",
       {{"decision", "Use flock", "Locks survive crashes", "task-a", 0.8f},
        {"decision", "Atomic writes", "Never in place.\n  Even for logs", "migrated", 0.5f}}},
      {"heading naming no category gives the default", "mistakes.md",
       "## Patterns to Avoid\n- **A** -- a\n## Anti-Patterns\n- **B** -- b\n## Anti Patterns\n- **C** -- c\n",
       {{"mistake", "A", "a", "migrated", 0.5f}, {"anti-pattern", "B", "b", "migrated", 0.5f},
        {"anti-pattern", "C", "c", "migrated", 0.5f}}},
      {"category of another file gives the default", "project-facts.md", "## Decisions\n- **X** -- y\n## tech stack \n- **Z** -- w\n",
       {{"pattern", "X", "y", "migrated", 0.5f}, {"tech-stack", "Z", "w", "migrated", 0.5f}}},
      {"empty content and unclosed bold", "workflows.md", "- **Done**\n- **Never closed -- text\n",
       {{"workflow", "Done", "", "migrated", 0.5f}}},
      {"tags that do not read stay in the content", "decisions.md",
       "- **A** -- x [source: only]\n- **B** -- y [source: a,b, importance: 0.3]\n",
       {{"decision", "A", "x [source: only]", "migrated", 0.5f},
        {"decision", "B", "y [source: a,b, importance: 0.3]", "migrated", 0.5f}}},
      {"importance clamped, later tag wins", "decisions.md",
       "- **A** -- x [source: s1, importance: 7]\n- **B** -- y [source: s1, importance: 0.2]. [source: s2, importance: -2]\n",
       {{"decision", "A", "x", "s1", 1.0f}, {"decision", "B", "y", "s2", 0.0f}}},
      {"three periods go, summary repeated in bold goes", "decisions.md", "- **Same** -- **Same** -- text...\n",
       {{"decision", "Same", "text", "migrated", 0.5f}}},
      {"text outside ASCII comes through", "builder-preferences.md", "- **Café ☕** -- 日本語 ok [source: tâche, importance: 0.6]\n",
       {{"preference", "Café ☕", "日本語 ok", "tâche", 0.6f}}},
      {"indented bullet is a continuation or nothing", "decisions.md", "  - **Lonely** -- x\n- **A** -- a\n  - **B** -- b\n",
       {{"decision", "A", "a\n  - **B** -- b", "migrated", 0.5f}}},
      {"seed file with headings only", "project-facts.md", "# Project Facts\n\n## Tech Stack\n\n## Conventions\n", {}},
  };
  for (const Case& c : cases) expect_parsed(parse(c.file, c.text), c.want, c.name);
}

TEST(MemoryParse, ARenderedFileParsesBackToItsEntries) {
  std::vector<store::MemoryEntry> list = {entry("A", "tech-stack", "C++", "Built with g++ 12.", 0.84f),
                                          entry("B", "pattern", "Tables", "One per record", 0.3f)};
  const std::string text = emitter::render_file(list, "project-facts.md");
  // Rendering loses detail, so the expected values differ from the input: 0.84 is written as 0.8
  // and comes back as 0.8, and the closing period of the content is gone. The source comes back
  // from the tag.
  expect_parsed(parse("project-facts.md", text), {{"tech-stack", "C++", "Built with g++ 12", "task-fixture-01", 0.8f},
                                                  {"pattern", "Tables", "One per record", "task-fixture-01", 0.3f}},
                "round trip");
  // Parsed again without the helper, since Parsed has no id to look at.
  auto parsed = migrator::parse_file("project-facts.md", text);
  // The bracketed id in a rendered line is not taken over: the entry written as [A] comes back
  // under a new id of 26 characters.
  EXPECT_NE(parsed[0].id, "A");
  EXPECT_EQ(parsed[0].id.size(), 26u);
}

// A committed memory file is parsed when the project opens. Tags that never close, or many that
// do not read, are each looked at once: the parse takes time in proportion to the text.
TEST(MemoryParse, ManyTagsThatDoNotReadAreParsedInTimeInProportionToTheText) {
  const auto repeated = [](std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
  };
  struct Case {
    std::string name, line, content;
  };
  // Each opening is 8 characters, so 300000 of them make a line of 2.4 million. A parser that
  // searched the rest of the line again from each opening would step over about 360 billion
  // characters. The third case differs from the others in that its tag does read: one comma and
  // one number serve the whole run of openings, and the content shrinks to "x".
  const std::vector<Case> cases = {
      {"no tag closes", "- **A** -- " + repeated("[source:", 300000), repeated("[source:", 300000)},
      {"one bracket closes all", "- **A** -- " + repeated("[source:", 300000) + "]",
       repeated("[source:", 300000) + "]"},
      {"tags sharing one comma and one number", "- **A** -- x" + repeated("[source:", 100000) + "," +
                                                     std::string(100000, ' ') + "importance: 0.4" +
                                                     std::string(100000, ' ') + "]",
       "x"},
      {"spaces before every comma", "- **A** -- " + repeated("[source:" + std::string(20, ' ') + ",", 50000) + "]",
       repeated("[source:" + std::string(20, ' ') + ",", 50000) + "]"},
  };
  for (const Case& c : cases) {
    // Declared outside the timed lambda so that the result outlives it and the checks below stay
    // out of the measured time.
    std::vector<Parsed> got;
    EXPECT_LT(quorvel::testing::cpu_time_of([&] { got = parse("decisions.md", c.line + "\n"); }), std::chrono::seconds(3))
        << c.name;
    // Guards got[0] below: without an entry the index would be out of range.
    ASSERT_EQ(got.size(), 1u) << c.name;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both strings, here millions of
    // characters, on a mismatch. The message shows the first 80.
    EXPECT_TRUE(got[0].content == c.content) << c.name << ": " << got[0].content.substr(0, 80);
  }
}

TEST(MemoryParse, BoldPrefix) {
  EXPECT_EQ(migrator::extract_bold_prefix("**word** -- rest"), (std::pair<std::string_view, std::string_view>{"word", " -- rest"}));
  // Four asterisks are an opening and a closing mark with nothing between them, so the result is
  // an empty word and the rest, not nullopt. Nullopt is for text that does not start with two
  // asterisks or never closes them.
  EXPECT_EQ(migrator::extract_bold_prefix("****x"), (std::pair<std::string_view, std::string_view>{"", "x"}));
  EXPECT_EQ(migrator::extract_bold_prefix("*x**"), std::nullopt);
  EXPECT_EQ(migrator::extract_bold_prefix("**open"), std::nullopt);
}

TEST_F(MemoryTest, LegacyFilesMigrateOnceWithABackup) {
  const std::string legacy = "# Workflows\n\n- **Run tests first** -- Always.\n- **Then lint** -- After.\n";
  write("workflows.md", legacy);
  // Headings without bullets add no entry, so the migrated count stays at 2, yet this file must be
  // in the backup as well.
  write("project-facts.md", "# Project Facts\n\n## Tech Stack\n");
  ASSERT_TRUE(store::initialize_if_needed(repo()));

  auto all = entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].category, "workflow");
  const auto m = meta::read_project_json(repo());
  ASSERT_TRUE(m.memory_migration);
  EXPECT_EQ(m.memory_migration->migrated_count, 2u);
  // Relative to the repository: the file is committed and must not carry a home path.
  ASSERT_TRUE(m.memory_migration->backup_dir.starts_with(".quorvel/memory/.migration-backup/"))
      << m.memory_migration->backup_dir;
  EXPECT_EQ(m.memory_migration->backup_dir.size(), std::string(".quorvel/memory/.migration-backup/").size() + 16);
  // The backup has to hold the bytes from before the migration, because workflows.md itself is
  // rewritten in the rendered layout, as checked below.
  EXPECT_EQ(quorvel::testing::read_file(repo() / m.memory_migration->backup_dir / "workflows.md"), legacy);
  EXPECT_TRUE(std::filesystem::exists(repo() / m.memory_migration->backup_dir / "project-facts.md"));
  EXPECT_EQ(read("workflows.md"), emitter::render_file(all, "workflows.md"));
  ASSERT_TRUE(m.last_emit_hashes);
  // Five hashes although the test wrote two memory files: the record also covers files that were
  // not there before.
  EXPECT_EQ(m.last_emit_hashes->size(), 5u);

  // Never again, even once entries.jsonl is gone while the record stays.
  write("workflows.md", legacy);
  // With the legacy text back in place and the store removed, a second migration would find two
  // entries to import. That entries.jsonl stays away shows that the record in project.json is
  // enough to prevent it.
  std::filesystem::remove(mem("entries.jsonl"));
  ASSERT_TRUE(store::initialize_if_needed(repo()));
  EXPECT_FALSE(std::filesystem::exists(mem("entries.jsonl")));
}

// The same through the migration a project's opening runs, on a collaborator's committed file.
TEST_F(MemoryTest, AFileOfManyUnclosedTagsMigratesPromptlyWithItsTextKept) {
  quorvel::testing::init_git_repo(repo());
  std::string tags;
  for (int i = 0; i < 400000; ++i) tags += "[source:";
  write("decisions.md", "- **A** -- " + tags + "\n");
  // The commands are joined with &&, so a failing git add or commit gives a nonzero status and
  // stops the test here.
  ASSERT_EQ(quorvel::testing::sh("cd " + quorvel::testing::quote(repo()) +
                                 " && git add .quorvel && git commit -q -m 'collaborator memory'"),
            0);

  // An ASSERT inside a lambda leaves the lambda, not the test. A failed migration is therefore
  // caught a second time by the count of entries below. The limit covers the whole call, not the
  // parse alone.
  EXPECT_LT(quorvel::testing::cpu_time_of([&] { ASSERT_TRUE(store::initialize_if_needed(repo())); }),
            std::chrono::seconds(5));
  auto all = entries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].content == tags) << all[0].content.substr(0, 80);
}

TEST_F(MemoryTest, NothingToMigrateWritesNothing) {
  write("decisions.md", "# Past Decisions\n\n## Decisions\n\n");
  ASSERT_TRUE(store::initialize_if_needed(repo()));
  EXPECT_FALSE(std::filesystem::exists(mem("entries.jsonl")));
  // No migration record is written either, so this call leaves nothing behind that would mark the
  // project as migrated.
  EXPECT_FALSE(std::filesystem::exists(mem("project.json")));
}

TEST_F(MemoryTest, AFailedBackupLeavesTheStoreAbsentSoTheNextCallRetries) {
  write("decisions.md", "- **A** -- a\n");
  // A folder where the backup's time-stamped folder must go makes the backup fail.
  write(".migration-backup", "not a folder");
  auto first = store::initialize_if_needed(repo());
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Failed to create migration backup dir: ")) << first.error();
  EXPECT_FALSE(std::filesystem::exists(mem("entries.jsonl")));
  // With the obstacle gone the same call succeeds. It can still import the entry because the
  // failed attempt created no store and left the legacy file in place.
  std::filesystem::remove(mem(".migration-backup"));
  ASSERT_TRUE(store::initialize_if_needed(repo()));
  EXPECT_EQ(entries().size(), 1u);
}

// A memory file a collaborator committed as something that cannot be read (a link to a device,
// out of the project or to a folder, a pipe, or text that is not UTF-8) stops the migration before anything is written:
// every open and every agent prompt retries it, and each try would otherwise leave one more
// time-stamped backup of the files read before it.
TEST_F(MemoryTest, AMemoryFileThatCannotBeReadStopsTheMigrationBeforeAnyBackup) {
  namespace fs = std::filesystem;
  // Has to live as long as the loop, since one case links to a file in it.
  quorvel::testing::TempDir elsewhere;
  quorvel::testing::write_file(elsewhere.path() / "decisions.md", "- **Secret** -- theirs\n");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* error;
  };
  // The cases need different checks. Reading /dev/zero would never end, and opening a pipe without
  // a writer would block. The folder link points to "..", which is taken from the memory folder
  // and so stays inside the project; it must fail as a directory, not as a path outside. The byte
  // E9 opens a three-byte UTF-8 sequence, but an asterisk follows.
  const Case cases[] = {
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "it leads outside the project (/dev/zero)"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file (a device, a pipe or a socket)"},
      {"a link to a folder", [](const fs::path& p) { fs::create_directory_symlink("..", p); }, "Is a directory"},
      {"a link out of the project", [&](const fs::path& p) { fs::create_symlink(elsewhere.path() / "decisions.md", p); },
       "it leads outside the project"},
      {"bytes that are not UTF-8", [](const fs::path& p) { quorvel::testing::write_file(p, "- **Caf\xe9** -- x\n"); },
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the store, the backups and the special file of the case before. remove_all deletes a
    // link itself and does not follow it to its target.
    fs::remove_all(mem(""));
    // A readable file beside the bad one gives the migration something it could back up or import
    // too early.
    write("project-facts.md", "- **Kept** -- ours\n");
    c.make(mem("decisions.md"));
    for (int open = 0; open < 2; ++open) {
      auto migrated = store::initialize_if_needed(repo());
      ASSERT_FALSE(migrated);
      EXPECT_TRUE(migrated.error().starts_with("Failed to read decisions.md: ")) << migrated.error();
      EXPECT_NE(migrated.error().find(c.error), std::string::npos) << migrated.error();
      EXPECT_FALSE(fs::exists(mem("entries.jsonl")));
      EXPECT_FALSE(fs::exists(mem(".migration-backup"))) << "a backup was left by a migration that did not run";
    }
    // Once the file reads, the next open migrates.
    fs::remove(mem("decisions.md"));
    ASSERT_TRUE(store::initialize_if_needed(repo()));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].summary, "Kept");
    // Exactly one stamped folder, made by the call that succeeded; the two failed ones added none.
    EXPECT_EQ(std::distance(fs::directory_iterator(mem(".migration-backup")), fs::directory_iterator()), 1);
  }
}

// A run killed at any point of the migration, then the project opened again: each legacy entry is
// in the store exactly once, and the legacy text is in a backup.
TEST_F(MemoryTest, AMigrationKilledAnywhereLosesAndDoublesNothingAtTheNextOpen) {
  namespace fs = std::filesystem;
  const std::string workflows = "# Workflows\n\n- **Run tests first** -- Always.\n- **Then lint** -- After.\n";
  const std::string mistakes = "# Mistakes\n\n- **No force push** -- Never.\n";
  bool killed = true;
  // Moves the kill one flush later on each pass. The loop ends after the first pass in which the
  // run finishes before its flush number comes up, so the last pass checks an undisturbed
  // migration followed by a second open.
  for (int at = 1; killed; ++at) {
    SCOPED_TRACE("killed at flush " + std::to_string(at));
    fs::remove_all(mem(""));
    write("workflows.md", workflows);
    write("mistakes.md", mistakes);
    killed = quorvel::testing::killed_at_flush(at, [&] { return store::initialize_if_needed(repo()); });
    ASSERT_TRUE(store::initialize_if_needed(repo()));
    // A multiset keeps repeated values, so an entry imported twice makes the comparison fail; a
    // set would hide it.
    std::multiset<std::string> summaries;
    for (const auto& e : entries()) summaries.insert(e.summary);
    EXPECT_EQ(summaries, (std::multiset<std::string>{"No force push", "Run tests first", "Then lint"}));
    // One complete backup among the stamped folders is enough, since a killed run may leave a
    // partial one beside that of the next open.
    bool backed_up = false;
    for (const auto& stamp : fs::directory_iterator(mem(".migration-backup")))
      backed_up = backed_up || (fs::exists(stamp.path() / "workflows.md") &&
                                quorvel::testing::read_file(stamp.path() / "workflows.md") == workflows &&
                                quorvel::testing::read_file(stamp.path() / "mistakes.md") == mistakes);
    EXPECT_TRUE(backed_up);
  }
}

}  // namespace
}  // namespace quorvel::memory
