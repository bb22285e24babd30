// The memory records as stored (project.json, a line of the entries, feedback and usage logs): each
// fixture file read and written again, or rejected with the reader's exact message.

#include <gtest/gtest.h>

#include "memory/entry.hpp"
#include "memory/feedback.hpp"
#include "memory/meta.hpp"
#include "memory/usage.hpp"
#include "support/record_fixtures.hpp"

namespace quorvel::memory {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::check_record_fixtures;

// Ties each kind of stored memory record to its parser and serializer and runs the pair over a
// folder of fixtures below this path. Each table row names a fixture and what must come of it: a
// text beginning with "=" names another fixture whose form is expected back, and a sentence is the
// error the parser must give. The four tests share no state and differ in folder, table and
// function pair. Messages carry line and column, so reformatting a rejected fixture also changes
// the expected text.
const fs::path kRecords = fs::path(QUORVEL_SOURCE_DIR) / "tests/memory/fixtures/records";

TEST(StoredMemoryRecords, ProjectMetadataReadsAndWritesAsStored) {
  // Project metadata is lenient about absence: an empty object and one full of nulls both come
  // back as minimal.json. It is strict about what is present. A count given as the text "3" or as
  // -1 is refused, and so is a key that appears twice.
  check_record_fixtures(kRecords / "project",
                        {
                            {"full.json", ""},
                            {"minimal.json", ""},
                            {"empty-lists.json", ""},
                            {"empty-object.json", "=minimal.json"},
                            {"nulls.json", "=minimal.json"},
                            {"count-as-text.json", "invalid type: string \"3\", expected u32 at line 2 column 32"},
                            {"failure-missing-task.json", "missing field `taskId` at line 1 column 74"},
                            {"duplicate-cursor.json", "duplicate field `usage_sweep_cursor` at line 1 column 29"},
                            {"migration-negative.json", "invalid value: integer `-1`, expected u32 at line 1 column 60"},
                            {"edit-hash-number.json", "invalid type: integer `5`, expected a string at line 1 column 82"},
                            {"not-object.json",
                             "invalid type: sequence, expected struct ProjectMemoryMeta at line 1 column 1"},
                        },
                        meta::parse_project_json, meta::serialize_project_json);
}

TEST(StoredMemoryRecords, EntryLinesReadStrictlyAndWriteAsStored) {
  // Key order does not matter on reading, and writing restores the stored order. A missing
  // updatedAt is an error here, not a default, and neither the text "high" for a number nor "yes"
  // for a boolean is converted.
  check_record_fixtures(kRecords / "entry",
                        {
                            {"full.json", ""},
                            {"minimal.json", ""},
                            {"reordered.json", "=minimal.json"},
                            {"importance-text.json",
                             "invalid type: string \"high\", expected f32 at line 1 column 76"},
                            {"missing-updated.json", "missing field `updatedAt` at line 1 column 114"},
                            {"use-count-negative.json", "invalid value: integer `-1`, expected u32 at line 1 column 142"},
                            {"duplicate-id.json", "duplicate field `id` at line 1 column 13"},
                            {"archived-text.json", "invalid type: string \"yes\", expected a boolean at line 1 column 142"},
                        },
                        store::parse_entry_strict, store::serialize_entry);
}

TEST(StoredMemoryRecords, FeedbackLinesReadAndWriteAsStored) {
  // A record with its keys in another order must come back in the order of full.json. Losing the
  // outcome, repeating entryId or giving the stage as a number rejects the line.
  check_record_fixtures(kRecords / "feedback",
                        {
                            {"full.json", ""},
                            {"reordered.json", "=full.json"},
                            {"missing-outcome.json", "missing field `outcome` at line 1 column 66"},
                            {"stage-number.json", "invalid type: integer `2`, expected a string at line 1 column 43"},
                            {"duplicate-entry.json", "duplicate field `entryId` at line 1 column 17"},
                        },
                        feedback::parse_record, feedback::serialize_record);
}

TEST(StoredMemoryRecords, UsageLinesReadAndWriteAsStored) {
  // A null timestamp is refused, unlike the nulls in project metadata. The truncated line stands
  // for a record cut off in the middle of a string, which must give an error and not a partial
  // record.
  check_record_fixtures(kRecords / "usage",
                        {
                            {"full.json", ""},
                            {"reordered.json", "=full.json"},
                            {"missing-task.json", "missing field `taskId` at line 1 column 48"},
                            {"timestamp-null.json", "invalid type: null, expected a string at line 1 column 58"},
                            {"truncated.json", "EOF while parsing a string at line 1 column 33"},
                        },
                        usage::parse_record, usage::serialize_record);
}

}  // namespace
}  // namespace quorvel::memory

