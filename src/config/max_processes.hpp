#pragma once

#include <cstdint>

namespace quorvel::config {

// The default session limit: QUORVEL_MAX_CONCURRENT_SESSIONS as an optional "+" and decimal
// digits up to 4294967295, else 50. Read from the environment on every call.
std::uint32_t default_max_processes();

}  // namespace quorvel::config
