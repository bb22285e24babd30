/*
 * Tests formatting, parsing and subtracting UTC times held as nanoseconds. Most cases derive from
 * one fixed instant with a nine-digit fraction, so dropped digits show up as an exact difference.
 * Formatted text is also parsed back, and the last tests probe both ends of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "util/time.hpp"

using namespace quorvel::util;
using namespace std::chrono;

namespace {

SysTime at(sys_days day, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds{0}) { return day + h + m + s + ns; }

const SysTime kInstant = at(sys_days{year{2026} / 12 / 13}, hours{10}, minutes{4}, seconds{5}, nanoseconds{123456789});

}  // namespace

TEST(Time, FormatsWholeSecondsAndMilliseconds) {
  EXPECT_EQ(format_seconds(kInstant), "2026-12-13T10:04:05Z");
  // Digits past the milliseconds are cut off, not rounded.
  EXPECT_EQ(format_millis(kInstant), "2026-12-13T10:04:05.123Z");
  EXPECT_EQ(format_millis(kInstant - nanoseconds{123456789}), "2026-12-13T10:04:05.000Z");
  // Before 1970 the sub-second part still rounds toward the past.
  EXPECT_EQ(format_seconds(sys_days{year{1970} / 1 / 1} - milliseconds{500}), "1969-12-31T23:59:59Z");
}

// The fraction has 0, 3, 6 or 9 digits, the fewest of these that lose nothing: 120 ms prints as
// .120, not .12.
TEST(Time, AutoFractionUsesTheShortestExactWidth) {
  const SysTime whole = kInstant - nanoseconds{123456789};
  EXPECT_EQ(format_auto_fraction(whole), "2026-12-13T10:04:05Z");
  EXPECT_EQ(format_auto_fraction(whole + milliseconds{120}), "2026-12-13T10:04:05.120Z");
  EXPECT_EQ(format_auto_fraction(whole + microseconds{123456}), "2026-12-13T10:04:05.123456Z");
  EXPECT_EQ(format_auto_fraction(kInstant), "2026-12-13T10:04:05.123456789Z");
  // The second argument replaces the Z and leaves the clock time alone.
  EXPECT_EQ(format_auto_fraction(whole, "+00:00"), "2026-12-13T10:04:05+00:00");
}

TEST(Time, ParsesRfc3339FormsToUtc) {
  const SysTime base = kInstant - nanoseconds{123456789};
  struct Case {
    const char* text;
    SysTime expected;
  };
  // Offsets are subtracted to reach UTC: 12:04:05+02:00 and 04:34:05-05:30 are both 10:04:05Z.
  // Fraction digits after the ninth are ignored.
  const Case cases[] = {
      {"2026-12-13T10:04:05Z", base},
      {"2026-12-13t10:04:05z", base},
      {"2026-12-13 10:04:05Z", base},
      {"2026-12-13T12:04:05+02:00", base},
      {"2026-12-13T04:34:05-05:30", base},
      {"2026-12-13T10:04:05.123456789Z", kInstant},
      {"2026-12-13T10:04:05.1234567891234Z", kInstant},
      {"2026-12-13T10:04:05.5+00:00", base + milliseconds{500}},
      {"2024-02-29T00:00:00Z", sys_days{year{2024} / 2 / 29}},
  };
  for (const Case& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, c.expected) << c.text;
  }
}

TEST(Time, RejectsMalformedTimestamps) {
  // Among the refused forms are a missing offset, an offset without its colon, a dot without
  // digits, February 29 in a common year and a trailing space.
  for (const char* text : {"", "2026-12-13", "2026-12-13T10:04:05", "2026-12-13T10:04:05+0200",
                           "2026-12-13T10:04:05.Z", "2026-02-30T00:00:00Z", "2025-02-29T00:00:00Z",
                           "2026-12-13T24:00:00Z", "2026-12-13T10:60:00Z", "2026-1-13T10:04:05Z",
                           "2026-12-13T10:04:05Z ", "2026-12-13T10:04:05+24:00", "2026-12-13X10:04:05Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(Time, FormattedTimesParseBack) {
  EXPECT_EQ(parse_rfc3339(format_auto_fraction(kInstant)), kInstant);
  // Milliseconds keep .123 of .123456789, so the parsed time is 456789 ns earlier.
  EXPECT_EQ(parse_rfc3339(format_millis(kInstant)), kInstant - nanoseconds{456789});
  const SysTime n = now();
  EXPECT_EQ(parse_rfc3339(format_auto_fraction(n, "+00:00")), n);
}

// A time is nanoseconds since 1970 in 64 bits: 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z. Dates beyond either end are refused like any other bad date.
TEST(Time, RefusesDatesOutsideTheSpanATimeHolds) {
  struct Case {
    const char* text;
    bool parses;
  };
  // The range applies to the UTC result, not the written date: 2262-04-12T01:00:00+02:00 is 23:00
  // the day before and fits. At the lower end the fraction decides: 43.999 fits although a bare 43
  // does not.
  const Case cases[] = {
      {"2262-04-11T23:47:16.854775807Z", true},  {"2262-04-11T23:47:16.854775808Z", false},
      {"2262-04-11T23:47:17Z", false},           {"2262-04-12T00:00:00Z", false},
      {"2263-01-01T00:00:00Z", false},           {"9999-12-31T23:59:60Z", false},
      {"2262-04-12T01:00:00+02:00", true},       {"2262-04-11T22:00:00-02:00", false},
      {"1677-09-21T00:12:44Z", true},            {"1677-09-21T00:12:43Z", false},
      {"1677-09-21T00:12:43.145224192Z", true},  {"1677-09-21T00:12:43.145224191Z", false},
      {"1677-09-21T00:12:43.999Z", true},        {"1677-01-01T00:00:00Z", false},
      {"0000-01-01T00:00:00Z", false},           {"1677-09-20T23:12:44-01:00", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339(c.text).has_value(), c.parses) << c.text;
  EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:16.854775807Z"), SysTime::max());
  EXPECT_EQ(parse_rfc3339("1677-09-21T00:12:43.145224192Z"), SysTime::min());
}

TEST(Time, ElapsedHoldsAtTheEndsInsteadOfOverflowing) {
  const SysTime early = *parse_rfc3339("1700-01-01T00:00:00Z");
  const SysTime late = *parse_rfc3339("2250-01-01T00:00:00Z");
  // The span is about 550 years, while 64-bit nanoseconds reach about 292 either way, so the
  // result is held at the limit with its sign kept.
  EXPECT_EQ(elapsed(early, late), nanoseconds::max());
  EXPECT_EQ(elapsed(late, early), nanoseconds::min());
  EXPECT_EQ(elapsed(kInstant, kInstant + seconds{3}), seconds{3});
  EXPECT_EQ(elapsed(kInstant + seconds{3}, kInstant), -seconds{3});
}
