#include "util/decimal.hpp"

#include <algorithm>
#include <charconv>

namespace quorvel::util {

std::string fixed_decimals(double value, int digits) {
  digits = std::clamp(digits, 0, 17);
  // The widest finite double has 309 digits before the point.
  char buf[1 + 309 + 1 + 17 + 1];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace quorvel::util
