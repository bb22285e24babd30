/*
 * Parses an environment variable into a 32-bit limit and falls back to 50 as soon as the text
 * stops being a plain decimal number.
 */
#include "config/max_processes.hpp"

#include <cstdlib>
#include <string_view>

namespace quorvel::config {

std::uint32_t default_max_processes() {
  constexpr std::uint32_t kDefault = 50;
  const char* raw = std::getenv("QUORVEL_MAX_CONCURRENT_SESSIONS");
  if (!raw) return kDefault;
  std::string_view text(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefault;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefault;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    if (value > 4294967295ULL) return kDefault;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace quorvel::config
