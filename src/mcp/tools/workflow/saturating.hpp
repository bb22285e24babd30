#pragma once

#include <cstdint>
#include <limits>

namespace quorvel::mcp::tools {

// a + b, held at the type's bounds instead of wrapping: agents supply these numbers.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace quorvel::mcp::tools
