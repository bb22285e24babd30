// The chat and build record files as stored: each fixture file read and written again, or
// rejected with the reader's exact message.

#include <gtest/gtest.h>

#include "agents/builds/build_record.hpp"
#include "agents/chats/chat_record.hpp"
#include "support/record_fixtures.hpp"

namespace quorvel::agents {
namespace {

namespace fs = std::filesystem;
namespace js = util::json_strict;
using quorvel::testing::check_record_fixtures;

// The root is a macro fixed when the test is built, so finding the fixtures does not rest on the
// working directory the tests run from.
const fs::path kRecords = fs::path(QUORVEL_SOURCE_DIR) / "tests/agents/fixtures/records";

// An empty second string marks a file that is written back as it was read, one starting with "="
// names the file holding the expected output, and other strings are the error. The line and column
// in an error depend on the fixture's exact bytes, so reformatting such a file breaks its row. A
// record may also be stored as an array of its ten fields, which is why long-sequence.json fails
// at 11.
TEST(StoredRecordFiles, ChatRecordsReadAndWriteAsStored) {
  check_record_fixtures(
      kRecords / "chat",
      {
          {"full.json", ""},
          {"minimal.json", ""},
          {"sparse.json", "=minimal.json"},
          {"sequence.json", "=minimal.json"},
          {"insight-sequence.json", "=insight-sequence.out.json"},
          {"missing-tab.json", "missing field `tabId` at line 5 column 1"},
          {"duplicate-title.json", "duplicate field `title` at line 6 column 3"},
          {"null-insights.json", "invalid type: null, expected a sequence at line 1 column 77"},
          {"file-ref-number.json", "invalid type: integer `1`, expected a string at line 2 column 102"},
          {"insight-missing-recorded.json", "missing field `recordedAt` at line 2 column 84"},
          {"long-sequence.json", "invalid length 11, expected fewer elements in array at line 1 column 1"},
          {"short-sequence.json", "invalid length 2, expected struct ChatRecord with 10 elements at line 1 column 1"},
          {"not-a-record.json", "invalid type: string \"text\", expected struct ChatRecord at line 1 column 1"},
          {"renamed-not-bool.json", "invalid type: string \"yes\", expected a boolean at line 1 column 80"},
      },
      [](std::string_view text) { return js::parse_record<chats::ChatRecord>(text); },
      [](const chats::ChatRecord& r) { return chats::to_json(r).dump(2); });
}

// no-status.json has to come out like minimal.json, so a status left out on reading is filled in
// and then written. broken.json stops inside an object and fails as JSON syntax, before any field
// rule applies; the other rejected files are well-formed JSON of the wrong shape.
TEST(StoredRecordFiles, BuildRecordsReadAndWriteAsStored) {
  check_record_fixtures(
      kRecords / "build",
      {
          {"full.json", ""},
          {"minimal.json", ""},
          {"no-status.json", "=minimal.json"},
          {"sequence.json", "=minimal.json"},
          {"missing-id.json", "missing field `buildId` at line 5 column 1"},
          {"duplicate-status.json", "duplicate field `status` at line 1 column 74"},
          {"status-number.json", "invalid type: integer `3`, expected a string at line 1 column 67"},
          {"files-not-list.json", "invalid type: string \"a\", expected a sequence at line 1 column 74"},
          {"short-sequence.json", "invalid length 2, expected struct BuildRecord with 10 elements at line 1 column 1"},
          {"broken.json", "EOF while parsing an object at line 1 column 16"},
      },
      [](std::string_view text) { return js::parse_record<builds::BuildRecord>(text); },
      [](const builds::BuildRecord& r) { return builds::to_json(r).dump(2); });
}

}  // namespace
}  // namespace quorvel::agents
