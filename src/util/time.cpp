/*
 * Converts between SysTime and RFC 3339 text. Formatting goes through split, which breaks a time
 * into UTC calendar fields, and format_base, which prints them down to the seconds; the public
 * formatters differ in the fraction and suffix they add. Parsing reads the fixed positions, then
 * the fraction and offset, and checks the range in whole seconds before it converts to
 * nanoseconds, whose count could overflow.
 */
#include "util/time.hpp"

#include <cstdio>

namespace quorvel::util {
namespace {

using namespace std::chrono;

struct Parts {
  int year;
  unsigned month, day;
  long long hours, minutes, seconds;
  long long nanos;  // 0..999'999'999
};

Parts split(SysTime t) {
  // Rounding down also holds before 1970: one nanosecond before the epoch is 1969-12-31 with
  // 23:59:59.999999999 left over.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  auto rest = t - day;  // non-negative: floor rounds toward the past
  const auto secs = duration_cast<seconds>(rest);
  const long long nanos = (rest - secs).count();
  const long long s = secs.count();
  return Parts{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
               s / 3600, (s / 60) % 60, s % 60, nanos};
}

std::string format_base(const Parts& p) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", p.year, p.month, p.day, p.hours, p.minutes,
                p.seconds);
  return buf;
}

// Reads exactly n decimal digits at pos. Text that ends too soon fails instead of being read past
// its end, and out is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

SysTime now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_seconds(SysTime t) { return format_base(split(t)) + "Z"; }

std::string format_millis(SysTime t) {
  const Parts p = split(t);
  char frac[32];
  // The division cuts rather than rounds, so 999'999'999 ns prints .999 and nothing carries into
  // the seconds.
  std::snprintf(frac, sizeof frac, ".%03lld", p.nanos / 1'000'000);
  return format_base(p) + frac + "Z";
}

std::string format_auto_fraction(SysTime t, std::string_view utc_suffix) {
  const Parts p = split(t);
  std::string out = format_base(p);
  char frac[32] = "";
  // A whole second leaves frac empty, without even the point. Otherwise the shortest exact form
  // wins: 120'000'000 ns gives .120 and 120'500'000 ns gives .120500.
  if (p.nanos == 0) {
  } else if (p.nanos % 1'000'000 == 0) {
    std::snprintf(frac, sizeof frac, ".%03lld", p.nanos / 1'000'000);
  } else if (p.nanos % 1'000 == 0) {
    std::snprintf(frac, sizeof frac, ".%06lld", p.nanos / 1'000);
  } else {
    std::snprintf(frac, sizeof frac, ".%09lld", p.nanos);
  }
  out += frac;
  out += utc_suffix;
  return out;
}

// date-time = full-date ("T" / "t" / " ") partial-time time-offset, where the offset is "Z", "z"
// or "+hh:mm" / "-hh:mm". A leap second (":60") is taken as the last nanosecond of its minute.
std::optional<SysTime> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The size test stands before the first direct index: 19 characters reach through the seconds,
  // so positions 0 to 18 exist from there on.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;

  std::size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    // The first digit is worth 100'000'000 ns, so ".25" gives 250'000'000; after nine digits scale
    // is 0.
    long long scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // A "+" offset is ahead of UTC, and the sum below subtracts it: 10:00+02:00 becomes 08:00Z.
    offset_minutes = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  if (sec == 60) {
    sec = 59;
    nanos = 999'999'999;
  }
  // Whole seconds hold any four-digit year; nanoseconds since 1970 only 1677-09-21 to 2262-04-11.
  // A date outside that span is no date this program can compute with.
  const sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offset_minutes};
  // The nanosecond span begins and ends partway through a second. These are the first and last
  // whole seconds in it, 854'775'808 ns after its start and 854'775'807 ns before its end.
  constexpr sys_seconds kFirst = ceil<seconds>(SysTime::min());
  constexpr sys_seconds kLast = floor<seconds>(SysTime::max());
  if (whole < kFirst - seconds{1} || whole > kLast) return std::nullopt;
  if (whole == kLast && nanoseconds{nanos} > SysTime::max() - kLast) return std::nullopt;
  if (whole < kFirst) {  // within the part of a second before the first whole one
    // Counts back from kFirst: a fraction of .2 in the second before it is 800'000'000 ns early,
    // which still fits, while .1 is 900'000'000 ns early and does not.
    const nanoseconds before_first{nanos - 1'000'000'000};
    if (before_first < SysTime::min() - kFirst) return std::nullopt;
    return SysTime{kFirst} + before_first;
  }
  return SysTime{whole} + nanoseconds{nanos};
}

nanoseconds elapsed(SysTime from, SysTime to) {
  long long out = 0;
  // The built-in reports overflow, which is undefined for a plain signed subtraction; the order of
  // the two times then picks the limit.
  if (!__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &out))
    return nanoseconds{out};
  return to > from ? nanoseconds::max() : nanoseconds::min();
}

}  // namespace quorvel::util
