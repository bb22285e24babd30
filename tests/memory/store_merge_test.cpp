// Two builders' memory stores brought together by entry: what each added or changed is kept,
// the rendered files follow the merged entries and their hashes follow the rendered files.

#include "memory/store_merge.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory/categories.hpp"
#include "memory/emitter.hpp"
#include "memory/external_edit.hpp"
#include "memory_fixture.hpp"

namespace quorvel::memory {
namespace {

using store_merge::merge_memory;
using store_merge::MemoryFiles;
using testing::entry;

// Drives store_merge::merge_memory with a base, our side and their side, each a pair of entries
// text and project.json text. The three constants serve as the common entry and one addition per
// side; lines turns entries into file text and changed makes an edited copy. The tests go from
// merging entries alone, through the rendered files and hashes that come with metadata, to the
// conflicts that must stop the merge.
const store::MemoryEntry kOld = entry("01AAAAAAAAAAAAAAAAAAAAAAAA", "decision", "Old", "Kept.", 0.5f);
const store::MemoryEntry kOurs = entry("01BBBBBBBBBBBBBBBBBBBBBBBB", "pattern", "Ours", "Origin's.", 0.6f);
const store::MemoryEntry kTheirs = entry("01CCCCCCCCCCCCCCCCCCCCCCCC", "mistake", "Theirs", "The builder's.", 0.7f);

// The extra text goes after the serialized entries as it is, which lets a case plant a line that
// no parser accepts.
std::string lines(const std::vector<store::MemoryEntry>& entries, const std::string& extra = "") {
  std::string text;
  for (const auto& e : entries) text += store::serialize_entry(e) + "\n";
  return text + extra;
}

// Takes the entry by value, so the shared constants stay as they are. Every edit gets the same
// updated_at, so two edits of one entry cannot be told apart by time.
store::MemoryEntry changed(store::MemoryEntry e, std::string summary) {
  e.summary = std::move(summary);
  e.updated_at = "2026-02-01T00:00:00Z";
  return e;
}

TEST(StoreMerge, EntriesOfBothSidesAreKeptOnceInOrder) {
  struct Case {
    const char* name;
    // A file that does not exist is nullopt, which is not the same as an empty text; the second
    // case uses it for a base without entries.
    std::optional<std::string> base, ours, theirs;
    std::string merged;
  };
  const std::string damaged = "{not an entry\n";
  // Our lines keep their order and their additions come after them. In the last case the damaged
  // line therefore stays behind kOurs and kTheirs follows it. A change made on one side replaces
  // the entry in its old place.
  const std::vector<Case> cases = {
      {"each adds one", lines({kOld}), lines({kOld, kOurs}), lines({kOld, kTheirs}), lines({kOld, kOurs, kTheirs})},
      {"both start the file", std::nullopt, lines({kOurs}), lines({kTheirs}), lines({kOurs, kTheirs})},
      {"the same entry added on both sides", lines({kOld}), lines({kOld, kOurs}), lines({kOld, kOurs}),
       lines({kOld, kOurs})},
      {"one side changes an entry, the other adds", lines({kOld}), lines({kOld, kOurs}),
       lines({changed(kOld, "Renamed"), kTheirs}), lines({changed(kOld, "Renamed"), kOurs, kTheirs})},
      {"a line that is not an entry stays, once", lines({kOld}, damaged), lines({kOld, kOurs}, damaged),
       lines({kOld, kTheirs}, damaged), lines({kOld, kOurs}, damaged) + lines({kTheirs})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = merge_memory({c.base, std::nullopt}, {c.ours, std::nullopt}, {c.theirs, std::nullopt});
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->entries, c.merged);
    // With no project.json on any side the merge must not invent one.
    EXPECT_EQ(merged->project_json, std::nullopt);
  }
}

TEST(StoreMerge, TheRenderedFilesAndTheirHashesFollowTheMergedEntries) {
  const std::string meta = R"({"tasks_since_consolidation": 2, "last_emit_hashes": {"decisions.md": "x"}})";
  // Their metadata equals the base, so our change from 2 to 3 wins. The hashes "x" and "y" belong
  // to neither merged file and must be replaced by ones computed from the new text.
  const std::string ours_meta = R"({"tasks_since_consolidation": 3, "last_emit_hashes": {"decisions.md": "y"}})";
  auto merged = merge_memory({lines({kOld}), meta}, {lines({kOld, kOurs}), ours_meta}, {lines({kOld, kTheirs}), meta});
  ASSERT_TRUE(merged) << merged.error();
  const std::vector<store::MemoryEntry> all = {kOld, kOurs, kTheirs};
  // Asserted before the loop, which indexes rendered by the positions of kMemoryFiles.
  ASSERT_EQ(merged->rendered.size(), kMemoryFiles.size());
  const nlohmann::json project = nlohmann::json::parse(*merged->project_json);
  EXPECT_EQ(project["tasks_since_consolidation"], 3);  // changed on one side only
  for (std::size_t i = 0; i < kMemoryFiles.size(); ++i) {
    const auto& [file, text] = merged->rendered[i];
    EXPECT_EQ(file, kMemoryFiles[i].file);
    EXPECT_EQ(text, emitter::render_file(all, file));
    EXPECT_EQ(project["last_emit_hashes"][file], external_edit::compute_hash(text)) << file;
  }
}

TEST(StoreMerge, WhatBothSidesChangedDifferentlyIsAConflict) {
  const std::string meta = R"({"tasks_since_consolidation": 2})";
  struct Case {
    const char* name;
    MemoryFiles base, ours, theirs;
    std::string error;
  };
  // Each side departs from the base in its own way: "Old" becomes "A" and "B", or the count 2
  // becomes 3 and 4. The merge picks no winner and names the entry id or key. In the last case
  // their metadata is valid and unchanged, yet unreadable metadata on our side still stops the
  // merge.
  const std::vector<Case> cases = {
      {"one entry, two edits", {lines({kOld}), meta}, {lines({changed(kOld, "A")}), meta},
       {lines({changed(kOld, "B")}), meta}, "memory entry 01AAAAAAAAAAAAAAAAAAAAAAAA changed on both sides"},
      {"one metadata key, two values", {lines({kOld}), meta},
       {lines({kOld}), R"({"tasks_since_consolidation": 3})"}, {lines({kOld}), R"({"tasks_since_consolidation": 4})"},
       "project.json key tasks_since_consolidation changed on both sides"},
      {"metadata that does not parse", {lines({kOld}), meta}, {lines({kOld}), "<<<<<<< ours"}, {lines({kOld}), meta},
       "project.json does not parse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = merge_memory(c.base, c.ours, c.theirs);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), c.error);
  }
}

}  // namespace
}  // namespace quorvel::memory
