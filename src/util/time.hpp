#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// UTC time stamps in RFC 3339 form.
namespace quorvel::util {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

SysTime now();

// "2026-12-13T10:04:05Z": whole seconds (the form of task event logs and recent projects).
std::string format_seconds(SysTime t);
// "2026-12-13T10:04:05.123Z": always three fraction digits.
std::string format_millis(SysTime t);
// Fraction only when the sub-second part is not zero: 3 digits when whole milliseconds, 6 when
// whole microseconds, else 9. `utc_suffix` is "Z" or "+00:00".
std::string format_auto_fraction(SysTime t, std::string_view utc_suffix = "Z");

// Parses any RFC 3339 date-time ("T" or "t" or " " separator, fraction of any length, "Z" or a
// numeric offset) and converts it to UTC. None when it does not parse, or when it lies outside
// the span SysTime holds (1677-09-21 to 2262-04-11).
std::optional<SysTime> parse_rfc3339(std::string_view text);

// `to - from`, held at the largest or smallest duration where the difference does not fit: two
// times read from files can lie far enough apart (1700 and 2200) to overflow a plain subtraction.
std::chrono::nanoseconds elapsed(SysTime from, SysTime to);

}  // namespace quorvel::util
