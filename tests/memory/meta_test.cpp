// The memory metadata file: defaults, reading rules, the written form, and an unreadable file
// kept aside before it is replaced.

#include <gtest/gtest.h>

#include "memory/meta.hpp"
#include "memory_fixture.hpp"

namespace quorvel::memory {
namespace {

using testing::MemoryTest;

// Checks the metadata file first as text, through parsing and serializing alone, and then on disk,
// through reading, writing and updating in a temporary project. Parsing is all or nothing: one bad
// field rejects the whole text, and reading a rejected file from disk gives the defaults instead
// of an error. Because a later write would then lose what the file held, the last test checks that
// its bytes are copied aside first.
TEST(MemoryMeta, WhatReadsAndWhatFallsBackToDefaults) {
  struct Case {
    std::string name, text;
    bool reads;
  };
  // An optional field may be null or absent, but the history must be an array. Its rows are not
  // checked at this stage, so a malformed row doesn't cost the rest of the file. A repeated key is
  // refused, although the JSON library would by default accept it.
  const std::vector<Case> cases = {
      {"empty object", "{}", true},
      {"unknown key", R"({"tasks_since_consolidation":2,"colour":1})", true},
      {"null optional", R"({"usage_sweep_cursor":null})", true},
      {"failure without flags", R"({"consolidation_failures":[{"id":"A","taskId":"t","error":"e","timestamp":"x"}]})", true},
      {"pending edit without hash", R"({"pending_external_edits":[{"file":"f","detectedAt":"d","currentHash":"c"}]})", true},
      {"history rows of any shape", R"({"consolidation_history":[1,{"a":[]}, "x"]})", true},
      {"empty text", "", false},
      {"not JSON", "<<<<<<< HEAD", false},
      {"counter -1", R"({"tasks_since_consolidation":-1})", false},
      {"counter 1.5", R"({"tasks_since_consolidation":1.5})", false},
      {"history null", R"({"consolidation_history":null})", false},
      {"failure without timestamp", R"({"consolidation_failures":[{"id":"A","taskId":"t","error":"e"}]})", false},
      {"key twice", R"({"tasks_since_consolidation":1,"tasks_since_consolidation":2})", false},
      {"text after the object", "{} x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(meta::parse_project_json(c.text).has_value(), c.reads) << c.name;
}

// Optional fields that are not set are left out, while the counter and the history are written
// even at their defaults.
TEST(MemoryMeta, WrittenForm) {
  meta::ProjectMemoryMeta m;
  EXPECT_EQ(meta::serialize_project_json(m), "{\n  \"tasks_since_consolidation\": 0,\n  \"consolidation_history\": []\n}");
  m.tasks_since_consolidation = 2;
  m.consolidation_history.push_back(meta::summary_row({"task-a", "2026-01-01T00:00:00+00:00", 1, 2, 3}));
  // Set but empty, which differs from not set: it is written as an empty array.
  m.consolidation_failures.emplace();
  m.usage_sweep_cursor = "2026-01-01T00:00:00Z";
  m.usage_sweep_cursor_count = 2;
  m.memory_migration = meta::MemoryMigrationRecord{"2026-01-01T00:00:00Z", 4, ".quorvel/memory/.migration-backup/x"};
  // Top-level keys and those of the migration record have a fixed order of their own. The keys of
  // a history row are sorted by name, since the row is kept as a plain JSON object.
  EXPECT_EQ(meta::serialize_project_json(m),
            "{\n  \"tasks_since_consolidation\": 2,\n  \"consolidation_history\": [\n    {\n"
            "      \"entriesArchived\": 3,\n      \"entriesCreated\": 1,\n      \"entriesUpdated\": 2,\n"
            "      \"taskId\": \"task-a\",\n      \"timestamp\": \"2026-01-01T00:00:00+00:00\"\n    }\n  ],\n"
            "  \"memory_migration\": {\n    \"completedAt\": \"2026-01-01T00:00:00Z\",\n    \"migratedCount\": 4,\n"
            "    \"backupDir\": \".quorvel/memory/.migration-backup/x\"\n  },\n"
            "  \"usage_sweep_cursor\": \"2026-01-01T00:00:00Z\",\n  \"usage_sweep_cursor_count\": 2,\n"
            "  \"consolidation_failures\": []\n}");
  auto back = meta::parse_project_json(meta::serialize_project_json(m));
  ASSERT_TRUE(back);
  // Comparing the two texts covers all the fields that are written, without a comparison of the
  // structures.
  EXPECT_EQ(meta::serialize_project_json(*back), meta::serialize_project_json(m));
}

TEST(MemoryMeta, SummaryRowsReadOnlyWithAllFiveKeys) {
  EXPECT_TRUE(meta::read_summary({{"taskId", "t"}, {"timestamp", "x"}, {"entriesCreated", 1}, {"entriesUpdated", 0},
                                  {"entriesArchived", 0}}));
  // entriesArchived is missing, and it is not taken as 0: the row as a whole is refused.
  EXPECT_FALSE(meta::read_summary({{"taskId", "t"}, {"timestamp", "x"}, {"entriesCreated", 1}, {"entriesUpdated", 0}}));
  EXPECT_FALSE(meta::read_summary(nlohmann::json::array()));
}

// Unknown keys are tolerated on reading but have no place in the structure, so the next write
// loses them.
TEST_F(MemoryTest, MissingFolderIsCreatedAndUnknownKeysAreDropped) {
  write("project.json", R"({"tasks_since_consolidation":1,"colour":"blue"})");
  auto m = meta::read_project_json(repo());
  EXPECT_EQ(m.tasks_since_consolidation, 1u);
  ASSERT_TRUE(meta::write_project_json(repo(), m));
  EXPECT_EQ(read("project.json").find("colour"), std::string::npos);

  // The memory folder is made below a project's .quorvel/; a .quorvel/ that is gone is not.
  quorvel::testing::TempDir other;
  EXPECT_FALSE(meta::write_project_json(other.path(), {}));
  // The failed write must leave nothing behind, or a folder that was never set up would start to
  // look like a project.
  EXPECT_FALSE(std::filesystem::exists(other.path() / ".quorvel"));
  std::filesystem::create_directory(other.path() / ".quorvel");
  ASSERT_TRUE(meta::write_project_json(other.path(), {}));
  EXPECT_TRUE(std::filesystem::exists(other.path() / ".quorvel" / "memory" / "project.json"));
}

TEST_F(MemoryTest, AnUnreadableFileIsKeptAsideAndTheBuilderToldBeforeItIsReplaced) {
  testing::RecordedEvents notices;
  set_notice_sink(notices.sink());
  // Merge conflict markers make the text invalid JSON, although a counter of 1 can still be seen
  // in it.
  const std::string conflicted = "{\n<<<<<<< HEAD\n  \"tasks_since_consolidation\": 1\n=======\n}";
  write("project.json", conflicted);
  EXPECT_EQ(meta::read_project_json(repo()).tasks_since_consolidation, 0u);
  // The change starts from the defaults, because the file can't be read. Returning true has the
  // result written, and that write is what replaces the conflicted file.
  ASSERT_TRUE(meta::update_project_json(repo(), [](meta::ProjectMemoryMeta& m) {
    m.tasks_since_consolidation = 1;
    return true;
  }));
  ASSERT_EQ(notices.events.size(), 1u);
  EXPECT_EQ(notices.events[0].first, "memory:metadata-unreadable");
  // The path in the notice is relative to the project folder, so it is joined to it before the
  // copy is read.
  const std::string copy = notices.events[0].second["copy"];
  EXPECT_TRUE(copy.starts_with(".quorvel/memory/project.json.unreadable-")) << copy;
  EXPECT_EQ(quorvel::testing::read_file(repo() / copy), conflicted);
  EXPECT_EQ(meta::read_project_json(repo()).tasks_since_consolidation, 1u);
  // A readable file is replaced without a copy.
  ASSERT_TRUE(meta::write_project_json(repo(), {}));
  // Still the single notice from before, so neither the readable file nor its replacement raised
  // another.
  EXPECT_EQ(notices.events.size(), 1u);
  // The sink is shared beyond this test and points to the local notices, so it must be cleared
  // before they go out of scope.
  set_notice_sink({});
}

}  // namespace
}  // namespace quorvel::memory
