/*
 * Checks the rules for task ids and for the timestamps stored with tasks. Generated ids are held
 * against the validator and against ULIDs made around the same moment, so no clock has to be
 * faked. Timestamps are tested through fixed second counts, and for the current time only by their
 * form.
 */
#include <gtest/gtest.h>

#include "tasks/slug.hpp"
#include "tasks/task_ids.hpp"
#include "util/ulid.hpp"

namespace quorvel::tasks {
namespace {

// Only the characters matter, not the shape: a lone hyphen passes, and no "task-" prefix is
// required.
TEST(TaskIds, ValidateAcceptsLowerCaseDigitsAndHyphens) {
  for (const char* id : {"-", "123", "task-fix-login-01hx2k3m9abc", "a"}) EXPECT_TRUE(validate_task_id(id)) << id;
}

TEST(TaskIds, ValidateRejectsEmptyAndForeignCharacters) {
  EXPECT_EQ(validate_task_id("").error(), "Task ID must not be empty");
  for (const char* id : {"Task-1", "task_1", "task.1", "../x", "t\xC3\xA4sk", "a b", "a/b"})
    EXPECT_EQ(validate_task_id(id).error(), std::string("Invalid task ID: ") + id);
}

TEST(TaskIds, GeneratedIdHasSlugAndTwelveLowerCaseUlidCharacters) {
  const std::string id = generate_task_id_v2("fix-login");
  ASSERT_EQ(id.size(), std::string("task-fix-login-").size() + 12);
  EXPECT_TRUE(id.starts_with("task-fix-login-"));
  // "task-fix-login-" is 15 characters long. The alphabet below is the ULID's, which has no i, l,
  // o or u.
  const std::string tail = id.substr(15);
  for (char c : tail) EXPECT_NE(std::string("0123456789abcdefghjkmnpqrstvwxyz").find(c), std::string::npos) << id;
  EXPECT_TRUE(validate_task_id(id));
}

TEST(TaskIds, IdsFromEmptyOrPunctuationTitlesUseItem) {
  EXPECT_TRUE(generate_task_id_v2(slugify("")).starts_with("task-item-"));
  EXPECT_TRUE(generate_task_id_v2(slugify("?!")).starts_with("task-item-"));
}

TEST(TaskIds, IdTakesTheTimePartAndTheLastRandomCharacters) {
  // The first 8 characters are the ULID's time part: they lie between ULIDs made just before
  // and just after.
  const std::string before = util::new_ulid_lower().substr(0, 8);
  const std::string id = generate_task_id_v2("x");
  const std::string after = util::new_ulid_lower().substr(0, 8);
  // "task-x-" takes 7 characters, so the time part starts at index 7. All three may be equal, as
  // the 8 leading characters change only about once a second.
  const std::string time_part = id.substr(7, 8);
  EXPECT_LE(before, time_part);
  EXPECT_LE(time_part, after);
  // Two ids made this close together usually share their time part, so the last 4 characters must
  // tell them apart.
  EXPECT_NE(generate_task_id_v2("x"), generate_task_id_v2("x"));
}

struct TimestampCase {
  std::int64_t seconds;
  const char* text;
};

TEST(TaskIds, TimestampCalendar) {
  // Negative seconds are clamped to 0. 2000 has a 29 February but 2100 does not: 4107456000 plus
  // one day of 86400 seconds is 4107542400, which goes from 28 February straight to 1 March.
  const TimestampCase cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {978307199, "2000-12-31T23:59:59Z"},
      {1709208000, "2024-02-29T12:00:00Z"},
      {1741338300, "2025-03-07T09:05:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {4107456000, "2100-02-28T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp_from_unix_seconds(c.seconds), c.text) << c.seconds;
}

TEST(TaskIds, NowTimestampHasTheFixedForm) {
  const std::string now = now_timestamp();
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.back(), 'Z');
}

TEST(TaskIds, EventTimestamp) {
  using nlohmann::json;
  EXPECT_EQ(event_timestamp(json{{"timestamp", "2025-01-01T00:00:00Z"}, {"ts", "x"}}), "2025-01-01T00:00:00Z");
  EXPECT_EQ(event_timestamp(json{{"ts", "2025-01-02T00:00:00Z"}}), "2025-01-02T00:00:00Z");
  // A "timestamp" of the wrong type is not skipped in favour of "ts"; the fallback applies only
  // when the key is absent.
  EXPECT_EQ(event_timestamp(json{{"timestamp", 5}, {"ts", "2025-01-02T00:00:00Z"}}), std::nullopt);
  EXPECT_EQ(event_timestamp(json{{"ts", 5}}), std::nullopt);
  EXPECT_EQ(event_timestamp(json::object()), std::nullopt);
  EXPECT_EQ(event_timestamp(json("text")), std::nullopt);
}

}  // namespace
}  // namespace quorvel::tasks
