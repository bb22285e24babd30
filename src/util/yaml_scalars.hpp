/*
 * Decides from its text alone which kind a plain scalar is, and turns that text into a value.
 * classify tries the predicates in a fixed order and falls back to String, so no text is rejected.
 * parse_int and parse_float expect the matching predicate to have passed already. Integers keep
 * sign and magnitude apart, so the whole unsigned 64-bit range fits with either sign, and larger
 * ones are kept as text.
 */
#pragma once

// Resolution of plain YAML scalars, shared by the reader and the emitter (internal).

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::util::yaml::scalars {

enum class Kind { Null, Boolean, Integer, Float, String };

inline bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

inline std::optional<bool> parse_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

inline bool all_of(std::string_view s, int (*pred)(int)) {
  // An empty rest is no number, so a bare "0x", "0o" or "-" ends up as a string.
  if (s.empty()) return false;
  // The cast below is needed because the <cctype> functions are undefined for negative char
  // values, which UTF-8 bytes can be.
  for (char c : s)
    if (!pred(static_cast<unsigned char>(c))) return false;
  return true;
}

inline int is_octal(int c) { return c >= '0' && c <= '7'; }

// YAML 1.2 core schema integers: [-+]?[0-9]+, 0x[0-9a-fA-F]+, 0o[0-7]+.
inline bool is_int(std::string_view s) {
  if (s.starts_with("0x")) return all_of(s.substr(2), isxdigit);
  if (s.starts_with("0o")) return all_of(s.substr(2), is_octal);
  // The prefixes were tested before the sign, so "-0x1F" reaches the decimal check and fails at
  // the x.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return all_of(s, isdigit);
}

// YAML 1.2 core schema floats: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, and the
// infinities and NaN.
inline bool is_float(std::string_view s) {
  // NaN takes no sign: "-.nan" falls through to the digit checks and fails there.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  std::string_view u = s;
  if (!u.empty() && (u[0] == '-' || u[0] == '+')) u.remove_prefix(1);
  if (u == ".inf" || u == ".Inf" || u == ".INF") return true;
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < u.size() && std::isdigit(static_cast<unsigned char>(u[i]))) ++i, ++int_digits;
  if (i < u.size() && u[i] == '.') {
    ++i;
    while (i < u.size() && std::isdigit(static_cast<unsigned char>(u[i]))) ++i, ++frac_digits;
    // "1." and ".5" pass, a lone "." does not.
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
    ++i;
    if (i < u.size() && (u[i] == '-' || u[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < u.size() && std::isdigit(static_cast<unsigned char>(u[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover text disqualifies the whole: "1.2.3" stops at the second dot.
  return i == u.size();
}

inline Kind classify(std::string_view s) {
  if (is_null_word(s)) return Kind::Null;
  if (parse_bool(s)) return Kind::Boolean;
  // Integer goes before Float because is_float also accepts bare digits such as "12".
  if (is_int(s)) return Kind::Integer;
  if (is_float(s)) return Kind::Float;
  return Kind::String;
}

struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;  // the magnitude does not fit 64 bits
  std::string digits;     // decimal digits as written when it overflowed

  std::string decimal() const {
    if (overflow) return (negative ? "-" : "") + digits;
    // "-0" prints as "0".
    if (negative && magnitude != 0) return "-" + std::to_string(magnitude);
    return std::to_string(magnitude);
  }
};

// Precondition: is_int(s).
inline Integer parse_int(std::string_view s) {
  Integer n;
  int base = 10;
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    n.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n.magnitude, base);
  // On overflow from_chars leaves magnitude at 0, so the text is kept without leading zeros:
  // "0018446744073709551616" (2^64) gives digits "18446744073709551616".
  if (ec == std::errc::result_out_of_range) {
    n.overflow = true;
    std::size_t first = s.find_first_not_of('0');
    n.digits = first == std::string_view::npos ? "0" : std::string(s.substr(first));
    if (base != 10) n.digits = std::string(base == 16 ? "0x" : "0o") + n.digits;
  }
  (void)ptr;
  return n;
}

// Precondition: is_float(s) or is_int(s).
inline std::optional<double> parse_float(std::string_view s) {
  std::string_view u = s;
  bool negative = false;
  // The sign is taken off by hand because from_chars refuses a leading "+".
  if (!u.empty() && (u[0] == '-' || u[0] == '+')) {
    negative = u[0] == '-';
    u.remove_prefix(1);
  }
  if (u == ".inf" || u == ".Inf" || u == ".INF") return negative ? -INFINITY : INFINITY;
  if (u == ".nan" || u == ".NaN" || u == ".NAN") return NAN;
  double d = 0;
  auto [ptr, ec] = std::from_chars(u.data(), u.data() + u.size(), d);
  if (ec == std::errc::result_out_of_range) d = INFINITY;
  else if (ec != std::errc() || ptr != u.data() + u.size()) return std::nullopt;
  // Negating last keeps the sign of zero: "-0.0" gives -0.0.
  return negative ? -d : d;
}

}  // namespace quorvel::util::yaml::scalars
