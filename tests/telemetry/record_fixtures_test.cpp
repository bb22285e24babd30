// The analytics files as stored (the event queue, the growth milestones): each fixture read and
// written again, or rejected with the reader's exact message.

#include <gtest/gtest.h>

#include <set>

#include "support/record_fixtures.hpp"
#include "telemetry/event.hpp"
#include "telemetry/plg.hpp"

namespace quorvel::telemetry {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::check_record_fixtures;

// Built from the source directory given at compile time, so the tests find the fixtures whatever
// folder they are run from.
const fs::path kFixtures = fs::path(QUORVEL_SOURCE_DIR) / "tests/telemetry/fixtures";

// The queue as read (events have no equality of their own: the written bytes are compared).
struct Queue {
  std::vector<PostHogEvent> events;
};

// The second text of each pair is the expected outcome: empty when the written bytes must equal
// the fixture, a name after "=" when they must equal another file, and otherwise the error. Errors
// are compared with their line and column, so a change in where the reader notices a mistake fails
// here too.
TEST(StoredTelemetryRecords, QueueFilesReadAndWriteAsStored) {
  check_record_fixtures(
      kFixtures / "queue",
      {
          {"full.json", ""},
          {"empty.json", ""},
          {"spaced.json", "=spaced.out.json"},
          {"not-array.json", "invalid type: map, expected a sequence at line 1 column 1"},
          {"item-string.json", "invalid type: string \"e\", expected struct PostHogEvent at line 1 column 2"},
          {"missing-event.json", "missing field `event` at line 1 column 70"},
          {"properties-array.json", "properties is not an object at line 1 column 2"},
          {"duplicate-event.json", "duplicate field `event` at line 1 column 17"},
          {"uuid-number.json", "invalid type: integer `5`, expected a string at line 1 column 11"},
      },
      [](std::string_view text) -> Result<Queue> {
        // On failure the macro returns parse_queue's error as it is, so the message compared is
        // the reader's own.
        QV_TRY_ASSIGN(auto events, parse_queue(text));
        return Queue{std::move(events)};
      },
      [](const Queue& queue) { return serialize_queue(queue.events); });
}

// The three events lack an id in three ways: null, an empty text and no field at all. They are
// otherwise equal, so nothing in their content could tell them apart.
TEST(StoredTelemetryRecords, QueuedEventsWithoutAnIdGetAFreshOne) {
  auto queue = parse_queue(R"([{"uuid":null,"event":"e","distinct_id":"d","timestamp":"t","properties":{}},)"
                           R"({"uuid":"","event":"e","distinct_id":"d","timestamp":"t","properties":{}},)"
                           R"({"event":"e","distinct_id":"d","timestamp":"t","properties":{}}])");
  ASSERT_TRUE(queue) << queue.error();
  std::set<std::string> ids;
  for (const PostHogEvent& e : *queue) {
    // The length of a UUID in its usual form: 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(e.uuid.size(), 36u) << e.uuid;
    ids.insert(e.uuid);
  }
  // A set drops repeats, so three entries mean that no id was shared.
  EXPECT_EQ(ids.size(), 3u);
}

// nulls.json and empty.json must be written as the same text, since a null field counts as an
// absent one.
TEST(StoredTelemetryRecords, MilestoneFilesReadAndWriteAsStored) {
  check_record_fixtures(kFixtures / "plg",
                        {
                            {"full.json", ""},
                            {"empty.json", "=empty.out.json"},
                            {"nulls.json", "=empty.out.json"},
                            {"count-negative.json", "invalid value: integer `-1`, expected u32 at line 1 column 32"},
                            {"duplicate-audience.json", "duplicate field `audience` at line 2 column 2"},
                            {"audience-number.json", "invalid type: integer `3`, expected a string at line 1 column 14"},
                            {"array.json", "invalid type: sequence, expected struct PlgState at line 1 column 1"},
                        },
                        plg::parse, plg::to_text);
}

}  // namespace
}  // namespace quorvel::telemetry
