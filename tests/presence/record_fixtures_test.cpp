// Other instances' presence files: each fixture read and written again as the heartbeat writes
// it, or rejected with the reader's exact message.

#include <gtest/gtest.h>

#include "presence/event_payload.hpp"
#include "support/record_fixtures.hpp"

namespace quorvel::presence {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::check_record_fixtures;

// The path is built from the source directory macro set at build time, so the fixtures are found
// whatever directory the test is run from.
const fs::path kFixtures = fs::path(QUORVEL_SOURCE_DIR) / "tests/presence/fixtures";

TEST(StoredPresenceRecords, ReadAndWriteAsStored) {
  // Three rows share this text and differ only in the position appended to it.
  const std::string control = "invalid value: text with control characters";
  // The expected errors include line and column, so reformatting a fixture, or even adding a space
  // before the faulty value, changes the message its row must match.
  check_record_fixtures(
      kFixtures,
      {
          {"full.json", ""},
          {"minimal.json", ""},
          {"other-offset.json", "=minimal.json"},
          {"control-character.json", control + " at line 1 column 70"},
          {"task-id-control.json", control + " at line 1 column 92"},
          {"stage-control.json", control + " at line 2 column 43"},
          {"status-unknown.json",
           "unknown variant `busy`, expected one of `running`, `awaiting-review`, `idle` at line 2 column 44"},
          {"heartbeat-bad.json",
           "invalid value: not an RFC 3339 date-time, expected lastHeartbeat at line 2 column 38"},
          {"heartbeat-number.json", "invalid type: integer `5`, expected a string at line 2 column 38"},
          {"builder-missing-name.json", "missing field `displayName` at line 1 column 53"},
          {"missing-hostname.json", "missing field `hostname` at line 2 column 70"},
          {"task-ids-object.json", "invalid type: map, expected a sequence at line 1 column 91"},
          {"duplicate-pid.json", "duplicate field `pid` at line 2 column 72"},
      },
      parse_peer_presence,
      [](const PeerPresence& p) {
        // Indents by two spaces and leaves non-ASCII text as UTF-8; the replace handler puts
        // U+FFFD in place of invalid bytes, where the default handler would throw.
        return to_json(p).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      });
}

}  // namespace
}  // namespace quorvel::presence
